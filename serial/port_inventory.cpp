#include "serial/port_inventory.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Orders names by their text, with runs of digits compared as numbers.
bool naturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd])))
                ++iEnd;
            while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd])))
                ++jEnd;
            const std::string na = a.substr(i, iEnd - i);
            const std::string nb = b.substr(j, jEnd - j);
            const auto strip = [](const std::string& s) {
                const std::size_t first = s.find_first_not_of('0');
                return first == std::string::npos ? std::string("0") : s.substr(first);
            };
            const std::string sa = strip(na);
            const std::string sb = strip(nb);
            if (sa.size() != sb.size())
                return sa.size() < sb.size();
            if (sa != sb)
                return sa < sb;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

bool isUnusedUartSlot(const fs::path& ttyDir)
{
    std::ifstream typeFile(ttyDir / "type");
    int type = -1;
    return typeFile >> type && type == 0;
}

} // namespace

std::vector<std::string> serialPortDevices(const std::string& ttyClassDir, const std::string& devDir)
{
    std::error_code error;
    fs::directory_iterator entries(ttyClassDir, error);
    if (error)
        throw std::runtime_error("Cannot list serial ports in " + ttyClassDir + ": " + error.message());

    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) {
        std::error_code ignored;
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!fs::exists(entry.path() / "device", ignored) || isUnusedUartSlot(entry.path()))
            continue;
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<std::string> devices;
    for (const std::string& name : names)
        devices.push_back((fs::path(devDir) / name).string());
    return devices;
}
