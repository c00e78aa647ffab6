#pragma once

#include <functional>
#include <string>

// Where the window's list of serial ports comes from, read once at start-up.
class PortCatalogue {
public:
    virtual ~PortCatalogue() = default;

    // Hands each port name to `add`, in a stable order. Throws
    // std::runtime_error when the listing fails part way; names handed out
    // before stay handed out.
    virtual void listPorts(const std::function<void(const std::string&)>& add) = 0;
};

// The system's serial devices, by the rule the command line's `ports` lists them by
// (serialPortDevices).
class SysfsPortCatalogue : public PortCatalogue {
public:
    explicit SysfsPortCatalogue(std::string ttyClassDir = "/sys/class/tty");
    void listPorts(const std::function<void(const std::string&)>& add) override;

private:
    std::string m_ttyClassDir;
};
