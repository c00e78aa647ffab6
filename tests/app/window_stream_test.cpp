// The window over ports that are network streams: the simulated sensor's
// --listen (RTU frames over TCP) and --listen-tcp (Modbus TCP), on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "net/stream_port_system.h"
#include "net/tcp_socket.h"
#include "sim/sim_process.h"
#include "window_fixture.h"

namespace {

// The window as the program makes it: names typed as rtu+tcp:// or tcp://
// are connections, others serial ports behind the fault-injecting front.
class WindowOnStreams : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        window = std::make_unique<MainWindow>(boxes, catalogue, streams);
        window->listPorts();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void readFiveRegisters()
    {
        setEntry("addressEntry", QStringLiteral("1"));
        setEntry("readCountEntry", QStringLiteral("5"));
        click("readButton");
    }

    StreamPortSystem streams{ports};
};

const char* const kFixedSensor[] = {"--fixed", "--to", "25.34", "--ta", "-1.00", "--emissivity", "95"};

std::vector<std::string> fixedSensorWith(const char* listen)
{
    std::vector<std::string> arguments(std::begin(kFixedSensor), std::end(kFixedSensor));
    arguments.insert(arguments.end(), {listen, "0"});
    return arguments;
}

TEST_F(WindowOnStreams, RtuOverTcpWorksAsASerialLine)
{
    SimProcess sensor(fixedSensorWith("--listen"));
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort("rtu+tcp://127.0.0.1:" + std::to_string(sensor.listenPort()));
    ASSERT_TRUE(window->portOpen()) << status().toStdString();

    readFiveRegisters();
    EXPECT_EQ(text("readSentBox"), QStringLiteral("01 03 0000 0005 85 C9"));
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); })) << status().toStdString();
    EXPECT_EQ(text("objectTemperature"), QStringLiteral("25.34"));
    EXPECT_EQ(text("ambientTemperature"), QStringLiteral("-1.00"));
    EXPECT_EQ(text("emissivity"), QStringLiteral("95"));
    EXPECT_EQ(text("rxCount"), QStringLiteral("15"));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('|')).toStdString();
    click("closeButton");
    EXPECT_FALSE(window->portOpen());
}

// Over Modbus TCP the boxes show the MBAP frames on the wire; with no CRC to
// check, the status bar says the judge's verdict, and the panel shows the
// values of a good answer.
TEST_F(WindowOnStreams, ModbusTcpShowsTheMbapFramesAndTheVerdict)
{
    SimProcess sensor(fixedSensorWith("--listen-tcp"));
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort("tcp://127.0.0.1:" + std::to_string(sensor.listenPort()));
    ASSERT_TRUE(window->portOpen()) << status().toStdString();

    readFiveRegisters();
    EXPECT_EQ(text("readSentBox"), QStringLiteral("0001 0000 0006 01 03 0000 0005"));
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("应答正确"); })) << status().toStdString();
    EXPECT_EQ(text("objectTemperature"), QStringLiteral("25.34"));
    EXPECT_EQ(text("ambientTemperature"), QStringLiteral("-1.00"));
    EXPECT_EQ(text("emissivity"), QStringLiteral("95"));
    // Header, unit, function, byte count and ten data bytes; no CRC.
    EXPECT_EQ(text("rxCount"), QStringLiteral("19"));
    EXPECT_TRUE(text("readReceivedBox").startsWith(QStringLiteral("00 01 00 00 00 0D 01 03 0A ")))
        << text("readReceivedBox").toStdString();

    // The next request is the next transaction; an exception is said as one.
    setEntry("readStartEntry", QStringLiteral("200"));
    setEntry("readCountEntry", QStringLiteral("1"));
    click("readButton");
    EXPECT_EQ(text("readSentBox"), QStringLiteral("0002 0000 0006 01 03 00C8 0001"));
    ASSERT_TRUE(waitFor([&] { return status().startsWith(QStringLiteral("设备返回异常 2")); }))
        << status().toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('|')).toStdString();
}

// A host that does not resolve, or a port nobody listens on, is a port that
// did not open: the box, and the status bar saying which and why.
TEST_F(WindowOnStreams, UnreachableGatewayIsAFailedOpen)
{
    // A port that was free a moment ago: its listener is closed at once.
    std::string failure;
    const int listener = openListeningSocket(ListenAddress{}, failure);
    ASSERT_NE(listener, -1) << failure;
    const std::uint16_t freePort = listeningPort(listener);
    ::close(listener);

    struct Case {
        std::string name;
        std::string shown; // tcp:// names its standard port
        QString cause;
    };
    const std::string refused = "rtu+tcp://127.0.0.1:" + std::to_string(freePort);
    const Case cases[] = {
        {refused, refused, QStringLiteral("无法连接（cannot connect: Connection refused）")},
        {"tcp://thermo-rtu-no-such-host.invalid", "tcp://thermo-rtu-no-such-host.invalid:502",
         QStringLiteral("无法连接（cannot resolve 'thermo-rtu-no-such-host.invalid': ")},
        {"udp://127.0.0.1:502", "udp://127.0.0.1:502", QStringLiteral("不是可用的网络端口")},
    };
    for (const auto& [name, shown, cause] : cases) {
        boxes.shown.clear();
        openPort(name);
        EXPECT_FALSE(window->portOpen()) << name;
        EXPECT_EQ(boxes.shown, QStringList{"notice: 串口打开失败!"}) << name;
        EXPECT_TRUE(status().startsWith(QStringLiteral("打开 %1 失败：%2").arg(QString::fromStdString(shown), cause)))
            << name << ": " << status().toStdString();
        EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    }
}

} // namespace
