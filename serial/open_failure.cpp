#include "serial/open_failure.h"

#include "serial/control_characters.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

bool isNumber(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}

// A process's name as it set it itself, without its control characters.
std::string processName(const std::string& procDir, const std::string& pid)
{
    std::ifstream comm(procDir + '/' + pid + "/comm");
    const std::string raw((std::istreambuf_iterator<char>(comm)), std::istreambuf_iterator<char>());
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (const std::size_t control = controlCharacterAt(raw, i))
            i += control - 1;
        else
            name += raw[i];
    }
    return (name.empty() ? std::string("?") : name) + " (pid " + pid + ")";
}

// The process holding a lock on the device's node, from the kernel's lock
// table, whose lines read "1: FLOCK  ADVISORY  WRITE 1234 00:1a:3 0 EOF" (the
// pid, then the node's file system as major:minor in hex and its inode); a
// process waiting for the lock has "->" before the lock's kind. Empty when
// no lock shows, or only one of a process in another pid namespace.
std::string lockHolderOf(const struct stat& node, const std::string& procDir)
{
    std::ifstream locks(procDir + "/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind;
        if (kind == "->")
            continue;
        fields >> mode >> access >> pid >> file;
        const std::size_t first = file.find(':');
        const std::size_t second = file.find(':', first + 1);
        if (!isNumber(pid.c_str()) || pid == "0" || second == std::string::npos)
            continue;
        const unsigned long fileMajor = std::strtoul(file.substr(0, first).c_str(), nullptr, 16);
        const unsigned long fileMinor = std::strtoul(file.substr(first + 1, second - first - 1).c_str(), nullptr, 16);
        const unsigned long long inode = std::strtoull(file.substr(second + 1).c_str(), nullptr, 10);
        if (fileMajor == major(node.st_dev) && fileMinor == minor(node.st_dev) && inode == node.st_ino)
            return processName(procDir, pid);
    }
    return {};
}

// Every process with a descriptor on the device, holder or not (a simulated
// sensor keeps its own side open). Other users' processes are hidden from a
// normal user.
std::vector<std::string> usersOf(const struct stat& device, const std::string& procDir)
{
    std::vector<std::string> users;
    DIR* processes = ::opendir(procDir.c_str());
    if (!processes)
        return users;
    while (const dirent* process = ::readdir(processes)) {
        if (!isNumber(process->d_name))
            continue;
        const std::string fdFolder = procDir + '/' + process->d_name + "/fd";
        DIR* descriptors = ::opendir(fdFolder.c_str());
        if (!descriptors)
            continue;
        while (const dirent* descriptor = ::readdir(descriptors)) {
            struct stat target{};
            const std::string link = fdFolder + '/' + descriptor->d_name;
            if (!isNumber(descriptor->d_name) || ::stat(link.c_str(), &target) != 0)
                continue;
            if (S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
                users.push_back(processName(procDir, process->d_name));
                break;
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return users;
}

void explainBusy(const std::string& path, OpenFailure& failure)
{
    struct stat device{};
    if (::stat(path.c_str(), &device) == 0 && S_ISCHR(device.st_mode))
        whoHas(device, failure);
}

const char* parityText(Parity parity)
{
    return parityWord(parity, "no parity", "even parity", "odd parity");
}

} // namespace

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

void whoMayUse(const struct stat& node, OpenFailure& failure)
{
    const auto mayUse = [&](mode_t read, mode_t write) { return (node.st_mode & (read | write)) == (read | write); };
    if (mayUse(S_IRGRP, S_IWGRP) && node.st_gid != 0) {
        const group* owners = ::getgrgid(node.st_gid);
        failure.group = owners ? owners->gr_name : std::to_string(node.st_gid);
    } else if (!mayUse(S_IROTH, S_IWOTH)) {
        const passwd* owner = ::getpwuid(node.st_uid);
        failure.owner = owner ? owner->pw_name : std::to_string(node.st_uid);
    }
}

void whoHas(const struct stat& device, OpenFailure& failure, const std::string& procDir)
{
    failure.holder = lockHolderOf(device, procDir);
    if (failure.holder.empty())
        failure.users = usersOf(device, procDir);
}

OpenFailure openFailureFor(const std::string& path, int error)
{
    OpenFailure failure;
    failure.path = path;
    failure.error = error;
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        failure.cause = OpenFailure::Cause::NoSuchDevice;
        break;
    case EACCES:
    case EPERM:
        failure.cause = OpenFailure::Cause::NoPermission;
        if (struct stat node{}; ::stat(path.c_str(), &node) == 0)
            whoMayUse(node, failure);
        break;
    case EBUSY:
    case EWOULDBLOCK:
        failure.cause = OpenFailure::Cause::Busy;
        explainBusy(path, failure);
        break;
    case ENOTTY:
        failure.cause = OpenFailure::Cause::NotSerialPort;
        break;
    default:
        failure.cause = OpenFailure::Cause::Other;
        break;
    }
    return failure;
}

OpenFailure lineRefusal(const std::string& path, const LineSettings& asked, std::optional<LineSettings> readBack)
{
    OpenFailure failure;
    failure.cause = OpenFailure::Cause::LineRefused;
    failure.path = path;
    failure.askedLine = asked;
    failure.lineReadBack = readBack;
    return failure;
}

std::string openFailureText(const OpenFailure& failure)
{
    return failure.cause == OpenFailure::Cause::None ? std::string() : failure.path + ": " + openFailureCause(failure);
}

std::string openFailureCause(const OpenFailure& failure)
{
    switch (failure.cause) {
    case OpenFailure::Cause::None:
        return {};
    case OpenFailure::Cause::NoSuchDevice:
        return "no such device";
    case OpenFailure::Cause::NoPermission:
        if (!failure.group.empty())
            return "no permission: the device belongs to group " + failure.group +
                   "; join it (sudo usermod -aG " + failure.group + " $USER) and log in again";
        if (!failure.owner.empty())
            return "no permission: the device is for its owner, " + failure.owner + ", only";
        return "no permission";
    case OpenFailure::Cause::Busy:
        if (!failure.holder.empty())
            return "busy, held by " + failure.holder;
        if (!failure.users.empty())
            return "busy; open in " + joined(failure.users, ", ");
        return "busy";
    case OpenFailure::Cause::NotSerialPort:
        return "not a serial port";
    case OpenFailure::Cause::LineRefused: {
        const LineSettings& asked = failure.askedLine;
        const std::string line = std::to_string(asked.baud) + " bit/s " + framingName(asked);
        if (!failure.lineReadBack)
            return "cannot set the line to " + line;
        const LineSettings& got = *failure.lineReadBack;
        if (got.baud == 0)
            return "the line's settings cannot be read back after setting " + line;
        std::vector<std::string> differences;
        if (!speedTaken(asked.baud, got.baud))
            differences.push_back("the line runs at " + std::to_string(got.baud) + " bit/s, not " +
                                  std::to_string(asked.baud));
        if (got.parity != asked.parity)
            differences.push_back(std::string("the line runs with ") + parityText(got.parity) + ", not " +
                                  parityText(asked.parity));
        if (got.stopBits != asked.stopBits)
            differences.push_back("the line runs with " + std::to_string(got.stopBits) + " stop bits, not " +
                                  std::to_string(asked.stopBits));
        return joined(differences, "; ");
    }
    case OpenFailure::Cause::Rs485Refused:
        if (failure.error == 0)
            return "the driver did not take " + rs485ModeText(failure.rs485Asked) + ": it reads back other";
        return "the driver refused " + rs485ModeText(failure.rs485Asked) + ": " + std::strerror(failure.error);
    case OpenFailure::Cause::BadStreamName:
    case OpenFailure::Cause::NotConnected:
        return failure.detail;
    case OpenFailure::Cause::Other:
        break;
    }
    return std::strerror(failure.error);
}
