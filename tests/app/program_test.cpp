// The program as started from a shell: its options, and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "version.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class Program {
public:
    // Starts thermo-rtu offscreen with `args`, its output to files.
    explicit Program(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{THERMO_RTU_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        m_spawned = posix_spawn(&m_pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&files);
    }

    ~Program()
    {
        if (m_running) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::unlink(m_out.c_str());
        ::unlink(m_err.c_str());
    }

    bool spawned() const { return m_spawned; }
    pid_t pid() const { return m_pid; }

    // True once the signals that end it are blocked, to be read from its
    // signalfd: from then on a signal no longer kills it outright.
    bool waitUntilSignalsAreTaken(std::chrono::milliseconds limit)
    {
        const unsigned long wanted = (1ul << (SIGTERM - 1)) | (1ul << (SIGINT - 1)) | (1ul << (SIGHUP - 1));
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(5ms)) {
            std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("SigBlk:", 0) == 0 && (std::stoul(line.substr(7), nullptr, 16) & wanted) == wanted)
                    return true;
            }
        }
        return false;
    }

    // Waits for the end; false if it is still running after `limit`.
    bool finish(std::chrono::milliseconds limit, Outcome& run)
    {
        int status = 0;
        for (auto deadline = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(5ms)) {
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
        }
        m_running = false;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = slurp(m_out);
        run.err = slurp(m_err);
        return true;
    }

private:
    static std::string slurp(const std::string& path)
    {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    const std::string m_out = "/tmp/thermo-rtu-out-" + std::to_string(::getpid());
    const std::string m_err = "/tmp/thermo-rtu-err-" + std::to_string(::getpid());
    pid_t m_pid = -1;
    bool m_spawned = false;
    bool m_running = true;
};

Outcome runToEnd(const std::vector<std::string>& args)
{
    Program program(args);
    Outcome run;
    EXPECT_TRUE(program.spawned());
    EXPECT_TRUE(program.finish(10s, run)) << "still running";
    return run;
}

TEST(Program, VersionComesFromTheProject)
{
    const Outcome run = runToEnd({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, std::string("thermo-rtu ") + kThermoVersion + "\n");
}

TEST(Program, HelpNamesEveryStartOption)
{
    const Outcome run = runToEnd({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"--port", "--speed", "--address", "--start", "--count", "--trend", "--record",
                               "--version", "dialout"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(Program, BadOptionValueIsNamedAndNoWindowComes)
{
    const Outcome run = runToEnd({"--address", "300"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "thermo-rtu: bad value for --address: '300' (0 to 247)\nTry 'thermo-rtu --help'.\n");
    EXPECT_EQ(run.out, "");
}

class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, EndsTheProgramWithExitCodeZero)
{
    Program program({});
    ASSERT_TRUE(program.spawned());
    ASSERT_TRUE(program.waitUntilSignalsAreTaken(10s));
    ASSERT_EQ(::kill(program.pid(), GetParam()), 0);
    Outcome run;
    ASSERT_TRUE(program.finish(10s, run)) << "still running after the signal";
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(Program, RecordOptionStartsTheRecordWithTheWindow)
{
    const std::string path = "/tmp/thermo-rtu-record-" + std::to_string(::getpid()) + ".csv";
    ::unlink(path.c_str());
    Program program({"--trend", "--record", path});
    ASSERT_TRUE(program.spawned());
    ASSERT_TRUE(program.waitUntilSignalsAreTaken(10s));
    const std::string header = "time,address,to_c,ta_c,emissivity,verdict,turnaround_ms\n";
    std::string written;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         written != header && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        std::ifstream file(path);
        written.assign(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_EQ(written, header);
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    Outcome run;
    ASSERT_TRUE(program.finish(10s, run)) << "still running after the signal";
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ::unlink(path.c_str());
}

TEST(Program, EndingSignalEndsItAlsoWhileTheRecordFileIsRefused)
{
    // The box saying why /dev/full takes no record comes up as the program
    // starts, and stays: nobody is there to close it.
    Program program({"--record", "/dev/full"});
    ASSERT_TRUE(program.spawned());
    ASSERT_TRUE(program.waitUntilSignalsAreTaken(10s));
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    Outcome run;
    ASSERT_TRUE(program.finish(10s, run)) << "still running after the signal";
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

} // namespace
