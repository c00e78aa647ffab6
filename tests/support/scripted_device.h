#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class PtyPair;

// What a device sends back to one request: pieces, each after a pause.
struct AnswerPiece {
    std::chrono::milliseconds after;
    std::vector<std::uint8_t> bytes;
};
using AnswerScript = std::vector<AnswerPiece>;

// A device on the far side of a pseudo-terminal pair that answers the n-th
// request it hears with the n-th script, and requests past the last script
// with silence. A request that comes while a script still plays cuts the
// rest of it off, as a device that hears the master again would stop.
// Requests are 8-byte frames (reads and writes of one register).
class ScriptedDevice {
public:
    ScriptedDevice(PtyPair& line, std::vector<AnswerScript> scripts);
    ~ScriptedDevice();

    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    int requestsHeard() const { return m_heard.load(); }

private:
    void run();
    // Waits up to `limit` for the next request; true when it came whole.
    bool hearRequest(std::chrono::milliseconds limit);

    PtyPair& m_line;
    std::vector<AnswerScript> m_scripts;
    std::atomic<int> m_heard{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::uint8_t> m_received;
    std::thread m_thread;
};
