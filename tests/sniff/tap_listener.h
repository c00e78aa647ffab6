#pragma once

#include "sniff/bus_splitter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Listens to a pseudo-terminal (the simulator's tap) on a thread of its own,
// as a listener on a line does: each read goes through a splitter with the
// time it came (steady clock), and the line's silences settle what is held.
// The frames are kept, noise included.
class TapListener {
public:
    TapListener(const std::string& path, const SplitterSettings& settings);
    ~TapListener();

    TapListener(const TapListener&) = delete;
    TapListener& operator=(const TapListener&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }

    // Waits until `count` frames are in, up to `deadline`.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds deadline);

    // Stops listening and returns every frame, what was held settled.
    std::vector<BusFrame> stop();

    // Now on the clock the listener stamps bytes with.
    static BusTime now();

private:
    void listen();
    void keep(std::vector<BusFrame> frames);

    BusSplitter m_splitter;
    int m_fd = -1;
    int m_wake = -1;
    std::string m_error;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<BusFrame> m_frames;
    std::thread m_thread;
    bool m_stopped = false;
};
