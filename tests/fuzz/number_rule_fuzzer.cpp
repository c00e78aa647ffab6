// Reads arbitrary text by the entries' number rule and compares the outcome
// with std::from_chars applied to the text's parts.

#include "entry/number_rule.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "number rule: %s\n", what);
        std::abort();
    }
}

bool takePrefix(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// Leading blanks, a sign, a hex mark, then nothing but digits of the base,
// at least one, within the signed 32-bit range.
std::optional<std::int32_t> modelValue(std::string_view text)
{
    const std::size_t firstNonBlank = text.find_first_not_of(' ');
    if (firstNonBlank == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(firstNonBlank);
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (takePrefix(text, "$") || takePrefix(text, "x") || takePrefix(text, "X") || takePrefix(text, "0x") ||
        takePrefix(text, "0X")) {
        base = 16;
    }
    // An unsigned from_chars takes no sign, blank or prefix of its own, so
    // only digits can make up the whole of what is left.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> expected = modelValue(text);
    try {
        const std::int32_t value = parseEntryInteger(text);
        require(expected.has_value(), "accepted a text the model rejects");
        require(value == *expected, "value differs from the model");
    } catch (const ConversionError& error) {
        require(!expected.has_value(), "rejected a text the model accepts");
        // what() is a C string: for a text holding a NUL, both sides end there.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        require(std::string_view(error.what()) == std::string_view(message.c_str()), "message is not the rule's");
    }
    return 0;
}
