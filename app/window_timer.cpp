/*
 * Both setters store a changed value and leave the timer to restart(), the one place that starts
 * or stops it.
 */
#include "app/window_timer.h"

WindowTimer::WindowTimer(int interval, QObject* parent) : QObject(parent), m_interval(interval)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &WindowTimer::timeout);
}

void WindowTimer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    restart();
}

void WindowTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restart();
}

void WindowTimer::restart()
{
    // A QTimer at 0 would fire on every pass of the event loop, so 0 stops it.
    if (m_enabled && m_interval > 0)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}
