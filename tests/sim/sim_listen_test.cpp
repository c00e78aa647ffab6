// The simulator behind a gateway of its own, checked by independent peers:
// mbpoll as a Modbus TCP master against --listen-tcp, and pymodbus's
// RTU-over-TCP framer against --listen.

#include "sim/sim_process.h"

#include "line_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 15000ms;

CommandResult mbpollTcp(std::uint16_t port, int address)
{
    CommandResult result = runCommand({"mbpoll", "-m", "tcp", "-a", std::to_string(address), "-r", "1", "-c", "5", "-t",
                                       "4", "-1", "-o", "1", "-p", std::to_string(port), "127.0.0.1"},
                                      kDeadline);
    EXPECT_NE(result.status, 127) << "mbpoll is missing (scripts/test.sh installs it): " << result.output;
    return result;
}

// Reads registers 0 to 4 of `address` through pymodbus's RTU framer over
// TCP; prints the values, or the error pymodbus reports.
CommandResult pymodbusRtuOverTcp(std::uint16_t port, int address)
{
    const char* script = R"(
import sys
from pymodbus.client import ModbusTcpClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer
client = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), framer=ModbusRtuFramer, timeout=2, retries=0)
if not client.connect():
    sys.exit("no connection")
answer = client.read_holding_registers(0, 5, slave=int(sys.argv[2]))
client.close()
if answer.isError():
    sys.exit(str(answer))
print(answer.registers)
)";
    CommandResult result =
        runCommand({"/usr/bin/python3", "-c", script, std::to_string(port), std::to_string(address)}, kDeadline);
    EXPECT_NE(result.status, 127) << "python3-pymodbus is missing (scripts/test.sh installs it): " << result.output;
    return result;
}

TEST(SimListen, ModbusTcpMasterReadsEachSensorByUnitId)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--ta", "-1", "--address", "1,2", "--listen-tcp", "0"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    ASSERT_NE(sim.listenPort(), 0);
    const CommandResult first = mbpollTcp(sim.listenPort(), 1);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("[3]: \t95"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("[4]: \t2534"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("[5]: \t65436 (-100)"), std::string::npos) << first.output;
    // The sensor at 2 reads a little warmer than the one at 1: its own answer.
    const CommandResult second = mbpollTcp(sim.listenPort(), 2);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("[3]: \t95"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("[4]: \t2534"), std::string::npos) << second.output;
    // No sensor at 3: a device that does not answer, and the gateway goes on
    // to the next master's request.
    EXPECT_NE(mbpollTcp(sim.listenPort(), 3).status, 0);
    EXPECT_EQ(mbpollTcp(sim.listenPort(), 1).status, 0);
}

TEST(SimListen, RtuOverTcpMasterReadsTheSensorAsOnItsLine)
{
    SimProcess sim({"--fixed", "--to", "25.34", "--listen", "0"});
    ASSERT_TRUE(sim.isRunning()) << sim.error();
    const CommandResult read = pymodbusRtuOverTcp(sim.listenPort(), 1);
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_NE(read.output.find("[0, 0, 95, 2534,"), std::string::npos) << read.output;
}

TEST(SimListen, TwoSimulatorsEachOnAPortOfItsOwn)
{
    SimProcess first({"--fixed", "--to", "10", "--listen-tcp", "0"});
    SimProcess second({"--fixed", "--to", "20", "--listen-tcp", "127.0.0.1:0"});
    ASSERT_TRUE(first.isRunning()) << first.error();
    ASSERT_TRUE(second.isRunning()) << second.error();
    ASSERT_NE(first.listenPort(), second.listenPort());
    EXPECT_NE(mbpollTcp(first.listenPort(), 1).output.find("[4]: \t1000"), std::string::npos);
    EXPECT_NE(mbpollTcp(second.listenPort(), 1).output.find("[4]: \t2000"), std::string::npos);
}

TEST(SimListen, PortInUseEndsTheSimulator)
{
    SimProcess first({"--fixed", "--listen", "0"});
    ASSERT_TRUE(first.isRunning()) << first.error();
    const CommandResult second =
        runCommand({SimProcess::executablePath(), "--listen", std::to_string(first.listenPort())}, kDeadline);
    EXPECT_EQ(second.status, 2) << second.output;
    EXPECT_NE(second.output.find("127.0.0.1:" + std::to_string(first.listenPort())), std::string::npos)
        << second.output;
}

} // namespace
