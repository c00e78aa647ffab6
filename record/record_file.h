#pragma once

#include <string>

#include "record/line_file.h"

// Why a record file could not be written.
struct RecordFailure {
    enum class Step {
        Start,  // creating or opening the file, or its header
        Append, // a line, later
        Writer, // starting the thread that writes the lines
    };
    Step step = Step::Start;
    int error = 0; // errno
};

// The record: lines appended to a file, one per answer, the CSV header first
// when the file is new or empty, or when it is a stream (a pipe, a FIFO, a
// character device), whose reader has not seen it.
//
// A regular file is opened, written and closed for every line on its own:
// open(2) with O_APPEND and without O_CREAT, one write(2), close(2). Nothing
// is held back in the program, so a line is in the file once append()
// returns. Opening per line is how a file that stops being writable while
// recording is noticed: one made read-only, removed, or renamed away (ENOENT:
// a record does not quietly start a new file), or whose disk is full. A
// descriptor kept open would go on writing past a chmod, or into a removed
// file no one can see any more. The kernel's own rule decides what
// "writable" means: a process with CAP_DAC_OVERRIDE (root) still writes a
// read-only file, as it may. The lines are not synced to the disk: that would
// hold the writer up for the disk's latency with every answer.
//
// A stream is opened once and kept open to the end of the record: its reader
// would take a close for the end of the data, and then go. Every open is
// made with O_NONBLOCK, so that a FIFO without a reader is refused (ENXIO)
// instead of holding the thread that starts the record (the window's) in
// open(2); for the same reason the header's write to a stream without room
// fails (EAGAIN) instead of waiting. The lines after it wait for a slow
// reader: they are written by the record's writer thread, never by the
// window's.
class RecordFile {
public:
    explicit RecordFile(std::string path);

    // Creates the file if it is not there and writes the header if it is
    // due. False when the file cannot be written, with failure() set.
    bool start(const std::string& header);

    // One line, or several joined by line ends, without the last line end;
    // the header before them if a regular file has become empty meanwhile,
    // all in one write(2). False when they cannot be written, with failure()
    // set; a regular file then ends with a whole line, as it did before.
    bool append(const std::string& lines);

    const std::string& path() const { return m_path; }
    const RecordFailure& failure() const { return m_failure; }

private:
    // Writes `lines` (with the header first when `file` is new), then closes
    // a regular file.
    bool write(LineFile& file, const std::string& lines);
    bool failed();

    std::string m_path;
    std::string m_header;
    RecordFailure m_failure;
    // The stream, for a record that goes to one.
    LineFile m_stream;
};

// The operator's explanation of a failure, with the system's message:
// "无法写入记录文件 /tmp/x.csv：No space left on device".
std::string recordFailureText(const RecordFailure& failure, const std::string& path);
