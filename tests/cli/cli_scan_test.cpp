// scan: finding a device whose address and speed are not the defaults, a
// device that answers only with exceptions, and an empty line.

#include "cli_process.h"

#include "exchange/request.h"
#include "sim/sim_process.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The simulated sensor answers only while the speed the master set on the
// pseudo-terminal is its own, as on a real line: a scan at 9600 bit/s must
// not find it, one at 19200 must.
TEST(Scan, FindsASensorAtAnAddressAndSpeedOtherThanTheDefaults)
{
    SimProcess sim(
        {"--fixed", "--to", "25.34", "--ta", "-1", "--emissivity", "95", "--address", "17", "--baud", "19200"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult result = runCli({"--port", sim.portPath(), "scan", "--addresses", "10-20", "--first"}, 60s);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "address 17  19200 bit/s  TO 25.34 °C  TA -1.00 °C  emissivity 95\n")
        << "standard output is no terminal, so it carries no progress: " << result.out;
    // 11 addresses at 9600 bit/s, then 8 at 19200 up to the find.
    EXPECT_NE(result.err.find("scan: 1 found in 19 tries"), std::string::npos) << result.err;
}

// Each framing at each speed, in the order given. A pseudo-terminal takes no
// parity, so 8E1 is skipped with its reason like a refused speed, the first
// line tried included; the sensor at one stop bit ignores 8N2.
TEST(Scan, TriesEachFramingAtEachSpeedAndSkipsOneTheDriverRefuses)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--ta", "-1", "--address", "3", "--baud", "19200", "--stop-bits", "1"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult result = runCli({"--port", sim.portPath(), "scan", "--addresses", "2-3", "--bauds",
                                         "9600,19200", "--framings", "8E1,8N2,8N1"},
                                        60s);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "address 3  19200 bit/s 8N1  TO 25.34 °C  TA -1.00 °C  emissivity 95\n");
    // Refused outright or read back without it, depending on the kernel;
    // either way the parity is what the reason is about.
    const std::vector<std::string> lines = linesOf(result.err);
    ASSERT_EQ(lines.size(), 3u) << result.err;
    for (const std::string& line : {lines[0], lines[1]}) {
        EXPECT_EQ(line.rfind("thermo-rtu-cli: " + sim.portPath() + ": ", 0), 0u) << line;
        EXPECT_TRUE(line.find("8E1") != std::string::npos || line.find("not even parity") != std::string::npos)
            << line;
        EXPECT_EQ(line.substr(line.size() - 9), "; skipped") << line;
    }
    // Six lines of two addresses, the two at 8E1 skipped.
    EXPECT_EQ(lines[2].rfind("scan: 1 found in 12 tries", 0), 0u) << lines[2];
}

TEST(Scan, FindsNothingOnASilentLineAndExitsWith1)
{
    SimProcess sim({"--fixed", "--silent"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const ProcessResult result =
        runCli({"--port", sim.portPath(), "scan", "--addresses", "1-3,9", "--bauds", "9600,0x4B00"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("scan: 0 found in 8 tries"), std::string::npos) << result.err;
}

TEST(Scan, ShowsItsProgressOnOneTerminalLine)
{
    SimProcess sim({"--fixed", "--silent"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    PtyPair terminal;
    ChildProcess scan(cliCommand({"--port", sim.portPath(), "scan", "--addresses", "1-3", "--bauds", "9600"}),
                      terminal.portPath());
    const ProcessResult result = scan.finish(20s);
    EXPECT_EQ(result.status, 1) << result.err;
    const std::vector<std::uint8_t> shown = terminal.readFar(4096, 1s);
    EXPECT_EQ(std::string(shown.begin(), shown.end()), "\rscanning 9600 bit/s, address 1 (0 %)\033[K"
                                                       "\rscanning 9600 bit/s, address 2 (33 %)\033[K"
                                                       "\rscanning 9600 bit/s, address 3 (66 %)\033[K"
                                                       "\r\033[K");
}

// A device on the far side of a pty pair that answers every request to its
// address with an exception, and nothing else.
class RefusingDevice {
public:
    explicit RefusingDevice(std::uint8_t address) : m_address(address), m_thread([this] { serve(); }) {}
    ~RefusingDevice()
    {
        m_running = false;
        m_thread.join();
    }

    const std::string& portPath() const { return m_line.portPath(); }

private:
    void serve()
    {
        std::vector<std::uint8_t> pending;
        while (m_running) {
            const std::vector<std::uint8_t> bytes = m_line.readFar(8, 50ms);
            pending.insert(pending.end(), bytes.begin(), bytes.end());
            while (pending.size() >= 8) {
                if (pending[0] == m_address)
                    m_line.writeFar(sealedFrame({m_address, static_cast<std::uint8_t>(pending[1] | 0x80), 0x02}));
                pending.erase(pending.begin(), pending.begin() + 8);
            }
        }
    }

    PtyPair m_line;
    const std::uint8_t m_address;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

TEST(Scan, FindsADeviceThatAnswersWithAnException)
{
    RefusingDevice device(5);
    const ProcessResult result = runCli({"--port", device.portPath(), "scan", "--addresses", "4-6", "--bauds", "9600"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "address 5  9600 bit/s  register 0: exception 2 (illegal data address); registers 0-4: "
                          "exception 2 (illegal data address)\n");
}

} // namespace
