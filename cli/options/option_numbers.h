#pragma once

#include <string>
#include <vector>

// The limits more than one command's options keep.
constexpr long long kMaxAddress = 247;
constexpr long long kLongestSpan = 86400000; // a day, in milliseconds

// Decimal, or hex after 0x or $; a leading minus for either. `what` names
// the option in messages. Throws UsageError.
long long parseNumber(const std::string& text, const std::string& what, long long min, long long max);

// "1-10,17": numbers and ranges, in the order given. Throws UsageError.
std::vector<long long> parseList(const std::string& text, const std::string& what, long long min, long long max);
