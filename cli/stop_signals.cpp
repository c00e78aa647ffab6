#include "cli/stop_signals.h"

#include "serial/posix_calls.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>

namespace {

sigset_t stopSet()
{
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

StopSignals::StopSignals()
{
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = stopSet();
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    m_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool StopSignals::pending()
{
    return waitFor(0);
}

bool StopSignals::waitFor(long long milliseconds)
{
    if (m_stopped || m_fd < 0)
        return m_stopped;
    const int limit = milliseconds <= 0 ? 0 : milliseconds >= INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
    pollfd watched{m_fd, POLLIN, 0};
    if (retryOnInterrupt([&] { return ::poll(&watched, 1, limit); }) > 0) {
        signalfd_siginfo info{};
        if (retryOnInterrupt([&] { return ::read(m_fd, &info, sizeof info); }) == sizeof info) {
            m_stopped = true;
            m_signal = static_cast<int>(info.ssi_signo);
        }
    }
    return m_stopped;
}
