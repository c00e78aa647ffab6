#include "cli/config_file.h"

#include "cli/usage_error.h"
#include "serial/posix_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

std::string fileText(const std::string& path, const std::string& option)
{
    const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    std::string text;
    char chunk[4096];
    ssize_t got = fd < 0 ? -1 : 0;
    while (fd >= 0 && (got = retryOnInterrupt([&] { return ::read(fd, chunk, sizeof chunk); })) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (got < 0)
        throw UsageError(option + ": " + path + ": " + std::strerror(error));
    return text;
}

namespace {

// The line without its comment and the blanks around what is left.
std::string meaningful(const std::string& line)
{
    std::size_t end = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) {
            end = i;
            break;
        }
    }
    std::size_t begin = 0;
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return line.substr(begin, end - begin);
}

} // namespace

std::vector<ConfigLine> readConfigFile(const std::string& path)
{
    return configLines(fileText(path, "--config"), path);
}

std::vector<ConfigLine> configLines(const std::string& text, const std::string& path)
{
    std::vector<ConfigLine> options;
    // Some editors put a byte order mark in front of UTF-8 text; it is no
    // part of the first option's name.
    const std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::size_t from = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    for (int number = 1; from < text.size(); ++number) {
        const std::size_t lineEnd = std::min(text.find('\n', from), text.size());
        const std::string line = meaningful(text.substr(from, lineEnd - from));
        from = lineEnd + 1;
        if (line.empty())
            continue;
        const std::string origin = path + " line " + std::to_string(number);
        std::size_t nameEnd = 0;
        while (nameEnd < line.size() && !isBlank(line[nameEnd]) && line[nameEnd] != '=')
            ++nameEnd;
        if (line[0] == '-')
            throw UsageError(origin + ": '" + line.substr(0, nameEnd) + "': options go without their dashes here");
        std::size_t valueStart = nameEnd;
        while (valueStart < line.size() && isBlank(line[valueStart]))
            ++valueStart;
        if (valueStart < line.size() && line[valueStart] == '=') {
            ++valueStart;
            while (valueStart < line.size() && isBlank(line[valueStart]))
                ++valueStart;
        }
        ConfigLine option{"--" + line.substr(0, nameEnd), std::nullopt, origin};
        if (nameEnd < line.size())
            option.value = line.substr(valueStart);
        options.push_back(std::move(option));
    }
    return options;
}
