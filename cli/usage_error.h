#pragma once

#include <stdexcept>

// A command line that cannot be run; what() names the option or argument.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
