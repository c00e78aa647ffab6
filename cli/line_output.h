#pragma once

#include <memory>
#include <string>

#include "cli/disk_forcer.h"
#include "record/line_file.h"

// Where `watch` writes its lines: standard output, or a file it appends to.
// Each line goes out whole in one write as soon as it is complete, so a crash
// loses at most the line being written. A regular file never keeps half a
// line of ours, not even on a full disk, and one found ending in half a line
// gets a line end first (LineFile); a stream's writes wait for a slow reader.
// A regular file's lines are also forced to the disk within
// DiskForcer::kDelay (100 ms) of their writing, so a power cut loses at most
// the lines of the last 100 ms.
class LineOutput {
public:
    // Standard output.
    LineOutput();

    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Opens `path` for appending, creating it if need be; false with
    // `failure` set (the system's word) when it cannot.
    bool openFile(const std::string& path, std::string& failure);

    // Whether what is written is new to its reader: a new or empty regular
    // file, or a stream (a terminal, a pipe, a FIFO), whose reader sees only
    // what comes from now on.
    bool empty() const { return m_file.isNew(); }

    // Writes `line` and a line end; false with errno set when the write, or
    // an earlier forcing, failed.
    bool writeLine(const std::string& line);

    // Whether a write failed because nobody reads any more: a pipe whose
    // reader has ended (`watch | head -2`). That is where the output ends,
    // not a fault.
    bool readerGone() const { return m_readerGone; }

    // Forces what is not on the disk yet and closes a file; false with errno
    // set when a forcing or the close failed (network file systems and
    // quotas report a failed write only there).
    bool finish();

private:
    LineFile m_file;
    // For a regular file, from its first line on.
    std::unique_ptr<DiskForcer> m_forcer;
    bool m_readerGone = false;
    std::string m_buffer;
};
