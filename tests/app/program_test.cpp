// The program as started from a shell: its options, and how it ends.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"
#include "version.h"

namespace {

using namespace std::chrono_literals;

// thermo-rtu with `args`, offscreen (the tests run with QT_QPA_PLATFORM set).
std::vector<std::string> programCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> command{THERMO_RTU_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// True once the signals that end the program are blocked, to be read from
// its signalfd: from then on a signal no longer kills it outright.
bool waitUntilSignalsAreTaken(pid_t pid, std::chrono::milliseconds limit)
{
    const unsigned long wanted = (1ul << (SIGTERM - 1)) | (1ul << (SIGINT - 1)) | (1ul << (SIGHUP - 1));
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0 && (std::stoul(line.substr(7), nullptr, 16) & wanted) == wanted)
                return true;
        }
    }
    return false;
}

ProcessResult runToEnd(const std::vector<std::string>& args)
{
    ChildProcess program(programCommand(args));
    EXPECT_TRUE(program.started());
    const ProcessResult run = program.finish(10s);
    EXPECT_FALSE(run.timedOut) << "still running";
    return run;
}

TEST(Program, VersionComesFromTheProject)
{
    const ProcessResult run = runToEnd({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("thermo-rtu ") + kThermoVersion + "\n");
}

TEST(Program, HelpNamesEveryStartOption)
{
    const ProcessResult run = runToEnd({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--port", "--speed", "--address", "--start", "--count", "--trend", "--record",
                               "--version", "dialout"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(Program, BadOptionValueIsNamedAndNoWindowComes)
{
    const ProcessResult run = runToEnd({"--address", "300"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "thermo-rtu: bad value for --address: '300' (0 to 247)\nTry 'thermo-rtu --help'.\n");
    EXPECT_EQ(run.out, "");
}

// The program run from a shell that has no display: an ssh session without
// X forwarding, a service.
std::vector<std::string> withoutDisplay(const std::vector<std::string>& command)
{
    std::vector<std::string> bare{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    bare.insert(bare.end(), command.begin(), command.end());
    return bare;
}

TEST(Program, WithoutADisplaySaysSoInOneLineAndPointsToTheCommandLine)
{
    ChildProcess program(withoutDisplay(programCommand({})));
    ASSERT_TRUE(program.started());
    const ProcessResult run = program.finish(10s);
    ASSERT_FALSE(run.timedOut) << "still running";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "thermo-rtu: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                       "thermo-rtu-cli works the sensor without one\n");
    EXPECT_EQ(run.out, "");
}

TEST(Program, WithoutADisplayAPlatformGivenOutrightStillShowsTheWindow)
{
    ChildProcess program(withoutDisplay(programCommand({"-platform", "offscreen"})));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntilSignalsAreTaken(program.pid(), 10s));
    program.signal(SIGTERM);
    const ProcessResult run = program.finish(10s);
    ASSERT_FALSE(run.timedOut) << "still running after the signal";
    EXPECT_EQ(run.status, 0) << run.err;
}

class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, EndsTheProgramWithExitCodeZero)
{
    ChildProcess program(programCommand({}));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntilSignalsAreTaken(program.pid(), 10s));
    program.signal(GetParam());
    const ProcessResult run = program.finish(10s);
    ASSERT_FALSE(run.timedOut) << "still running after the signal";
    EXPECT_EQ(run.status, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Program, RecordOptionStartsTheRecordWithTheWindow)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    const std::string path = folder.file("record.csv");
    ChildProcess program(programCommand({"--trend", "--record", path}));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntilSignalsAreTaken(program.pid(), 10s));
    const std::string header = "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms\n";
    std::string written;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         written != header && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
        written = fileContents(path);
    EXPECT_EQ(written, header);
    program.signal(SIGTERM);
    const ProcessResult run = program.finish(10s);
    ASSERT_FALSE(run.timedOut) << "still running after the signal";
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Program, EndingSignalEndsItAlsoWhileTheRecordFileIsRefused)
{
    // The box saying why /dev/full takes no record comes up as the program
    // starts, and stays: nobody is there to close it.
    ChildProcess program(programCommand({"--record", "/dev/full"}));
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntilSignalsAreTaken(program.pid(), 10s));
    program.signal(SIGTERM);
    const ProcessResult run = program.finish(10s);
    ASSERT_FALSE(run.timedOut) << "still running after the signal";
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
