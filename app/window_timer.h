#pragma once

#include <QObject>
#include <QTimer>

// A repeating timer with the rules the window relies on: an interval of 0
// never fires; giving the interval it already has, or enabling it while it is
// enabled, leaves a countdown under way alone; a new interval restarts the
// countdown of an enabled timer; enabling a disabled timer starts a full one.
class WindowTimer : public QObject {
    Q_OBJECT

public:
    explicit WindowTimer(int interval, QObject* parent = nullptr);

    void setInterval(int milliseconds);
    int interval() const { return m_interval; }

    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    // Milliseconds until the next tick, -1 when none is due.
    int remainingTime() const { return m_timer.remainingTime(); }

signals:
    void timeout();

private:
    void restart();

    QTimer m_timer;
    int m_interval;
    bool m_enabled = false;
};
