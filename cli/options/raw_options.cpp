#include "cli/options/command_parsers.h"

#include "modbus/hex_digits.h"

namespace {

// A frame is at most 256 bytes, two of them the CRC.
constexpr std::uint32_t kMaxRawBytes = 254;

std::vector<std::uint8_t> parseRawBytes(const std::string& text)
{
    std::size_t runStart = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        const bool separator = c == ' ' || c == ',' || c == ':' || c == '-';
        if (!separator && hexDigitValue(c) < 0)
            throw UsageError(std::string("raw: '") + c + "' is not a hex digit");
        if (!separator)
            continue;
        // The scanner would take a lone digit as a byte of its own, so "010"
        // would go out as 01 00: not what anybody typing it meant.
        if ((i - runStart) % 2 != 0)
            throw UsageError("raw: '" + text.substr(runStart, i - runStart) +
                             "' is an odd number of hex digits (each byte is two)");
        runStart = i + 1;
    }
    std::vector<std::uint8_t> bytes(kMaxRawBytes);
    const long count = hexTextToBytes(text, bytes.data(), kMaxRawBytes);
    if (count < 0)
        throw UsageError("raw: more than " + std::to_string(kMaxRawBytes) + " bytes");
    if (count < 2)
        throw UsageError("raw: needs at least an address and a function code, e.g. '01 03 00 00 00 05'");
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

} // namespace

void parseRawOptions(const GivenCommandLine& given, CliOptions& options)
{
    expectArguments(given, 1, SIZE_MAX, "HEX, the bytes to send");
    std::string text;
    for (const std::string& part : given.arguments)
        text += part + ' ';
    options.rawBytes = parseRawBytes(text);
}
