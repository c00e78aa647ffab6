#include "serial/open_failure.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

std::string groupOf(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    if (const group* owner = ::getgrgid(info.st_gid))
        return owner->gr_name;
    return std::to_string(info.st_gid);
}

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

// The first process with a descriptor on the device; other users' processes
// are hidden from a normal user, and then nobody is named.
std::string holderOf(const std::string& path)
{
    struct stat device{};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return {};
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return {};
    std::string holder;
    while (holder.empty()) {
        const dirent* process = ::readdir(processes);
        if (!process)
            break;
        if (!isNumber(process->d_name))
            continue;
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = ::opendir(fdFolder.c_str());
        if (!descriptors)
            continue;
        while (const dirent* descriptor = ::readdir(descriptors)) {
            struct stat target{};
            const std::string link = fdFolder + '/' + descriptor->d_name;
            if (!isNumber(descriptor->d_name) || ::stat(link.c_str(), &target) != 0)
                continue;
            if (S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
                std::string name;
                std::ifstream(std::string("/proc/") + process->d_name + "/comm") >> name;
                holder = (name.empty() ? std::string("?") : name) + " (pid " + process->d_name + ")";
                break;
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return holder;
}

} // namespace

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
        failure.group = groupOf(path);
        break;
    case EBUSY:
    case EWOULDBLOCK:
        failure.cause = OpenFailure::Cause::Busy;
        failure.holder = holderOf(path);
        break;
    case ENOTTY:
    case EISDIR:
        failure.cause = OpenFailure::Cause::NotSerialPort;
        break;
    default:
        failure.cause = OpenFailure::Cause::Other;
        break;
    }
    return failure;
}

std::string openFailureStatus(const OpenFailure& failure)
{
    const std::string prefix = "打开 " + failure.path + " 失败：";
    switch (failure.cause) {
    case OpenFailure::Cause::None:
        return {};
    case OpenFailure::Cause::NoSuchDevice:
        return prefix + "设备不存在";
    case OpenFailure::Cause::NoPermission:
        if (failure.group.empty())
            return prefix + "没有权限";
        return prefix + "没有权限，设备属于 " + failure.group + " 组，请将用户加入该组后重新登录";
    case OpenFailure::Cause::Busy:
        if (failure.holder.empty())
            return prefix + "端口被占用";
        return prefix + "端口被 " + failure.holder + " 占用";
    case OpenFailure::Cause::NotSerialPort:
        return prefix + "不是串口";
    case OpenFailure::Cause::Other:
        break;
    }
    return prefix + std::strerror(failure.error);
}

std::string openFailureText(const OpenFailure& failure)
{
    const std::string prefix = failure.path + ": ";
    switch (failure.cause) {
    case OpenFailure::Cause::None:
        return {};
    case OpenFailure::Cause::NoSuchDevice:
        return prefix + "no such device";
    case OpenFailure::Cause::NoPermission:
        if (failure.group.empty())
            return prefix + "no permission";
        return prefix + "no permission: the device belongs to group " + failure.group +
               "; join it (sudo usermod -aG " + failure.group + " $USER) and log in again";
    case OpenFailure::Cause::Busy:
        if (failure.holder.empty())
            return prefix + "busy";
        return prefix + "busy, held by " + failure.holder;
    case OpenFailure::Cause::NotSerialPort:
        return prefix + "not a serial port";
    case OpenFailure::Cause::Other:
        break;
    }
    return prefix + std::strerror(failure.error);
}
