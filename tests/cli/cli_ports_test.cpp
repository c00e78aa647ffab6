// thermo-rtu-cli ports: a line a port, its fields in a fixed order and lined
// up, '-' for what a port does not have, notes in words after them; over a
// made-up system, then the program itself on this machine's.
#include "cli/commands.h"
#include "serial/port_inventory.h"

#include "cli_process.h"
#include "tests/support/fake_serial_system.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kFields = 8;

// What runPorts wrote and returned.
struct Listing {
    int status = -1;
    std::string out;
    std::string err;
};

std::string closedText(std::FILE* stream, char*& buffer, std::size_t& size)
{
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// As an unprivileged user sees it: root may open anything.
Listing listPorts(const SystemRoots& roots)
{
    char* out = nullptr;
    char* err = nullptr;
    std::size_t outSize = 0;
    std::size_t errSize = 0;
    std::FILE* outStream = ::open_memstream(&out, &outSize);
    std::FILE* errStream = ::open_memstream(&err, &errSize);
    Listing listing;
    {
        const FileAccessAsNobody nobody;
        listing.status = runPorts(roots, outStream, errStream);
    }
    listing.out = closedText(outStream, out, outSize);
    listing.err = closedText(errStream, err, errSize);
    return listing;
}

// A line's fields, and its notes as the rest of it.
struct PortLine {
    std::vector<std::string> fields;
    std::string notes;
    std::vector<std::size_t> columns; // where each field begins
};

PortLine split(const std::string& line)
{
    PortLine parsed;
    std::size_t at = 0;
    while (parsed.fields.size() < kFields && at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        parsed.columns.push_back(at);
        parsed.fields.push_back(line.substr(at, end - at));
        at = std::min(line.find_first_not_of(' ', end), line.size());
    }
    parsed.notes = line.substr(at);
    return parsed;
}

std::string myName()
{
    const passwd* me = ::getpwuid(::geteuid());
    return me ? me->pw_name : std::to_string(::geteuid());
}

class PortsListing : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(system.made());
        buildBench(system);
        // A serial number with a blank and a terminal escape in it.
        system.addUsbDevice("5", "2341", "0043", "85 36\x1b[2J");
        system.addUsbTty("ttyACM0", "5", 0, "cdc_acm");
        system.addNode("ttyACM0");
    }

    std::string dev(const std::string& name) const { return system.path("dev/" + name); }

    FakeSerialSystem system;
};

TEST_F(PortsListing, EachPortHasItsFieldsInOrderAndItsNotes)
{
    const Listing listing = listPorts(system.roots());
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.err, "");

    const std::string byId = system.path("dev/serial/by-id/");
    const std::string byPath = system.path("dev/serial/by-path/pci-0000:00:14.0-usb-0:");
    const std::vector<std::vector<std::string>> want = {
        {dev("ttyS0"), "-", "-", "serial", "-", "-", "denied", "free"},
        {dev("ttyUSB0"), "-", byPath + "1:1.0-port0", "ch341-uart", "1a86:7523", "-", "ok", "free"},
        {dev("ttyUSB1"), byId + "usb-1a86_USB_Serial-if00-port0", byPath + "2:1.0-port0", "ch341-uart", "1a86:7523",
         "-", "ok", "free"},
        {dev("ttyUSB2"), byId + "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", byPath + "3:1.0-port0", "ftdi_sio",
         "0403:6001", "A10K1234", "ok", "free"},
        {dev("ttyACM0"), "-", "-", "cdc_acm", "2341:0043", "85_36_[2J", "ok", "free"},
    };
    const std::vector<std::string> notes = {
        "no permission: the device is for its owner, " + myName() + ", only",
        "by-id cannot tell it from " + dev("ttyUSB1") + " (the same 1a86:7523, no serial number): use by-path",
        "by-id cannot tell it from " + dev("ttyUSB0") + " (the same 1a86:7523, no serial number): use by-path",
        "",
        "",
    };
    const std::vector<std::string> lines = linesOf(listing.out);
    ASSERT_EQ(lines.size(), 5u) << listing.out;
    // ttyACM0 comes first in natural order.
    const std::vector<std::size_t> order = {1, 2, 3, 4, 0};
    for (std::size_t row = 0; row < want.size(); ++row) {
        const PortLine line = split(lines[order[row]]);
        EXPECT_EQ(line.fields, want[row]) << lines[order[row]];
        EXPECT_EQ(line.notes, notes[row]) << lines[order[row]];
        EXPECT_EQ(line.columns, split(lines[0]).columns) << "not lined up: " << lines[order[row]];
        EXPECT_EQ(lines[order[row]].back() == ' ', false) << "trailing blanks";
    }
}

// A port both denied and held: both notes, in that order.
TEST(PortsCommand, AHeldPortIsBusyAndNamesItsHolder)
{
    FakeSerialSystem system;
    ASSERT_TRUE(system.made());
    PtyPair pty;
    ASSERT_EQ(::chmod(pty.portPath().c_str(), 0400), 0);
    const int held = ::open(pty.portPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(held, -1);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    system.addUsbDevice("1", "0403", "6001", "T1");
    system.addUsbTty("ttyUSB0", "1", 0, "ftdi_sio");
    system.linkNode("ttyUSB0", pty.portPath());

    const Listing listing = listPorts(system.roots());
    ::close(held);

    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::vector<std::string> lines = linesOf(listing.out);
    ASSERT_EQ(lines.size(), 1u) << listing.out;
    const PortLine line = split(lines[0]);
    EXPECT_EQ(line.fields, (std::vector<std::string>{system.path("dev/ttyUSB0"), "-", "-", "ftdi_sio", "0403:6001",
                                                     "T1", "denied", "busy"}));
    std::string holder;
    std::getline(std::ifstream("/proc/self/comm"), holder);
    EXPECT_EQ(line.notes, "no permission: the device is for its owner, " + myName() + ", only; busy, held by " +
                              holder + " (pid " + std::to_string(::getpid()) + ")");
}

// An FTDI adapter shows its latency timer: the note says what it costs, or
// only the timer where it suits Modbus; a port that shows none has no note.
TEST(PortsCommand, AnAdaptersLatencyTimerIsNotedWithItsCost)
{
    struct TimerCase {
        int milliseconds;
        std::string note;
    };
    for (const TimerCase& c :
         {TimerCase{16, "latency timer 16 ms: at most ~62 round trips a second; 1 ms suits Modbus"},
          TimerCase{3, "latency timer 3 ms: at most ~333 round trips a second; 1 ms suits Modbus"},
          TimerCase{2, "latency timer 2 ms"}, TimerCase{1, "latency timer 1 ms"}}) {
        SCOPED_TRACE(c.milliseconds);
        FakeSerialSystem system;
        ASSERT_TRUE(system.made());
        system.addUsbDevice("1", "0403", "6001", "T1");
        system.addUsbTty("ttyUSB0", "1", 0, "ftdi_sio");
        system.setLatencyTimer("ttyUSB0", c.milliseconds);
        system.addNode("ttyUSB0");
        system.addUsbDevice("2", "1a86", "7523", "C1");
        system.addUsbTty("ttyUSB1", "2", 0, "ch341-uart");
        system.addNode("ttyUSB1");
        const Listing listing = listPorts(system.roots());
        ASSERT_EQ(listing.status, 0) << listing.err;
        const std::vector<std::string> lines = linesOf(listing.out);
        ASSERT_EQ(lines.size(), 2u) << listing.out;
        EXPECT_EQ(split(lines[0]).notes, c.note);
        EXPECT_EQ(split(lines[1]).notes, "");
        // watch looks it up by the path it opened, a udev link included.
        system.addUdevLink("by-id", "usb-FTDI_FT232R_USB_UART_T1-if00-port0", "ttyUSB0");
        const SystemRoots roots = system.roots();
        EXPECT_EQ(
            latencyTimer(roots.serialLinksDir + "/by-id/usb-FTDI_FT232R_USB_UART_T1-if00-port0", roots.ttyClassDir),
            c.milliseconds);
        EXPECT_EQ(latencyTimer(system.path("dev/ttyUSB1"), roots.ttyClassDir), std::nullopt);
    }
}

TEST(PortsCommand, NoPortsIsSaidOnStandardErrorAndIsNoFailure)
{
    FakeSerialSystem empty;
    ASSERT_TRUE(empty.made());
    empty.addConsole("tty1");

    const Listing listing = listPorts(empty.roots());

    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out, "");
    EXPECT_EQ(listing.err, "thermo-rtu-cli: no serial ports\n");
}

TEST(PortsCommand, AnUnreadableSysfsIsExit1)
{
    FakeSerialSystem system;
    ASSERT_TRUE(system.made());
    SystemRoots roots = system.roots();
    roots.ttyClassDir = system.path("sys/class/no-tty");

    const Listing listing = listPorts(roots);

    EXPECT_EQ(listing.status, 1);
    EXPECT_EQ(listing.out, "");
    EXPECT_EQ(listing.err.rfind("thermo-rtu-cli: Cannot list serial ports in " + roots.ttyClassDir + ": ", 0), 0u)
        << listing.err;
}

// The program on this machine's ports, whatever they are: a line of fields
// for each, or the word that there are none.
TEST(PortsCommand, TheProgramListsThisMachinesPortsWithoutAPort)
{
    const ProcessResult result = runCli({"ports"});

    ASSERT_EQ(result.status, 0) << result.err;
    if (result.out.empty()) {
        EXPECT_EQ(result.err, "thermo-rtu-cli: no serial ports\n");
    }
    for (const std::string& line : linesOf(result.out)) {
        const PortLine port = split(line);
        ASSERT_EQ(port.fields.size(), kFields) << line;
        EXPECT_EQ(port.fields[0].rfind("/dev/", 0), 0u) << line;
        EXPECT_TRUE(port.fields[6] == "ok" || port.fields[6] == "denied" || port.fields[6] == "missing" ||
                    port.fields[6] == "error")
            << line;
    }
}

} // namespace
