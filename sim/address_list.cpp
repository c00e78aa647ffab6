#include "sim/address_list.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 247;

std::optional<std::uint8_t> parseAddress(std::string_view text)
{
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.starts_with("$")) {
        base = 16;
        digits.remove_prefix(1);
    }
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [next, status] = std::from_chars(digits.data(), end, value, base);
    if (digits.empty() || status != std::errc() || next != end || value < kFirstAddress || value > kLastAddress)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

} // namespace

std::optional<std::vector<std::uint8_t>> parseAddressList(std::string_view text, std::string& error)
{
    std::vector<std::uint8_t> addresses;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (item.empty()) {
            error = "an empty item in the address list";
            return std::nullopt;
        }
        const std::size_t dash = item.find('-');
        const auto low = parseAddress(item.substr(0, dash));
        const auto high = dash == std::string_view::npos ? low : parseAddress(item.substr(dash + 1));
        if (!low || !high) {
            error = "'" + std::string(item) + "' is not a device address (1 to 247) or a range of them";
            return std::nullopt;
        }
        if (*high < *low) {
            error = "'" + std::string(item) + "' is a range that goes down";
            return std::nullopt;
        }
        for (int address = *low; address <= *high; ++address) {
            if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
                error = "address " + std::to_string(address) + " is given twice";
                return std::nullopt;
            }
            addresses.push_back(static_cast<std::uint8_t>(address));
        }
        if (comma == std::string_view::npos)
            return addresses;
        text.remove_prefix(comma + 1);
    }
}
