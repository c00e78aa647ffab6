/*
 * Turns each read's result into a state change, reported once, and sets when an offline sensor is
 * tried next.
 */
#include "cli/watch/sensor_health.h"

SensorHealth::Change SensorHealth::readEnded(bool good, Clock::time_point round)
{
    if (good) {
        m_failuresInARow = 0;
        if (!m_offline)
            return Change::None;
        m_offline = false;
        m_retry.reset();
        return Change::CameBack;
    }
    ++m_failuresInARow;
    if (!m_offline && m_failuresInARow < kFailuresToOffline)
        return Change::None;
    // Reached by the failure that takes the sensor offline and by each failed try after.
    m_nextTry = round + m_retry.next();
    if (m_offline)
        return Change::None;
    m_offline = true;
    return Change::WentOffline;
}
