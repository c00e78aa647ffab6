#pragma once

#include <optional>
#include <string>

// A file that whole lines are appended to: the window's record and the
// command line's output alike. It is either a regular file or a stream (a
// pipe, a FIFO, a terminal or another character device), told apart when it
// is opened.
//
// A regular file never ends in half a line because of a write of ours: a
// write that fails part way (a short write, then ENOSPC or EFBIG) is cut back
// to the size the file had before it. A file found ending in half a line (a
// crash, another program) gets a line end before the first line appended, so
// that no line is glued onto the torn one. A stream cannot be cut back, but a
// write of a line or two to a pipe (up to PIPE_BUF bytes) goes in whole or not
// at all; a stream whose reader has gone fails with EPIPE instead of raising
// SIGPIPE.
//
// A header (the CSV's column names) goes in front of the first line written
// to an empty regular file, looked at with every write, so that a file
// emptied meanwhile (logrotate's copytruncate) starts with one again, and in
// front of the first line written to a stream, whose reader sees only what
// comes from its opening on.
class LineFile {
public:
    LineFile() = default;
    ~LineFile();

    LineFile(LineFile&& other) noexcept;
    LineFile& operator=(LineFile&& other) noexcept;
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Opens `path` for writing at its end, with `extraFlags` (O_CREAT,
    // O_NONBLOCK) added. False with errno set when it cannot.
    bool open(const std::string& path, int extraFlags);
    // Takes a descriptor opened elsewhere (standard output), which stays
    // open when this goes. False with errno set when it cannot be examined.
    bool adopt(int descriptor);

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    bool regular() const { return m_regular; }

    // Writes to a stream wait for room from now on (a stream opened with
    // O_NONBLOCK included). With `stopDescriptor`, such a wait also ends when
    // that descriptor becomes readable (a stop signal came): the write then
    // fails with ECANCELED, and a reader that takes nothing more cannot hold
    // the program. False with errno set when the flag cannot be changed.
    bool waitForRoom(int stopDescriptor = -1);

    // Writes all of `text`, whole lines with their line ends, in one write,
    // with `header` (a line with its line end) in front when it is due: the
    // regular file is empty, or nothing has been written to the stream yet.
    // False with errno set when it could not; a regular file is then as it
    // was.
    bool append(const std::string& text, const std::string& header = std::string());

    // Closes a descriptor of its own. False with errno set when the close
    // reports an error: some file systems report a failed write only here
    // (NFS, a full quota).
    bool close();

private:
    bool examine();
    bool writeAll(const std::string& text);
    // Waits until the stream has room or the stop descriptor is readable;
    // false with errno set (ECANCELED for the stop) when it should not write.
    bool roomOrStop();

    int m_fd = -1;
    // Ends a write's wait for room when readable; -1: none.
    int m_stop = -1;
    bool m_owned = false;
    bool m_regular = false;
    // Something has been written to the stream.
    bool m_streamBegun = false;
    // The regular file ended in half a line when it was opened, and nothing
    // has been appended since.
    bool m_tornTail = false;
    // Whether the program ignores SIGPIPE, asked at the first write to a
    // stream: a program ignores it from its start (the command line) or never
    // (the window), so one look serves every line.
    std::optional<bool> m_pipeSignalIgnored;
};
