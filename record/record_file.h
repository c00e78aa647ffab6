#pragma once

#include <string>

// Why a record file could not be written.
struct RecordFailure {
    enum class Step {
        Start,  // creating or opening the file, or its header
        Append, // a line, later
    };
    Step step = Step::Start;
    int error = 0; // errno
};

// The record: lines appended to a file, one per answer, the CSV header first
// when the file is new or empty.
//
// Every line is opened, written and closed on its own: open(2) with O_APPEND
// and without O_CREAT, one write(2), close(2). Nothing is held back in the
// program, so a line is in the file once append() returns. Opening per line
// is how a file that stops being writable while recording is noticed: one
// made read-only, removed, or renamed away (ENOENT: a record does not quietly
// start a new file), or whose disk is full. A descriptor kept open would go on
// writing past a chmod, or into a removed file no one can see any more. The
// kernel's own rule decides what "writable" means: a process with
// CAP_DAC_OVERRIDE (root) still writes a read-only file, as it may. The
// lines are not synced to the disk: that would hold the writer up for the
// disk's latency with every answer.
class RecordFile {
public:
    explicit RecordFile(std::string path);

    // Creates the file if it is not there and writes the header if it is
    // empty. False when the file cannot be written, with failure() set.
    bool start(const std::string& header);

    // One line, or several joined by line ends, without the last line end;
    // the header before them if the file has become empty meanwhile, all in
    // one write(2). False when they cannot be written, with failure() set; a
    // line cut short by the failure may be left in the file.
    bool append(const std::string& lines);

    const std::string& path() const { return m_path; }
    const RecordFailure& failure() const { return m_failure; }

private:
    // Opens the file (with `extraFlags` added), writes the header first if
    // it is due (`streamGetsHeader`: whether a pipe or a device gets it),
    // then `lines`, and closes it.
    bool openAndWrite(int extraFlags, bool streamGetsHeader, const std::string& lines);
    bool writeOpened(int descriptor, bool withHeader, const std::string& lines);
    bool closeOpened(int descriptor, bool ok);

    std::string m_path;
    std::string m_header;
    RecordFailure m_failure;
};

// The operator's explanation of a failure, with the system's message:
// "无法写入记录文件 /tmp/x.csv：No space left on device".
std::string recordFailureText(const RecordFailure& failure, const std::string& path);
