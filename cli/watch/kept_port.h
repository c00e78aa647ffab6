#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_port.h"
#include "cli/master.h"

// The port of a command that runs for months, with the master on it. When
// the port fails in use (an adapter pulled out, its device node gone) it is
// closed, and later opened again by the name it was first given: a
// /dev/serial/by-id or by-path link is followed anew at each opening, so an
// adapter that comes back under another ttyUSB name is found.
class KeptPort {
public:
    // Takes over `opened`, which openCommandPort opened from `name` at
    // `line` with `stopDescriptor` watched.
    KeptPort(PortSystem& system, std::string name, const LineSettings& line, std::chrono::milliseconds timeout,
             int stopDescriptor, CommandPort opened);

    // The driver's modes for every later opening, and the line's echo for
    // the master on this one and every later one (Auto learns it anew on
    // each, saying so on `notices`).
    void keepOptions(const PortModes& modes, LineEcho echo, std::FILE* notices);

    // The idle gap before each request (Master::setGap), on this opening and
    // every later one.
    void keepGap(std::optional<std::chrono::milliseconds> gap);

    bool isOpen() const { return m_master != nullptr; }

    // The master on the open port.
    Master& master() { return *m_master; }

    // The port's path as given ("ttyUSB0" is /dev/ttyUSB0).
    const std::string& path() const { return m_path; }

    // Closes the port after it failed.
    void close();

    // Opens the port again; false, with `failure` saying why, when it does
    // not open.
    bool reopen(std::string& failure);

private:
    void adopt(CommandPort opened);

    PortSystem& m_system;
    std::string m_name;
    std::string m_path;
    LineSettings m_line;
    std::chrono::milliseconds m_timeout;
    int m_stopDescriptor;
    PortModes m_modes;
    LineEcho m_echo = LineEcho::Off;
    std::optional<std::chrono::milliseconds> m_gap;
    std::FILE* m_echoNotices = nullptr;
    CommandPort m_port;
    // Works on m_port: declared after it, so it goes first.
    std::unique_ptr<Master> m_master;
};
