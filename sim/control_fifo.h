#pragma once

#include <string>
#include <vector>

// The FIFO that control commands come in by, one a line, from any number of
// writers in turn (`echo 'silent 2' > PATH`). It is made if it is not there
// and removed again when the simulator ends. The simulator holds a writing
// end of its own, so the FIFO never reads as ended between two writers.
class ControlFifo {
public:
    ControlFifo() = default;
    ~ControlFifo();

    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

    // False, with the reason on standard error, when it cannot be made or
    // opened, or `path` is another kind of file.
    bool open(const std::string& path);

    // To poll for input; -1 while not open.
    int fd() const { return m_reader; }

    // The lines that have come in full, without their line ends; a line in
    // part waits for its end. False when the FIFO fails.
    bool takeLines(std::vector<std::string>& lines);

private:
    std::string m_path;
    int m_reader = -1;
    int m_keeper = -1;
    std::string m_partial;
};
