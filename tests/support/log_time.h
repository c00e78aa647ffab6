#pragma once

#include <string>

// The time of a line of thermo-rtu-cli's logs, "2026-12-17T12:04:12.309+01:00",
// in milliseconds, for differences between lines: the lines of one log share
// their offset, so it is left out. 0 for a text that is not such a time.
long long logTimeMilliseconds(const std::string& time);
