#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// The simulated sensor, thermo-rtu-sim, run as a child process for tests and
// benchmarks:
//
//     SimProcess sim({"--fixed", "--to", "25.34", "--address", "1,2"});
//     ASSERT_TRUE(sim.isRunning()) << sim.error();
//     open(sim.portPath()) ...
//     ASSERT_TRUE(sim.control("silent 2")) << sim.error();
//
// The constructor starts it and waits (by poll, up to `startDeadline`) for
// the port path that it prints as its first line, and with --tap for the
// tap's path, its second; with --listen or --listen-tcp for the line
// "listening ADDR:PORT" after them. It gives the simulator a
// control FIFO of its own in a fresh temporary folder, which control()
// writes to. The destructor, or stop(), ends it by its pid with SIGTERM,
// waits for it and removes the folder. Should the process that started it
// die first, the simulator gets SIGTERM from the kernel.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& arguments = {},
                        std::chrono::milliseconds startDeadline = std::chrono::seconds(10));
    ~SimProcess();

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Started, printed its port, and not stopped yet.
    bool isRunning() const { return m_pid > 0; }

    // What went wrong when it is not running after the constructor, or with
    // the last control command.
    const std::string& error() const { return m_error; }

    const std::string& portPath() const { return m_portPath; }
    // The tap's pseudo-terminal, with --tap; empty without.
    const std::string& tapPath() const { return m_tapPath; }
    // The TCP port it listens on, with --listen or --listen-tcp (on
    // 127.0.0.1 unless an address was given); 0 without.
    std::uint16_t listenPort() const { return m_listenPort; }
    pid_t pid() const { return m_pid; }

    // Sends SIGTERM and waits for the process to end (SIGKILL after a few
    // seconds if it does not). Returns its exit code, 128 + the signal's number
    // if a signal ended it, or -1 if it was not running.
    int stop();

    // Sends one control command ("silent 2", "answer 1-3", "vanish-port",
    // ...; thermo-rtu-sim --help lists them) and waits for the simulator's
    // reply, by poll up to `deadline`: once this returns, the command is in
    // force for every byte sent after it. False, with the reply or what went
    // wrong in error(), when the simulator refused it or did not reply. After
    // restore-port, portPath() is the new port's (the same link's, with
    // --link).
    bool control(const std::string& command, std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // The thermo-rtu-sim built with this tree.
    static std::string executablePath();

private:
    void start(std::vector<std::string> arguments, std::chrono::milliseconds startDeadline);
    // The next line the simulator prints, without its line end; none if it
    // ended or the deadline passed first (`ended` tells which).
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline, bool& ended);
    int reap(bool terminate);
    void removeControlFolder();

    pid_t m_pid = -1;
    int m_output = -1;      // the simulator's standard output
    std::string m_received; // read from it, not yet taken as a line
    std::string m_controlFolder;
    std::string m_portPath;
    std::string m_tapPath;
    std::uint16_t m_listenPort = 0;
    std::string m_error;
};
