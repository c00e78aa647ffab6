/*
 * Reads five registers through a libmodbus RTU context, timing each call. The object owns the
 * context from constructor to destructor; connect() must succeed before readOnce() is of use.
 * Failures are not thrown: they show in the return value, with the text kept in m_error.
 */
#include "bench/libmodbus_reader.h"

#include <cerrno>

#include <modbus.h>

LibmodbusReader::LibmodbusReader(const std::string& path, int baud)
    : m_context(modbus_new_rtu(path.c_str(), baud, 'N', 8, 2))
{
    // The context stays null after a failure; connect() then returns false and leaves this message
    // in place.
    if (m_context == nullptr) {
        m_error = std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        return;
    }
    modbus_set_slave(m_context, 1);
    modbus_set_response_timeout(m_context, 1, 0);
}

LibmodbusReader::~LibmodbusReader()
{
    close();
    if (m_context != nullptr)
        modbus_free(m_context);
}

bool LibmodbusReader::connect()
{
    if (m_context == nullptr)
        return false;
    if (modbus_connect(m_context) != 0) {
        m_error = std::string("modbus_connect: ") + modbus_strerror(errno);
        return false;
    }
    m_connected = true;
    return true;
}

void LibmodbusReader::close()
{
    if (m_connected)
        modbus_close(m_context);
    m_connected = false;
}

int LibmodbusReader::descriptor() const
{
    return m_connected ? modbus_get_socket(m_context) : -1;
}

LibmodbusReader::Read LibmodbusReader::readOnce()
{
    Read read;
    const BenchClock::time_point start = BenchClock::now();
    const int got = modbus_read_registers(m_context, 0, static_cast<int>(read.registers.size()), read.registers.data());
    read.time = BenchClock::now() - start;
    // libmodbus returns the number of registers read, or -1, so anything but 5 is a failure.
    read.ok = got == static_cast<int>(read.registers.size());
    if (!read.ok)
        m_error = std::string("modbus_read_registers: ") + modbus_strerror(errno);
    return read;
}
