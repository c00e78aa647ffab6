#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// The simulated sensor, thermo-rtu-sim, run as a child process for tests and
// benchmarks:
//
//     SimProcess sim({"--fixed", "--to", "25.34"});
//     ASSERT_TRUE(sim.isRunning()) << sim.error();
//     open(sim.portPath()) ...
//
// The constructor starts it and waits (by poll, up to `startDeadline`) for
// the port path that it prints as its first line. The destructor, or stop(),
// ends it by its pid with SIGTERM and waits for it. Should the process that
// started it die first, the simulator gets SIGTERM from the kernel.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& arguments = {},
                        std::chrono::milliseconds startDeadline = std::chrono::seconds(10));
    ~SimProcess();

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Started, printed its port, and not stopped yet.
    bool isRunning() const { return m_pid > 0; }

    // What went wrong when it is not running after the constructor.
    const std::string& error() const { return m_error; }

    const std::string& portPath() const { return m_portPath; }
    pid_t pid() const { return m_pid; }

    // Sends SIGTERM and waits for the process to end (SIGKILL after a few
    // seconds if it does not). Returns its exit code, 128 + the signal's number
    // if a signal ended it, or -1 if it was not running.
    int stop();

    // The thermo-rtu-sim built with this tree.
    static std::string executablePath();

private:
    void start(const std::vector<std::string>& arguments, std::chrono::milliseconds startDeadline);
    int reap(bool terminate);

    pid_t m_pid = -1;
    std::string m_portPath;
    std::string m_error;
};
