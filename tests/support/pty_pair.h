#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A pseudo-terminal pair standing in for a serial line and the device on its
// far end. The near side is what the code under test opens by portPath();
// the far side (the master) plays the device.
//
// The far side is made raw as soon as the pair exists. On Linux the termios
// calls on a master act on its slave, so the near side is raw as well before
// anybody opens it, and far() shows the line settings the port applied.
// The pair keeps its own descriptor of the near side open until it is
// destroyed, so the far side never sees a hang-up when the port under test
// closes; closeFar() makes the far side hang up instead.
//
// Every wait is a poll against a deadline. Throws std::system_error when the
// pair cannot be made or the far side fails.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& portPath() const { return m_path; }
    int far() const { return m_far; }

    // Writes everything, waiting while the line is full; false if the
    // deadline passed first.
    bool writeFar(const std::vector<std::uint8_t>& bytes,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Writes what fits now, without waiting; returns how many bytes went.
    std::size_t writeFarSome(const std::uint8_t* bytes, std::size_t count);

    // What the port wrote: reads until `count` bytes have come or the deadline
    // passes, and returns what came.
    std::vector<std::uint8_t> readFar(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // True when nothing arrives from the port within `quiet`.
    bool farStaysQuiet(std::chrono::milliseconds quiet);

    // The far side goes away: the near side hangs up.
    void closeFar();

    // The near side's settings, as read from the far side.
    termios lineSettings() const;
    // The near side's output speed in bits per second, non-standard speeds
    // included.
    std::uint32_t lineSpeed() const;

private:
    int m_far = -1;
    int m_near = -1;
    std::string m_path;
};
