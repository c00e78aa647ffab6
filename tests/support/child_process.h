#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

// What a finished run of a program left.
struct ProcessResult {
    int status = -1; // exit code; 128 + signal if one ended it
    std::string out;
    std::string err;
    bool timedOut = false;
};

// A program (one of ours, or a peer found on PATH) as a child process,
// its standard output and error captured apart, standard input on /dev/null.
// Given a terminal, its standard output goes there instead.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& command, const std::string& outputTerminal = {});
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int number);

    // Waits until its standard output holds `text`; false if it ended or the
    // deadline passed first. What it read stays for finish().
    bool waitForOutput(const std::string& text, std::chrono::milliseconds deadline);
    // The same, of its standard error.
    bool waitForError(const std::string& text, std::chrono::milliseconds deadline);

    // Collects its output until it ends, killing it once `deadline` has
    // passed (timedOut then).
    ProcessResult finish(std::chrono::milliseconds deadline);

private:
    // Reads what is there until `done` holds, both outputs end or the
    // deadline passes; false in the last case.
    template <typename Done> bool collect(std::chrono::steady_clock::time_point end, Done done);

    pid_t m_pid = -1;
    std::string m_outText;
    std::string m_errText;
    bool m_outOpen = true;
    bool m_errOpen = true;
    int m_out = -1;
    int m_err = -1;
};
