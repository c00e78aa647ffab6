#pragma once

#include <string>
#include <vector>

// The system's serial ports, from sysfs: every tty backed by a device, except
// the unused 8250/16550 slots the kernel registers without hardware (their
// "type" reads 0). Given as paths under `devDir`, in natural order (ttyS2
// before ttyS10). Throws std::runtime_error when `ttyClassDir` cannot be
// listed.
std::vector<std::string> serialPortDevices(const std::string& ttyClassDir = "/sys/class/tty",
                                           const std::string& devDir = "/dev");
