#pragma once

#include <QObject>

#include <functional>

// Brings SIGTERM, SIGINT and SIGHUP (log-out, Ctrl-C in the starting
// terminal, kill) into the event loop: nothing runs inside a signal handler.
// The signals are read from a signalfd, so they must be blocked in every
// thread: block() comes first in main, before Qt starts any thread.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Blocks the three signals in the calling thread and every thread it
    // starts from now on.
    static void block();

    // Calls `onSignal` on this object's thread for each signal that arrives.
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void readSignals();

    int m_fd = -1;
    std::function<void()> m_onSignal;
};
