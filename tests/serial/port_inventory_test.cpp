// What the port listing tells of each port, from a made-up sysfs and /dev:
// the stable names udev gives it, its driver and USB identity, whether this
// user may open it, who has it, and which adapters by-id cannot tell apart.
// Holders and permissions are those of real pseudo-terminals.
#include "serial/port_inventory.h"

#include "sim/sim_process.h"
#include "tests/support/fake_serial_system.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Cause = OpenFailure::Cause;

// "name (pid N)", as the listing names a process.
std::string shownName(pid_t pid)
{
    // The kernel cuts the name in comm to 15 characters and ends it with a newline, which getline
    // drops. If the process has already gone, the file does not open and the result is " (pid N)"
    // with an empty name.
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name + " (pid " + std::to_string(pid) + ")";
}

std::string myName()
{
    // Looked up by the effective user, the one file permissions are checked against. An account
    // without a passwd entry is shown by its number, for example "1000". The name is copied into
    // the returned string, because getpwuid hands out storage that a later call may overwrite.
    const passwd* me = ::getpwuid(::geteuid());
    return me ? me->pw_name : std::to_string(::geteuid());
}

// Each test builds its own tree in system, lists it with facts(), picks a port with find() and
// compares its links with paths made by link(). Nothing carries over, because googletest makes a
// new fixture object for each test.
class Inventory : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(system.made()); }

    // As an unprivileged user sees it: root may open anything.
    std::vector<SerialPortFacts> facts()
    {
        // The guard needs a name: it then lives until the return value has been computed. An
        // unnamed temporary would be destroyed at its own semicolon, before the listing runs.
        const FileAccessAsNobody nobody;
        return serialPortFacts(system.roots());
    }

    // The pointer returned points into the caller's vector, so the caller has to keep that vector
    // in a variable while using it. A name that is not listed gives null.
    const SerialPortFacts* find(const std::vector<SerialPortFacts>& ports, const std::string& name)
    {
        for (const SerialPortFacts& port : ports) {
            if (port.device == system.path("dev/" + name))
                return &port;
        }
        return nullptr;
    }

    std::string link(const char* kind, const char* name) const
    {
        // An empty name stands for "no such link" and gives an empty string, not the path of the
        // directory. The name "usb-Arduino_Uno-if00" with the kind "by-id" gives the tree's
        // dev/serial/by-id/usb-Arduino_Uno-if00.
        return *name == '\0' ? std::string() : system.path(std::string("dev/serial/") + kind + "/" + name);
    }

    FakeSerialSystem system;
};

// ---- One port's facts ------------------------------------------------------------

struct FactsCase {
    // Becomes the last part of the test's name, where googletest accepts letters, digits and
    // underscores.
    const char* name;
    const char* tty;
    // A link's file name without its directory, as byPath is too; "" expects the port to have no
    // such link.
    const char* byId;
    const char* byPath;
    const char* driver;
    const char* vendor;
    const char* product;
    const char* serial;
    // Bare device names, in the order the listing has to give them, since the vectors are compared
    // element by element.
    std::vector<const char*> lookAlikes;
    // NoPermission also makes the test expect the owner's name; with the other causes the owner
    // has to be empty.
    Cause access;
};

class PortFacts : public Inventory, public testing::WithParamInterface<FactsCase> {
protected:
    // The bench, and beside it a four-port FTDI adapter without a serial
    // number (two of its ports used), an Arduino on cdc_acm whose serial file
    // is empty, and a port whose node udev has not made.
    void SetUp() override
    {
        // The base set-up goes first, because it checks the tree that the lines below write into.
        Inventory::SetUp();
        buildBench(system);
        // A null serial leaves the attribute out, while the "" of device 5 makes an empty one. The
        // rows for both expect an empty usbSerial.
        system.addUsbDevice("4", "0403", "6011", nullptr);
        // Both ttys hang on USB device 4 and differ in the interface number, 0 and 1, which shows
        // again in the if00 and if01 of their links.
        system.addUsbTty("ttyUSB3", "4", 0, "ftdi_sio");
        system.addUsbTty("ttyUSB4", "4", 1, "ftdi_sio");
        system.addUsbDevice("5", "2341", "0043", "");
        system.addUsbTty("ttyACM0", "5", 0, "cdc_acm");
        system.addUsbDevice("6", "067b", "2303", "P1");
        system.addUsbTty("ttyUSB5", "6", 0, "pl2303");
        // ttyUSB5 is left out on purpose: sysfs knows it but it has no node, so its row expects
        // NoSuchDevice together with a driver and USB identity.
        for (const char* name : {"ttyUSB3", "ttyUSB4", "ttyACM0"})
            system.addNode(name);
        system.addUdevLink("by-id", "usb-FTDI_Quad_RS232-HS-if00-port0", "ttyUSB3");
        system.addUdevLink("by-id", "usb-FTDI_Quad_RS232-HS-if01-port0", "ttyUSB4");
        system.addUdevLink("by-path", "pci-0000:00:14.0-usb-0:4:1.0-port0", "ttyUSB3");
        system.addUdevLink("by-path", "pci-0000:00:14.0-usb-0:4:1.1-port0", "ttyUSB4");
        system.addUdevLink("by-id", "usb-Arduino_Uno-if00", "ttyACM0");
    }
};

TEST_P(PortFacts, AreWhatSysfsAndUdevTell)
{
    const FactsCase& want = GetParam();
    const std::vector<SerialPortFacts> ports = facts();
    // The list is kept in a variable because port points into it. The null check has to be fatal,
    // as the lines after it dereference the pointer.
    const SerialPortFacts* port = find(ports, want.tty);
    ASSERT_NE(port, nullptr) << want.tty;

    EXPECT_EQ(port->byId, link("by-id", want.byId));
    EXPECT_EQ(port->byPath, link("by-path", want.byPath));
    EXPECT_EQ(port->driver, want.driver);
    EXPECT_EQ(port->usbVendor, want.vendor);
    EXPECT_EQ(port->usbProduct, want.product);
    EXPECT_EQ(port->usbSerial, want.serial);
    std::vector<std::string> lookAlikes;
    for (const char* name : want.lookAlikes)
        lookAlikes.push_back(system.path(std::string("dev/") + name));
    EXPECT_EQ(port->lookAlikes, lookAlikes);
    EXPECT_EQ(port->access.cause, want.access);
    // The nodes of the made-up tree belong to the user who runs the test, so that is the owner a
    // refusal has to name.
    EXPECT_EQ(port->access.owner, want.access == Cause::NoPermission ? myName() : "");
    EXPECT_EQ(port->use.cause, Cause::None);
}

// ttyUSB0 and ttyUSB1 are separate adapters with the same 1a86:7523 and no serial number, so each
// lists the other, and one by-id name serves for both. ttyUSB3 and ttyUSB4 also share their
// identity and lack a serial, but they sit on one USB device, so ttyUSB4 expects no look-alikes.
INSTANTIATE_TEST_SUITE_P(
    Bench, PortFacts,
    testing::Values(
        FactsCase{"alike_adapter_without_the_by_id_link",
                  "ttyUSB0",
                  "",
                  "pci-0000:00:14.0-usb-0:1:1.0-port0",
                  "ch341-uart",
                  "1a86",
                  "7523",
                  "",
                  {"ttyUSB1"},
                  Cause::None},
        FactsCase{"alike_adapter_with_the_by_id_link",
                  "ttyUSB1",
                  "usb-1a86_USB_Serial-if00-port0",
                  "pci-0000:00:14.0-usb-0:2:1.0-port0",
                  "ch341-uart",
                  "1a86",
                  "7523",
                  "",
                  {"ttyUSB0"},
                  Cause::None},
        FactsCase{"adapter_with_a_serial_number",
                  "ttyUSB2",
                  "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
                  "pci-0000:00:14.0-usb-0:3:1.0-port0",
                  "ftdi_sio",
                  "0403",
                  "6001",
                  "A10K1234",
                  {},
                  Cause::None},
        FactsCase{"ports_of_one_multi_port_adapter_are_not_look_alikes",
                  "ttyUSB4",
                  "usb-FTDI_Quad_RS232-HS-if01-port0",
                  "pci-0000:00:14.0-usb-0:4:1.1-port0",
                  "ftdi_sio",
                  "0403",
                  "6011",
                  "",
                  {},
                  Cause::None},
        FactsCase{"acm_device_driven_on_its_interface_with_an_empty_serial",
                  "ttyACM0",
                  "usb-Arduino_Uno-if00",
                  "",
                  "cdc_acm",
                  "2341",
                  "0043",
                  "",
                  {},
                  Cause::None},
        FactsCase{
            "uart_behind_the_serial_cores_own_devices", "ttyS0", "", "", "serial", "", "", "", {}, Cause::NoPermission},
        FactsCase{"node_not_made", "ttyUSB5", "", "", "pl2303", "067b", "2303", "P1", {}, Cause::NoSuchDevice}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The listing ----------------------------------------------------------------------

TEST_F(Inventory, ListsEveryPortOnceInNaturalOrder)
{
    buildBench(system);
    // Compared as plain text, "ttyUSB10" would come before "ttyUSB2"; natural order compares the
    // numbers and puts it last. Several of these ports also have udev links, which must not list
    // them a second time.
    system.addUsbDevice("10", "0403", "6001", "B1");
    system.addUsbTty("ttyUSB10", "10", 0, "ftdi_sio");
    system.addNode("ttyUSB10");

    std::vector<std::string> devices;
    for (const SerialPortFacts& port : facts())
        devices.push_back(port.device);

    EXPECT_EQ(devices, (std::vector<std::string>{system.path("dev/ttyS0"), system.path("dev/ttyUSB0"),
                                                 system.path("dev/ttyUSB1"), system.path("dev/ttyUSB2"),
                                                 system.path("dev/ttyUSB10")}));
}

TEST_F(Inventory, WithoutUdevsLinksThePortsAreStillListed)
{
    buildBench(system);
    // Takes by-id and by-path away together, leaving the nodes and sysfs. The four ports expected
    // are ttyS0 and ttyUSB0 to ttyUSB2.
    std::filesystem::remove_all(system.path("dev/serial"));

    const std::vector<SerialPortFacts> ports = facts();

    ASSERT_EQ(ports.size(), 4u);
    for (const SerialPortFacts& port : ports) {
        EXPECT_EQ(port.byId, "") << port.device;
        EXPECT_EQ(port.byPath, "") << port.device;
    }
}

TEST_F(Inventory, AnUnreadableTtyClassIsAnError)
{
    SystemRoots roots = system.roots();
    // A missing class directory has to throw, so that a caller can tell "the ports cannot be
    // listed" from an empty list.
    roots.ttyClassDir = system.path("sys/class/no-tty");
    EXPECT_THROW(serialPortFacts(roots), std::runtime_error);
}

// ---- Real terminals: holders and permissions ---------------------------------------

// A port whose node is a real pseudo-terminal, as a USB adapter's would be.
class TerminalPort : public Inventory {
protected:
    // Sets up sysfs and by-id as for one FTDI adapter, then makes its node lead to target. Call it
    // once per test and before the listing.
    void addTerminal(const std::string& target)
    {
        system.addUsbDevice("1", "0403", "6001", "T1");
        system.addUsbTty("ttyUSB0", "1", 0, "ftdi_sio");
        system.linkNode("ttyUSB0", target);
        system.addUdevLink("by-id", "usb-FTDI_FT232R_USB_UART_T1-if00-port0", "ttyUSB0");
    }

    SerialPortFacts only()
    {
        const std::vector<SerialPortFacts> ports = facts();
        // With no port or several, empty facts are returned, so ports[0] is not read from an empty
        // list. The result is a copy, because the list ends with this function.
        return ports.size() == 1 ? ports[0] : SerialPortFacts{};
    }
};

TEST_F(TerminalPort, ALockOnItNamesItsHolder)
{
    PtyPair pty;
    // Opened to everybody, because only() lists the port as an unprivileged user and access has to
    // come out as None.
    ASSERT_EQ(::chmod(pty.portPath().c_str(), 0666), 0);
    const int held = ::open(pty.portPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(held, -1);
    // The lock belongs to this open descriptor and lasts until the close at the end, so the
    // listing has to run in between. The holder it names is the test process itself.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    addTerminal(pty.portPath());

    const SerialPortFacts port = only();

    EXPECT_EQ(port.byId, link("by-id", "usb-FTDI_FT232R_USB_UART_T1-if00-port0"));
    EXPECT_EQ(port.access.cause, Cause::None);
    EXPECT_EQ(port.use.cause, Cause::Busy);
    EXPECT_EQ(port.use.holder, shownName(::getpid()));
    EXPECT_EQ(openFailureCause(port.use), "busy, held by " + shownName(::getpid()));
    ::close(held);
}

TEST_F(TerminalPort, WithoutALockEveryProcessThatHasItOpenIsNamed)
{
    SimProcess sim{{"--fixed"}};
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ASSERT_EQ(::chmod(sim.portPath().c_str(), 0666), 0);
    addTerminal(sim.portPath());

    // As its own user: another user's descriptors are hidden in /proc.
    const std::vector<SerialPortFacts> ports = serialPortFacts(system.roots());
    ASSERT_EQ(ports.size(), 1u);
    const SerialPortFacts& port = ports[0];

    EXPECT_EQ(port.use.cause, Cause::Busy);
    // Without a lock there is no single holder to name; the processes that have the terminal open
    // are given in users instead.
    EXPECT_EQ(port.use.holder, "");
    EXPECT_EQ(port.use.users, std::vector<std::string>{shownName(sim.pid())});
}

TEST_F(TerminalPort, ATerminalOnlyItsOwnerMayUseNamesTheOwner)
{
    PtyPair pty;
    // Read-only for its owner too, so that the owner running the test is
    // refused as well.
    ASSERT_EQ(::chmod(pty.portPath().c_str(), 0400), 0);
    addTerminal(pty.portPath());

    const SerialPortFacts port = only();

    EXPECT_EQ(port.access.cause, Cause::NoPermission);
    EXPECT_EQ(openFailureCause(port.access), "no permission: the device is for its owner, " + myName() + ", only");
}

} // namespace
