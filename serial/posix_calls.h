#pragma once

#include <cerrno>

// Every system call of the POSIX port goes through here, so that a call
// interrupted by a signal is simply made again.
template <typename Call>
auto retryOnInterrupt(Call call)
{
    auto result = call();
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}
