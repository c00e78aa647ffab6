/*
 * Turns option text into numbers that are checked against a range, or throws UsageError naming the
 * option. parseList splits at commas and dashes and hands each piece to parseNumber, so list items
 * take the same notations and limits as single numbers.
 */
#include "cli/options/option_numbers.h"

#include "cli/usage_error.h"

#include <charconv>

// Strips the sign, then the hex prefix, and reads the rest as an unsigned magnitude: "-0x10"
// becomes 16 in base 16, then -16.
long long parseNumber(const std::string& text, const std::string& what, long long min, long long max)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    const bool negative = begin != end && *begin == '-';
    if (negative)
        ++begin;
    int base = 10;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    } else if (end - begin > 1 && begin[0] == '$') {
        begin += 1;
        base = 16;
    }
    unsigned long long magnitude = 0;
    // Refuses an empty rest and a second sign, as in "--5" or "0x-1".
    const auto [stop, error] = begin == end || *begin == '+' || *begin == '-'
                                   ? std::from_chars_result{begin, std::errc::invalid_argument}
                                   : std::from_chars(begin, end, magnitude, base);
    // Digits followed by anything else, like "12ab", are not a number. One too large for the type
    // still ends at `end`, so it goes on to the range message.
    if (error == std::errc::invalid_argument || stop != end)
        throw UsageError(what + ": '" + text + "' is not a number");
    // The magnitude is compared while unsigned, so the conversion below cannot overflow. With a
    // min of 0 every leading minus is refused, even "-0".
    const auto limit = static_cast<unsigned long long>(negative ? -min : max);
    const bool fits = error != std::errc::result_out_of_range && magnitude <= limit && (!negative || min < 0);
    const long long value =
        fits ? (negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude)) : 0;
    if (!fits || value < min || value > max)
        throw UsageError(what + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return value;
}

std::vector<long long> parseList(const std::string& text, const std::string& what, long long min, long long max)
{
    std::vector<long long> values;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (item.empty())
            throw UsageError(what + ": '" + text + "' has an empty item");
        // The search starts at 1 so that a leading minus stays a sign: "-5--1" splits into -5 and
        // -1.
        const std::size_t dash = item.find('-', 1);
        if (dash == std::string::npos) {
            values.push_back(parseNumber(item, what, min, max));
        } else {
            const long long low = parseNumber(item.substr(0, dash), what, min, max);
            const long long high = parseNumber(item.substr(dash + 1), what, min, max);
            // Equal ends are fine and give one value. Duplicates are kept: "1-3,2" gives 1, 2, 3,
            // 2.
            if (high < low)
                throw UsageError(what + ": '" + item + "' is a range that goes down");
            for (long long value = low; value <= high; ++value)
                values.push_back(value);
        }
        if (comma == std::string::npos)
            return values;
        from = comma + 1;
    }
}
