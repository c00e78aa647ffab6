#pragma once

#include <cstdlib>
#include <cstring>

// "--name N" among the arguments, else `fallback`.
inline long numberOption(int argc, char** argv, const char* name, long fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::strtol(argv[i + 1], nullptr, 10);
    }
    return fallback;
}

// "--name" among the arguments.
inline bool flagOption(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}
