// Reads arbitrary text as an emissivity sent through the broker and compares
// the outcome with the entries' number rule and the emissivity range.

#include "entry/number_rule.h"
#include "exchange/sensor_registers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "emissivity command: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::int32_t> number;
    try {
        number = parseEntryInteger(text);
    } catch (const ConversionError&) {
    }
    const bool settable = number && *number >= kLowestEmissivity && *number <= kHighestEmissivity;
    const EmissivityCommandValue command = emissivityCommandValue(text);
    require(command.refusal.empty() == settable, "taken or refused against the rule and the range");
    if (settable)
        require(command.value == *number, "a value other than the number sent");
    return 0;
}
