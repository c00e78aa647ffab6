#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bench/bench_support.h"

typedef struct _modbus modbus_t;

// The peer master: libmodbus reading holding registers 0 to 4 of device 1,
// 8N2, with a response timeout of one second.
class LibmodbusReader {
public:
    LibmodbusReader(const std::string& path, int baud);
    ~LibmodbusReader();

    LibmodbusReader(const LibmodbusReader&) = delete;
    LibmodbusReader& operator=(const LibmodbusReader&) = delete;

    // Opens the port; false with error() set when it cannot.
    bool connect();
    void close();

    struct Read {
        bool ok = false;
        std::array<std::uint16_t, 5> registers{};
        // The call to modbus_read_registers.
        BenchClock::duration time{};
    };
    Read readOnce();

    const std::string& error() const { return m_error; }

    // The port's descriptor while connected, for a caller that waits on the
    // line between reads.
    int descriptor() const;

private:
    modbus_t* m_context = nullptr;
    bool m_connected = false;
    std::string m_error;
};
