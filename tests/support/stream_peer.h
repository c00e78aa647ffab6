#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A gateway that misbehaves by script, on 127.0.0.1 at a port the system
// picks: it hears reads of registers 0-4, RTU frames or Modbus TCP ones, and
// answers the n-th with the n-th script, which may answer late, twice, with
// another transaction id, an earlier request's answer, part of a frame, or
// cut the connection; it then takes the next connection. Requests past the
// last script get no answer.
class StreamPeer {
public:
    enum class Framing { Rtu, ModbusTcp };

    // One frame sent back, after a pause from the request (or from the
    // previous frame of the script).
    struct Reply {
        std::chrono::milliseconds after{0};
        std::uint16_t objectTemperature = 2500; // hundredths of a degree
        int ofRequest = 0;                      // 0: this request; 1: the one before it
        int transactionShift = 0;               // added to the transaction id
        std::size_t length = SIZE_MAX;          // bytes of the frame sent
        // Modbus TCP: the PDU with the line's CRC still after it, inside the
        // header's length, as a gateway that forgets to strip it sends.
        bool crcKept = false;
        bool cutAfter = false; // the connection is closed after it
    };
    using Script = std::vector<Reply>;

    StreamPeer(Framing framing, std::vector<Script> scripts);
    ~StreamPeer();

    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    int requestsHeard() const { return m_heard.load(); }

    // For each request after the first: how long the connection had been
    // quiet, since the last frame sent back, when it came.
    std::vector<std::chrono::steady_clock::duration> quietBeforeRequests() const;

private:
    void run();
    // Plays the script of the last request heard on `client`; false when it
    // cut the connection.
    bool play(int client);

    Framing m_framing;
    std::vector<Script> m_scripts;
    int m_listening = -1;
    std::uint16_t m_port = 0;
    std::vector<std::vector<std::uint8_t>> m_requests;
    std::atomic<int> m_heard{0};
    mutable std::mutex m_timesMutex;
    std::optional<std::chrono::steady_clock::time_point> m_lastSent;
    std::vector<std::chrono::steady_clock::duration> m_quietBefore;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
