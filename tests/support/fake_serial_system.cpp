#include "tests/support/fake_serial_system.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const std::string kUsbRoot = "sys/devices/pci0000:00/0000:00:14.0/usb1";

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

} // namespace

FakeSerialSystem::FakeSerialSystem()
{
    makeFolder("sys/class/tty");
    makeFolder("dev/serial");
}

SystemRoots FakeSerialSystem::roots() const
{
    SystemRoots roots;
    roots.ttyClassDir = path("sys/class/tty");
    roots.devDir = path("dev");
    roots.serialLinksDir = path("dev/serial");
    return roots;
}

void FakeSerialSystem::makeFolder(const std::string& relative)
{
    fs::create_directories(path(relative));
    // Open to every user whatever the umask, as sysfs and /dev are.
    for (fs::path folder = relative; !folder.empty(); folder = folder.parent_path())
        ::chmod(path(folder.string()).c_str(), 0755);
}

void FakeSerialSystem::bindDriver(const std::string& deviceFolder, const std::string& bus, const std::string& driver)
{
    const std::string driverFolder = "sys/bus/" + bus + "/drivers/" + driver;
    makeFolder(driverFolder);
    fs::create_directory_symlink(path(driverFolder), path(deviceFolder + "/driver"));
    fs::create_directory_symlink(path("sys/bus/" + bus), path(deviceFolder + "/subsystem"));
}

void FakeSerialSystem::addTty(const std::string& name, const std::string& deviceFolder)
{
    makeFolder("sys/class/tty/" + name);
    fs::create_directory_symlink(path(deviceFolder), path("sys/class/tty/" + name + "/device"));
}

void FakeSerialSystem::addUsbDevice(const std::string& hubPort, const std::string& vendor, const std::string& product,
                                    const char* serial)
{
    const std::string device = kUsbRoot + "/1-" + hubPort;
    makeFolder(device);
    writeFile(path(device + "/idVendor"), vendor + "\n");
    writeFile(path(device + "/idProduct"), product + "\n");
    if (serial != nullptr)
        writeFile(path(device + "/serial"), std::string(serial) + "\n");
}

void FakeSerialSystem::setLatencyTimer(const std::string& name, int milliseconds)
{
    writeFile(path("sys/class/tty/" + name + "/device/latency_timer"), std::to_string(milliseconds) + "\n");
}

void FakeSerialSystem::addUsbTty(const std::string& name, const std::string& hubPort, int interface,
                                 const std::string& driver)
{
    const std::string interfaceFolder =
        kUsbRoot + "/1-" + hubPort + "/1-" + hubPort + ":1." + std::to_string(interface);
    makeFolder(interfaceFolder);
    if (driver == "cdc_acm") {
        bindDriver(interfaceFolder, "usb", driver);
        addTty(name, interfaceFolder);
        return;
    }
    const std::string portFolder = interfaceFolder + "/" + name;
    makeFolder(portFolder);
    bindDriver(portFolder, "usb-serial", driver);
    addTty(name, portFolder);
}

void FakeSerialSystem::addUart(const std::string& name, int type)
{
    const std::string pnp = "sys/devices/pnp0/00:0" + name.substr(name.size() - 1);
    const std::string controller = pnp + "/" + pnp.substr(pnp.rfind('/') + 1) + ":0";
    const std::string port = controller + "/" + controller.substr(controller.rfind('/') + 1) + ".0";
    makeFolder(port);
    bindDriver(pnp, "pnp", "serial");
    bindDriver(controller, "serial-base", "ctrl");
    bindDriver(port, "serial-base", "port");
    addTty(name, port);
    writeFile(path("sys/class/tty/" + name + "/type"), std::to_string(type) + "\n");
}

void FakeSerialSystem::addConsole(const std::string& name)
{
    makeFolder("sys/class/tty/" + name);
}

void FakeSerialSystem::addNode(const std::string& name, mode_t mode)
{
    writeFile(path("dev/" + name), "");
    ::chmod(path("dev/" + name).c_str(), mode);
}

void FakeSerialSystem::linkNode(const std::string& name, const std::string& target)
{
    fs::create_symlink(target, path("dev/" + name));
}

void FakeSerialSystem::addUdevLink(const std::string& kind, const std::string& link, const std::string& name)
{
    makeFolder("dev/serial/" + kind);
    fs::create_symlink("../../" + name, path("dev/serial/" + kind + "/" + link));
}

void buildBench(FakeSerialSystem& system)
{
    system.addUsbDevice("1", "1a86", "7523", nullptr);
    system.addUsbTty("ttyUSB0", "1", 0, "ch341-uart");
    system.addUsbDevice("2", "1a86", "7523", nullptr);
    system.addUsbTty("ttyUSB1", "2", 0, "ch341-uart");
    system.addUsbDevice("3", "0403", "6001", "A10K1234");
    system.addUsbTty("ttyUSB2", "3", 0, "ftdi_sio");
    system.addUart("ttyS0", 4);
    system.addUart("ttyS1", 0);
    system.addConsole("tty1");
    for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyS1", "tty1"})
        system.addNode(name);
    system.addNode("ttyS0", 0400);
    // udev names both CH340s alike; the link is the last one's.
    system.addUdevLink("by-id", "usb-1a86_USB_Serial-if00-port0", "ttyUSB1");
    system.addUdevLink("by-id", "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "ttyUSB2");
    system.addUdevLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
    system.addUdevLink("by-path", "pci-0000:00:14.0-usbv2-0:1:1.0-port0", "ttyUSB0");
    system.addUdevLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");
    system.addUdevLink("by-path", "pci-0000:00:14.0-usbv2-0:2:1.0-port0", "ttyUSB1");
    system.addUdevLink("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB2");
}
