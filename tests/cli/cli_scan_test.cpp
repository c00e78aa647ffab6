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
