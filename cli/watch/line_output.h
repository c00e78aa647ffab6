#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/watch/disk_forcer.h"
#include "record/line_file.h"

// Where `watch` writes its lines: standard output, or a file it appends to.
// Each line goes out whole in one write as soon as it is complete, so a crash
// loses at most the line being written. A regular file never keeps half a
// line of ours, not even on a full disk, and one found ending in half a line
// gets a line end first (LineFile); a stream's writes wait for a slow reader,
// but not past a stop signal (waitsEndOnStop). A header, once set, goes in
// front of the first line written to an empty regular file or a stream
// (LineFile's rule, the window's record's too). A regular file's lines are
// also forced to the disk within DiskForcer::kDelay (100 ms) of their
// writing, so a power cut loses at most the lines of the last 100 ms.
class LineOutput {
public:
    // Standard output. A pipe or FIFO there is opened anew through
    // /proc/self/fd, so that its waits can be made to end on a stop without
    // changing the descriptor the program was given (which others share).
    LineOutput();

    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Opens `path` for appending, creating it if need be; false with
    // `failure` set (the system's word) when it cannot.
    bool openFile(const std::string& path, std::string& failure);

    // From now on a write waiting for a stream's reader ends when
    // `stopDescriptor` becomes readable; the line is then not written
    // (notWritten()). False with errno set when the stream cannot be set so.
    bool waitsEndOnStop(int stopDescriptor);

    // The line written in front of the first one where it is due.
    void setHeader(std::string header) { m_header = std::move(header) + '\n'; }

    // Writes `line` and a line end; false with errno set when the write, or
    // an earlier forcing, failed.
    bool writeLine(const std::string& line);

    // Whether a write failed because nobody reads any more: a pipe whose
    // reader has ended (`watch | head -2`). That is where the output ends,
    // not a fault.
    bool readerGone() const { return m_readerGone; }

    // Lines whose write a stop ended while it waited for the reader.
    std::uint64_t notWritten() const { return m_notWritten; }

    // Forces what is not on the disk yet and closes a file; false with errno
    // set when a forcing or the close failed (network file systems and
    // quotas report a failed write only there).
    bool finish();

private:
    LineFile m_file;
    // For a regular file, from its first line on.
    std::unique_ptr<DiskForcer> m_forcer;
    bool m_readerGone = false;
    std::uint64_t m_notWritten = 0;
    std::string m_header;
    std::string m_buffer;
};
