#pragma once

#include <chrono>
#include <optional>
#include <string>

// Where `watch` writes its lines: standard output, or a file it appends to.
// Each line goes out whole in one write as soon as it is complete, so a crash
// loses at most the line being written and a reader never sees half a line.
// A file's lines are also forced to the disk: each line that comes 100 ms or
// more after the last forcing is forced at once, so at intervals of 100 ms or
// more every line is on the disk before the next read; reading back to back,
// a power cut loses at most the last 100 ms.
class LineOutput {
public:
    // Standard output.
    LineOutput();
    ~LineOutput();

    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Opens `path` for appending, creating it if need be; false with
    // `failure` set (the system's word) when it cannot.
    bool openFile(const std::string& path, std::string& failure);

    // Whether nothing has been written there yet: a new or empty file, or
    // standard output.
    bool empty() const { return m_empty; }

    // Writes `line` and a line end; false when the write failed.
    bool writeLine(const std::string& line);

    // Whether a write failed because nobody reads any more: a pipe whose
    // reader has ended (`watch | head -2`). That is where the output ends,
    // not a fault.
    bool readerGone() const { return m_readerGone; }

private:
    int m_fd;
    bool m_ownsFd = false;
    bool m_regularFile = false;
    bool m_empty = true;
    bool m_readerGone = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastForced;
    std::string m_buffer;
};
