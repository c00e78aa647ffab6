#pragma once

#include <string>
#include <sys/types.h>

#include "serial/port_inventory.h"
#include "tests/support/scratch_folder.h"

// A made-up system for the port listing, in a scratch folder: sysfs's tty
// class and the devices behind it, /dev with udev's serial links. Device
// nodes are plain files, or links to a real terminal where a holder or a
// permission has to be real. Folders are open to every user, so that the
// listing may be taken as another one.
class FakeSerialSystem {
public:
    FakeSerialSystem();

    bool made() const { return m_folder.made(); }
    // /proc is the real one.
    SystemRoots roots() const;
    std::string path(const std::string& relative) const { return m_folder.file(relative); }

    // A USB device at port `hubPort` of the root hub ("1", "4.2"); no serial
    // file when `serial` is null.
    void addUsbDevice(const std::string& hubPort, const std::string& vendor, const std::string& product,
                      const char* serial);
    // A tty on interface `interface` of that USB device. A usb-serial driver
    // (ch341-uart, ftdi_sio) has a port device of its own between interface
    // and tty; cdc_acm drives the interface itself.
    void addUsbTty(const std::string& name, const std::string& hubPort, int interface, const std::string& driver);
    // The latency timer an ftdi_sio port shows beside the tty `name`.
    void setLatencyTimer(const std::string& name, int milliseconds);
    // A built-in 8250-style UART as Linux 6.5 and later show it (the serial
    // core's port and controller devices above the PNP device the "serial"
    // driver drives); `type` 0 is a slot without hardware.
    void addUart(const std::string& name, int type);
    // A virtual console: no device behind it.
    void addConsole(const std::string& name);

    // dev/NAME as a plain file with `mode`, or as a link to `target`.
    void addNode(const std::string& name, mode_t mode = 0666);
    void linkNode(const std::string& name, const std::string& target);
    // dev/serial/KIND/LINK -> ../../NAME, as udev makes them.
    void addUdevLink(const std::string& kind, const std::string& link, const std::string& name);

private:
    void makeFolder(const std::string& relative);
    void addTty(const std::string& name, const std::string& deviceFolder);
    void bindDriver(const std::string& deviceFolder, const std::string& bus, const std::string& driver);

    ScratchFolder m_folder;
};

// The bench every listing test starts from: two alike CH340 adapters without
// a serial number (ttyUSB0 and ttyUSB1, only one of which udev's by-id link
// can name), an FTDI adapter with one (ttyUSB2), a built-in UART (ttyS0,
// for its owner only, and read-only even for it, so that a test run by its
// owner is refused as well), an unused UART slot (ttyS1) and a console
// (tty1).
void buildBench(FakeSerialSystem& system);
