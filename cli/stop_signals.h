#pragma once

// SIGINT, SIGTERM and SIGHUP (the terminal or ssh session closed), taken from
// their default action and delivered as readable data on a descriptor
// instead, so that every wait of the program (on the port, between reads)
// also watches for them and no work happens in a signal handler. Killed by
// default, the program would leave the port's exclusive flag set for as long
// as anybody else holds the terminal, and every later open would fail busy.
// They stay blocked for the rest of the process's life: a stop that was seen
// but not read would otherwise end the process with the default action the
// moment they were unblocked, after a clean finish.
//
// SIGPIPE is ignored for the same reason: a reader of standard output that
// went away (`watch | head`) shows as EPIPE on the next write instead, which
// the output reports as its end.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // -1 when the descriptor could not be made.
    int descriptor() const { return m_fd; }

    // Whether a stop has come, without waiting.
    bool pending();

    // Waits up to `milliseconds` (at least 0) for a stop; true when one came.
    bool waitFor(long long milliseconds);

    // The signal that stopped the program; 0 before.
    int signalNumber() const { return m_signal; }

private:
    int m_fd = -1;
    int m_signal = 0;
    bool m_stopped = false;
};
