// Reads arbitrary text as a config file: every line it takes is an option
// with its dashes and its origin, and every other outcome is a usage error.

#include "cli/cli_options.h"
#include "cli/config_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "config file: %s\n", what);
        std::abort();
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        for (const ConfigLine& line : configLines(text, "fuzz.conf")) {
            require(line.name.compare(0, 2, "--") == 0, "a name without its dashes");
            require(line.name.size() == 2 || line.name[2] != '-', "a line with its own dashes taken");
            for (const char c : line.name)
                require(!isBlank(c) && c != '=' && c != '\n', "a name holding a separator");
            require(line.origin.compare(0, 15, "fuzz.conf line ") == 0, "an origin without its line");
            if (line.value) {
                require(line.value->find('\n') == std::string::npos, "a value running into the next line");
                require(line.value->empty() || !isBlank(line.value->back()), "a value with blanks after it");
            }
        }
    } catch (const UsageError&) {
    }
    return 0;
}
