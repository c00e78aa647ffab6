/*
 * Reads a repeat count from the environment, treating an empty variable like an unset one.
 */
#include "repetitions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

int repetitions(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    int count = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, count);
    // Catches overflow, trailing text as in "50x", and counts below one; the failure is non-fatal.
    if (error != std::errc() || stop != end || count <= 0) {
        ADD_FAILURE() << name << "=" << text << " is not a positive count";
        return fallback;
    }
    return count;
}
