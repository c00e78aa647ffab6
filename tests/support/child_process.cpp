#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& outputTerminal)
{
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputTerminal.empty())
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputTerminal.c_str(), O_WRONLY | O_NOCTTY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> store = command;
    std::vector<char*> argv;
    for (std::string& argument : store)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
    m_outOpen = outputTerminal.empty();
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0)
        finish(std::chrono::milliseconds(0));
    if (m_out >= 0)
        ::close(m_out);
    if (m_err >= 0)
        ::close(m_err);
}

void ChildProcess::signal(int number)
{
    if (m_pid > 0)
        ::kill(m_pid, number);
}

template <typename Done> bool ChildProcess::collect(std::chrono::steady_clock::time_point end, Done done)
{
    while ((m_outOpen || m_errOpen) && !done()) {
        pollfd fds[2] = {{m_outOpen ? m_out : -1, POLLIN, 0}, {m_errOpen ? m_err : -1, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                (i == 0 ? m_outOpen : m_errOpen) = false;
                continue;
            }
            (i == 0 ? m_outText : m_errText).append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds deadline)
{
    const auto found = [&] { return m_outText.find(text) != std::string::npos; };
    collect(std::chrono::steady_clock::now() + deadline, found);
    return found();
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds deadline)
{
    const auto found = [&] { return m_errText.find(text) != std::string::npos; };
    collect(std::chrono::steady_clock::now() + deadline, found);
    return found();
}

ProcessResult ChildProcess::finish(std::chrono::milliseconds deadline)
{
    ProcessResult result;
    if (m_pid <= 0)
        return result;
    if (!collect(std::chrono::steady_clock::now() + deadline, [] { return false; })) {
        result.timedOut = true;
        ::kill(m_pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    result.out = m_outText;
    result.err = m_errText;
    return result;
}
