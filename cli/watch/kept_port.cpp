#include "cli/watch/kept_port.h"

KeptPort::KeptPort(PortSystem& system, std::string name, const LineSettings& line, std::chrono::milliseconds timeout,
                   int stopDescriptor, CommandPort opened)
    : m_system(system), m_name(std::move(name)), m_path(opened.path), m_line(line), m_timeout(timeout),
      m_stopDescriptor(stopDescriptor)
{
    adopt(std::move(opened));
}

void KeptPort::keepOptions(const PortModes& modes, LineEcho echo, std::FILE* notices)
{
    m_modes = modes;
    m_echo = echo;
    m_echoNotices = notices;
    if (m_master)
        m_master->setEcho(echo, notices);
}

void KeptPort::keepGap(std::optional<std::chrono::milliseconds> gap)
{
    m_gap = gap;
    if (m_master)
        m_master->setGap(gap);
}

void KeptPort::close()
{
    m_master.reset();
    m_port = {};
}

bool KeptPort::reopen(std::string& failure)
{
    CommandPort opened = openCommandPort(m_system, m_name, m_line, m_stopDescriptor, failure, m_modes);
    if (!opened.isOpen())
        return false;
    adopt(std::move(opened));
    return true;
}

void KeptPort::adopt(CommandPort opened)
{
    m_master.reset();
    m_port = std::move(opened);
    m_master = std::make_unique<Master>(m_port.stream(), *m_port.stopWaiter, m_line, m_timeout, m_port.framing);
    m_master->setEcho(m_echo, m_echoNotices);
    m_master->setGap(m_gap);
}
