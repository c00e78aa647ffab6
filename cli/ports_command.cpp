// ports: every serial port of the system, one a line, for people and for
// grep and awk. The fields, in this order, each a word (blanks and control
// characters shown as '_', an empty field as '-'), padded to line up:
//   DEVICE BY-ID BY-PATH DRIVER VENDOR:PRODUCT SERIAL ACCESS STATE
// ACCESS is ok, denied, missing (no device node) or error; STATE is free,
// busy or '-' (no node). Notes follow in words: why the port is denied and
// who may use it, who has it, which alike adapters by-id cannot tell apart,
// and a USB adapter's latency timer where its driver shows it.

#include "cli/commands.h"
#include "serial/control_characters.h"
#include "serial/port_inventory.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kFields = 8;
using PortLine = std::array<std::string, kFields>;

// One word, whatever the sysfs attribute or link name held: a USB descriptor
// string is the device's to choose.
std::string field(const std::string& text)
{
    if (text.empty())
        return "-";
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t control = controlCharacterAt(text, i);
        word += control != 0 || text[i] == ' ' ? '_' : text[i];
        if (control != 0)
            i += control - 1;
    }
    return word;
}

const char* accessWord(const OpenFailure& access)
{
    switch (access.cause) {
    case OpenFailure::Cause::None:
        return "ok";
    case OpenFailure::Cause::NoPermission:
        return "denied";
    case OpenFailure::Cause::NoSuchDevice:
        return "missing";
    default:
        return "error";
    }
}

std::string notesOf(const SerialPortFacts& port)
{
    std::vector<std::string> notes;
    if (port.access.cause != OpenFailure::Cause::None)
        notes.push_back(openFailureCause(port.access));
    if (port.use.cause != OpenFailure::Cause::None)
        notes.push_back(openFailureCause(port.use));
    if (!port.lookAlikes.empty()) {
        std::string others;
        for (const std::string& device : port.lookAlikes)
            others += (others.empty() ? "" : ", ") + device;
        notes.push_back("by-id cannot tell it from " + others + " (the same " + port.usbVendor + ":" + port.usbProduct +
                        ", no serial number): use by-path");
    }
    if (port.latencyTimer)
        notes.push_back(latencyTimerNote(*port.latencyTimer));
    std::string text;
    for (const std::string& note : notes)
        text += (text.empty() ? "" : "; ") + note;
    return text;
}

PortLine lineOf(const SerialPortFacts& port)
{
    const bool present = port.access.cause != OpenFailure::Cause::NoSuchDevice;
    const std::string usb = port.usbVendor.empty() ? "" : port.usbVendor + ":" + port.usbProduct;
    const char* state = !present ? "" : port.use.cause == OpenFailure::Cause::Busy ? "busy" : "free";
    return {field(port.device), field(port.byId),      field(port.byPath),      field(port.driver),
            field(usb),         field(port.usbSerial), accessWord(port.access), field(state)};
}

} // namespace

int runPorts(const SystemRoots& roots, std::FILE* out, std::FILE* err)
{
    std::vector<SerialPortFacts> ports;
    try {
        ports = serialPortFacts(roots);
    } catch (const std::exception& error) {
        std::fprintf(err, "thermo-rtu-cli: %s\n", error.what());
        return kExitDeviceError;
    }
    if (ports.empty()) {
        std::fputs("thermo-rtu-cli: no serial ports\n", err);
        return kExitDone;
    }
    std::vector<PortLine> lines;
    std::array<std::size_t, kFields> widths{};
    for (const SerialPortFacts& port : ports) {
        lines.push_back(lineOf(port));
        for (std::size_t i = 0; i < kFields; ++i)
            widths[i] = std::max(widths[i], lines.back()[i].size());
    }
    for (std::size_t row = 0; row < lines.size(); ++row) {
        std::string text;
        for (std::size_t i = 0; i < kFields; ++i)
            text += lines[row][i] + std::string(widths[i] - lines[row][i].size() + 2, ' ');
        text += notesOf(ports[row]);
        text.erase(text.find_last_not_of(' ') + 1);
        std::fprintf(out, "%s\n", text.c_str());
    }
    return kExitDone;
}
