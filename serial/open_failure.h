#pragma once

#include <string>

// Why a port did not open, as far as the system tells.
struct OpenFailure {
    enum class Cause {
        None,
        NoSuchDevice,
        NoPermission,  // `group`: the group that owns the device
        Busy,          // `holder`: who holds it, where /proc shows it
        NotSerialPort,
        Other,         // `error` says what
    };
    Cause cause = Cause::None;
    int error = 0;
    std::string path;
    std::string group;
    std::string holder;  // e.g. "thermo-rtu-sim (pid 1234)"
};

// Fills a failure from the errno of a refused open (or lock) of `path`,
// looking up the device's group or holder where that helps.
OpenFailure openFailureFor(const std::string& path, int error);

// For the window's status bar: the path and the cause, in Chinese.
std::string openFailureStatus(const OpenFailure& failure);

// For the command line: the path and the cause, in English.
std::string openFailureText(const OpenFailure& failure);
