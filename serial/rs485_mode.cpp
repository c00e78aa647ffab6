#include "serial/rs485_mode.h"

#include "entry/number_rule.h"
#include "serial/open_failure.h"
#include "serial/port.h"

namespace {

// One delay of the two; none with `error` set.
std::optional<std::int32_t> delayNamed(const std::string& text, std::string& error)
{
    std::int32_t delay = 0;
    try {
        delay = parseEntryInteger(text);
    } catch (const ConversionError&) {
        error = "'" + text + "' is not a number";
        return std::nullopt;
    }
    if (delay < 0 || delay > kLongestRs485Delay) {
        error = text + " is out of range (0 to " + std::to_string(kLongestRs485Delay) + ")";
        return std::nullopt;
    }
    return delay;
}

} // namespace

std::optional<Rs485Mode> parseRs485Delays(const std::string& text, std::string& error)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        error = "'" + text + "' is not BEFORE,AFTER in milliseconds";
        return std::nullopt;
    }
    const auto before = delayNamed(text.substr(0, comma), error);
    if (!before)
        return std::nullopt;
    const auto after = delayNamed(text.substr(comma + 1), error);
    if (!after)
        return std::nullopt;
    return Rs485Mode{std::chrono::milliseconds(*before), std::chrono::milliseconds(*after)};
}

std::string rs485ModeText(const Rs485Mode& mode)
{
    return "RS-485 mode (RTS on send, off after; delays " + std::to_string(mode.delayBeforeSend.count()) +
           " ms before, " + std::to_string(mode.delayAfterSend.count()) + " ms after send)";
}

bool setRs485Mode(Port& port, const std::string& path, const Rs485Mode& mode, OpenFailure& failure)
{
    failure = OpenFailure{};
    failure.path = path;
    failure.rs485Asked = mode;
    if (const int refusal = port.setRs485(mode); refusal != 0) {
        failure.cause = OpenFailure::Cause::Rs485Refused;
        failure.error = refusal;
        return false;
    }
    if (port.rs485InEffect() != mode) {
        port.setRs485(std::nullopt);
        failure.cause = OpenFailure::Cause::Rs485Refused;
        return false;
    }
    failure = OpenFailure{};
    return true;
}
