/*
 * Turns blocked termination signals into a callback on the event loop. block() and the constructor
 * use the same set, since a signal left unblocked would act by its default instead of reaching the
 * descriptor; a socket notifier then starts readSignals() whenever the descriptor has something to
 * read.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void TerminationSignals::block()
{
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    const sigset_t set = terminationSet();
    // Non-blocking, so that the read loop ends once nothing is pending rather than hanging the
    // window.
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd == -1)
        return;
    auto* notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
}

TerminationSignals::~TerminationSignals()
{
    if (m_fd != -1)
        ::close(m_fd);
}

void TerminationSignals::readSignals()
{
    signalfd_siginfo info;
    bool received = false;
    for (;;) {
        const ssize_t got = ::read(m_fd, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) {
            received = true;
            continue;
        }
        if (got == -1 && errno == EINTR)
            continue;
        break;
    }
    // Called once however many signals were drained.
    if (received)
        m_onSignal();
}
