#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "bench/bench_support.h"
#include "app/core/display_assembly.h"
#include "app/core/display_state.h"
#include "serial/link_events.h"
#include "serial/serial_link.h"

// The window's serial link and answer assembly without the window: the same
// monitor thread and the same one-notification handshake, answered by the
// calling thread from a plain queue instead of Qt's event loop, with nothing
// drawn. Tells the cost of the thread hand-over from that of the widgets.
class BareLinkReader final : private LinkEvents, private ReceiveDisplay {
public:
    BareLinkReader();
    ~BareLinkReader() override;

    bool open(const std::string& path, int baud);
    void close();

    struct Read {
        bool ok = false;
        std::string failure;
        // From the request handed to the link to the emissivity shown, the
        // last value the assembly shows.
        BenchClock::duration time{};
    };
    // A read of registers 0 to 4 of device 1; the values must be the given ones.
    Read readOnce(std::uint16_t to, std::int16_t ta, std::int16_t emissivity);

private:
    // LinkEvents
    void failed(LinkFailure failure, int systemError) override;
    void openFailed(const OpenFailure&) override {}
    void opened() override {}
    void closed() override {}
    void sending(std::uint32_t) override {}
    bool postCharactersReceived(std::uint64_t opening) override;
    void receivedBytes(const std::uint8_t* bytes, std::uint32_t count) override;

    // ReceiveDisplay
    void showRxCount(std::int32_t) override {}
    void stopReceiveTimeout() override {}
    void echo(const std::string&, bool) override {}
    void showStatus(const std::string& text) override { m_status = text; }
    void showObjectTemperature(std::uint16_t raw) override { m_to = raw; }
    void showAmbientTemperature(std::int16_t raw) override { m_ta = raw; }
    void showEmissivity(std::int16_t raw) override
    {
        m_emissivity = raw;
        m_shown = true;
    }

    SerialLink m_link;
    DisplayState m_exchange;
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::uint64_t> m_notifications;
    std::string m_boxes;
    std::string m_status;
    std::uint16_t m_to = 0;
    std::int16_t m_ta = 0;
    std::int16_t m_emissivity = 0;
    bool m_shown = false;
};
