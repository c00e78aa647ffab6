#include "serial/port_inventory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Orders names by their text, with runs of digits compared as numbers.
bool naturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd])))
                ++iEnd;
            while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd])))
                ++jEnd;
            const std::string na = a.substr(i, iEnd - i);
            const std::string nb = b.substr(j, jEnd - j);
            const auto strip = [](const std::string& s) {
                const std::size_t first = s.find_first_not_of('0');
                return first == std::string::npos ? std::string("0") : s.substr(first);
            };
            const std::string sa = strip(na);
            const std::string sb = strip(nb);
            if (sa.size() != sb.size())
                return sa.size() < sb.size();
            if (sa != sb)
                return sa < sb;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

bool isUnusedUartSlot(const fs::path& ttyDir)
{
    std::ifstream typeFile(ttyDir / "type");
    int type = -1;
    return typeFile >> type && type == 0;
}

// A file's identity, whatever the links that lead to it.
using NodeIdentity = std::pair<dev_t, ino_t>;

// udev's links in one folder of /dev/serial, by the node each leads to;
// none when the folder is not there (no USB serial adapter, or no udev).
std::multimap<NodeIdentity, std::string> linksIn(const fs::path& folder)
{
    std::multimap<NodeIdentity, std::string> links;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        struct stat target {};
        if (::stat(entry->path().c_str(), &target) == 0)
            links.emplace(NodeIdentity{target.st_dev, target.st_ino}, entry->path().string());
    }
    return links;
}

std::string shortestLinkTo(const std::multimap<NodeIdentity, std::string>& links, const NodeIdentity& node)
{
    std::string shortest;
    const auto [first, last] = links.equal_range(node);
    for (auto link = first; link != last; ++link) {
        const std::string& path = link->second;
        if (shortest.empty() || path.size() < shortest.size() || (path.size() == shortest.size() && path < shortest))
            shortest = path;
    }
    return shortest;
}

// A sysfs attribute's first line; empty when it is not there.
std::string attribute(const fs::path& file)
{
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    const std::size_t end = line.find_last_not_of(" \t\r");
    return end == std::string::npos ? std::string() : line.substr(0, end + 1);
}

std::string linkName(const fs::path& link)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

// The driver of the hardware behind a tty's device. Since Linux 6.5 the
// serial core puts a port and a controller device of its own (bus
// serial-base, drivers "port" and "ctrl") between a UART and its tty; they
// say nothing of the hardware, so they are passed over.
std::string hardwareDriver(fs::path device)
{
    while (device.has_relative_path() && linkName(device / "subsystem") == "serial-base")
        device = device.parent_path();
    return linkName(device / "driver");
}

// The USB device above a tty's device, if any: the first folder on the way
// up that has a vendor id (the interface and the usb-serial port below it
// have none).
void addUsbDevice(fs::path device, SerialPortFacts& port)
{
    for (; device.has_relative_path(); device = device.parent_path()) {
        std::error_code error;
        if (!fs::exists(device / "idVendor", error))
            continue;
        port.usbVendor = attribute(device / "idVendor");
        port.usbProduct = attribute(device / "idProduct");
        port.usbSerial = attribute(device / "serial");
        port.usbDevice = device.string();
        return;
    }
}

// What the device node tells: its udev links, whether this user may open it,
// who has it.
void addNodeFacts(SerialPortFacts& port, const std::multimap<NodeIdentity, std::string>& byId,
                  const std::multimap<NodeIdentity, std::string>& byPath, const std::string& procDir)
{
    port.access.path = port.device;
    port.use.path = port.device;
    struct stat node {};
    if (::stat(port.device.c_str(), &node) != 0) {
        port.access = openFailureFor(port.device, errno);
        return;
    }
    const NodeIdentity identity{node.st_dev, node.st_ino};
    port.byId = shortestLinkTo(byId, identity);
    port.byPath = shortestLinkTo(byPath, identity);
    // As an open would be checked: by the effective (file-system) ids.
    if (::faccessat(AT_FDCWD, port.device.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
        port.access = openFailureFor(port.device, errno);
    if (!S_ISCHR(node.st_mode))
        return;
    whoHas(node, port.use, procDir);
    if (!port.use.holder.empty() || !port.use.users.empty())
        port.use.cause = OpenFailure::Cause::Busy;
}

std::optional<int> latencyTimerIn(const fs::path& device)
{
    const std::string text = attribute(device / "latency_timer");
    int milliseconds = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (text.empty() || status != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return milliseconds;
}

void addLookAlikes(std::vector<SerialPortFacts>& ports)
{
    const auto anonymous = [](const SerialPortFacts& port) {
        return !port.usbVendor.empty() && port.usbSerial.empty();
    };
    for (SerialPortFacts& port : ports) {
        if (!anonymous(port))
            continue;
        for (const SerialPortFacts& other : ports) {
            if (anonymous(other) && other.usbDevice != port.usbDevice && other.usbVendor == port.usbVendor &&
                other.usbProduct == port.usbProduct)
                port.lookAlikes.push_back(other.device);
        }
    }
}

} // namespace

std::vector<std::string> serialPortDevices(const std::string& ttyClassDir, const std::string& devDir)
{
    std::error_code error;
    fs::directory_iterator entries(ttyClassDir, error);
    if (error)
        throw std::runtime_error("Cannot list serial ports in " + ttyClassDir + ": " + error.message());

    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) {
        std::error_code ignored;
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(entry.path() / "device", ignored) || isUnusedUartSlot(entry.path()))
            continue;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<std::string> devices;
    for (const std::string& name : names)
        devices.push_back((fs::path(devDir) / name).string());
    return devices;
}

std::vector<SerialPortFacts> serialPortFacts(const SystemRoots& roots)
{
    const std::multimap<NodeIdentity, std::string> byId = linksIn(fs::path(roots.serialLinksDir) / "by-id");
    const std::multimap<NodeIdentity, std::string> byPath = linksIn(fs::path(roots.serialLinksDir) / "by-path");
    std::vector<SerialPortFacts> ports;
    for (const std::string& device : serialPortDevices(roots.ttyClassDir, roots.devDir)) {
        SerialPortFacts port;
        port.device = device;
        std::error_code error;
        const fs::path hardware =
            fs::canonical(fs::path(roots.ttyClassDir) / fs::path(device).filename() / "device", error);
        if (!error) {
            port.driver = hardwareDriver(hardware);
            addUsbDevice(hardware, port);
            port.latencyTimer = latencyTimerIn(hardware);
        }
        addNodeFacts(port, byId, byPath, roots.procDir);
        ports.push_back(std::move(port));
    }
    addLookAlikes(ports);
    return ports;
}

std::optional<int> latencyTimer(const std::string& device, const std::string& ttyClassDir)
{
    std::error_code error;
    fs::path node = fs::canonical(device, error);
    if (error)
        node = device;
    return latencyTimerIn(fs::path(ttyClassDir) / node.filename() / "device");
}

std::string latencyTimerNote(int milliseconds)
{
    std::string note = "latency timer " + std::to_string(milliseconds) + " ms";
    if (milliseconds > kSlowestFitLatencyTimer)
        note += ": at most ~" + std::to_string(1000 / milliseconds) + " round trips a second; 1 ms suits Modbus";
    return note;
}
