#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/open_failure.h"

// The system's serial ports, from sysfs: every tty backed by a device, except
// the unused 8250/16550 slots the kernel registers without hardware (their
// "type" reads 0). Given as paths under `devDir`, in natural order (ttyS2
// before ttyS10). Throws std::runtime_error when `ttyClassDir` cannot be
// listed.
std::vector<std::string> serialPortDevices(const std::string& ttyClassDir = "/sys/class/tty",
                                           const std::string& devDir = "/dev");

// Where the system shows its serial ports; a test gives a made-up tree.
struct SystemRoots {
    std::string ttyClassDir = "/sys/class/tty";
    std::string devDir = "/dev";
    std::string serialLinksDir = "/dev/serial"; // udev's by-id and by-path links
    std::string procDir = "/proc";
};

// What the system tells of one serial port, found out without opening it:
// an open raises DTR and RTS, which resets some boards.
struct SerialPortFacts {
    std::string device; // "/dev/ttyUSB0"
    // udev's stable names for it; empty: none. Of several links to it (udev
    // may add a by-path twin with the USB revision), the shortest.
    std::string byId;
    std::string byPath;
    // The hardware's driver ("ftdi_sio", "cdc_acm", "serial"); empty: none.
    std::string driver;
    // The USB device it is part of: its vendor and product ids (four hex
    // digits each) and serial number, each empty when there is none, and its
    // sysfs folder, which the ports of one multi-port adapter share.
    std::string usbVendor;
    std::string usbProduct;
    std::string usbSerial;
    std::string usbDevice;
    // What an open by this user would meet before the line: NoSuchDevice
    // without a node, NoPermission (who may use it) when the user may not
    // read and write it, Other; None when it may open it.
    OpenFailure access;
    // Busy (who has it) when a process holds its lock or has it open; else
    // None.
    OpenFailure use;
    // The devices of the other USB adapters of the same vendor and product,
    // when neither they nor this one have a serial number: udev's by-id name
    // is the same for all of them, so only by-path tells them apart.
    std::vector<std::string> lookAlikes;
    // A USB adapter's latency timer, in milliseconds, where its driver shows
    // it (ftdi_sio: the tty's device's latency_timer); none elsewhere.
    std::optional<int> latencyTimer;
};

// Every serial port (serialPortDevices) with what the system tells of it.
// Throws std::runtime_error when the tty class cannot be listed.
std::vector<SerialPortFacts> serialPortFacts(const SystemRoots& roots = {});

// The latency timer (see SerialPortFacts) of the adapter behind `device`, a
// device node or a link to one (/dev/serial/by-id/...); none where sysfs
// does not show one.
std::optional<int> latencyTimer(const std::string& device, const std::string& ttyClassDir = "/sys/class/tty");

// An adapter holds what it receives for up to its timer before it passes it
// on: a timer above this costs a Modbus master most of its round trips.
constexpr int kSlowestFitLatencyTimer = 2;

// "latency timer 16 ms: at most ~62 round trips a second; 1 ms suits Modbus";
// "latency timer 1 ms" for a timer no slower than kSlowestFitLatencyTimer.
std::string latencyTimerNote(int milliseconds);
