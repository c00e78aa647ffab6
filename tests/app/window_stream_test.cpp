// The window over ports that are network streams: the simulated sensor's
// --listen (RTU frames over TCP) and --listen-tcp (Modbus TCP), on 127.0.0.1;
// a gateway that takes no connection, one that cuts it, and one that
// misbehaves by script.
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/stream_port_system.h"
#include "net/tcp_socket.h"
#include "sim/sim_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/stream_peer.h"
#include "tests/support/thread_count.h"
#include "tests/support/watchdog.h"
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

    // Opens `name` and lets its connection, made off the window thread, end:
    // a name lookup that fails may take the resolver's own time.
    void openStream(const std::string& name)
    {
        openPort(name);
        waitFor([&] { return !status().startsWith(QStringLiteral("正在连接")); }, 30000);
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
    openStream("rtu+tcp://127.0.0.1:" + std::to_string(sensor.listenPort()));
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
    openStream("tcp://127.0.0.1:" + std::to_string(sensor.listenPort()));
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
        openStream(name);
        EXPECT_FALSE(window->portOpen()) << name;
        EXPECT_EQ(boxes.shown, QStringList{"notice: 串口打开失败!"}) << name;
        EXPECT_TRUE(status().startsWith(QStringLiteral("打开 %1 失败：%2").arg(QString::fromStdString(shown), cause)))
            << name << ": " << status().toStdString();
        EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    }
}

// A gateway that takes no connection: a listener on 127.0.0.1 that accepts
// none, whose accept queue (one place, for a backlog of 0) a connection of
// its own fills, so that a connect to it waits for an answer that never
// comes, as one to a host that is down does.
class UnansweringGateway {
public:
    UnansweringGateway()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listening, 0) != 0)
            return;
        m_port = listeningPort(m_listening);
        address.sin_port = htons(m_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filled = ::connect(m_filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~UnansweringGateway()
    {
        ::close(m_filler);
        ::close(m_listening);
    }

    UnansweringGateway(const UnansweringGateway&) = delete;
    UnansweringGateway& operator=(const UnansweringGateway&) = delete;

    bool ready() const { return m_filled; }
    std::string name() const { return "rtu+tcp://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listening = -1;
    int m_filler = -1;
    bool m_filled = false;
    std::uint16_t m_port = 0;
};

// A connection that does not come is waited for a minute here: an attempt
// that ends within a test was ended by the window, not by its limit.
class WindowConnecting : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        window = std::make_unique<MainWindow>(boxes, catalogue, streams);
        window->listPorts();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(gateway.ready());
    }

    QString connectingStatus() const
    {
        return QStringLiteral("正在连接 %1…").arg(QString::fromStdString(gateway.name()));
    }

    StreamPortSystem streams{ports, std::chrono::minutes(1)};
    UnansweringGateway gateway;
};

TEST_F(WindowConnecting, WindowGoesOnWhileItConnectsAndTheCloseButtonAbandonsTheAttempt)
{
    const QString before = status();
    const std::size_t threadsBefore = settledThreadCount();
    openPort(gateway.name());
    // The click has returned while the connect still waits.
    EXPECT_EQ(status(), connectingStatus());
    EXPECT_FALSE(window->portOpen());
    EXPECT_FALSE(control<QAbstractButton>("openButton")->isEnabled());
    bool ticked = false;
    QTimer::singleShot(0, window.get(), [&] { ticked = true; });
    EXPECT_TRUE(waitFor([&] { return ticked; }));
    click("readButton");
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("information: 未打开串口")});

    click("closeButton");
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    EXPECT_EQ(status(), before);
    EXPECT_TRUE(waitForThreadCount(threadsBefore)) << "the connection's thread is still running";

    // The next open, to a gateway that answers, goes on as an open at once.
    StreamPeer peer(StreamPeer::Framing::Rtu, {{StreamPeer::Reply{.objectTemperature = 2502}}});
    ASSERT_NE(peer.port(), 0);
    openPort("rtu+tcp://127.0.0.1:" + std::to_string(peer.port()));
    ASSERT_TRUE(waitFor([&] { return window->portOpen(); })) << status().toStdString();
    EXPECT_EQ(status(), before);
    EXPECT_FALSE(control<QAbstractButton>("openButton")->isEnabled());
    setEntry("addressEntry", QStringLiteral("1"));
    setEntry("readCountEntry", QStringLiteral("5"));
    click("readButton");
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); })) << status().toStdString();
    EXPECT_EQ(text("objectTemperature"), QStringLiteral("25.02"));
    EXPECT_EQ(boxes.shown.size(), 1);
}

// Closing the window abandons the connection under way: the close returns
// without waiting for it, and its thread ends soon after, touching nothing of
// the window's.
TEST_F(WindowConnecting, ClosingTheWindowWhileItConnectsIsPromptAndClean)
{
    const std::size_t threadsBefore = settledThreadCount();
    openPort(gateway.name());
    ASSERT_EQ(status(), connectingStatus());
    {
        Watchdog hang("closing the window while it connects", std::chrono::seconds(10));
        window->close();
        window.reset();
    }
    EXPECT_TRUE(waitForThreadCount(threadsBefore)) << "the connection's thread is still running";
    QCoreApplication::processEvents();
}

// A gateway that cuts the connection while the port is open is a port lost,
// shown as a serial port that goes away is: nothing until the next request,
// whose write fails with its box; the close releases it, and a new open
// finds the gateway again.
TEST_F(WindowOnStreams, LostConnectionIsShownAsALostPort)
{
    using Reply = StreamPeer::Reply;
    StreamPeer peer(StreamPeer::Framing::Rtu, {{Reply{.objectTemperature = 2501, .cutAfter = true}},
                                               {Reply{.objectTemperature = 2502}}});
    ASSERT_NE(peer.port(), 0);
    const std::string name = "rtu+tcp://127.0.0.1:" + std::to_string(peer.port());
    openStream(name);
    ASSERT_TRUE(window->portOpen()) << status().toStdString();
    readFiveRegisters();
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); })) << status().toStdString();
    EXPECT_EQ(text("objectTemperature"), QStringLiteral("25.01"));

    // The cut alone shows nothing.
    EXPECT_FALSE(waitFor([&] { return !boxes.shown.isEmpty(); }, 300))
        << boxes.shown.join(QLatin1Char('|')).toStdString();
    control<QCheckBox>("loopCheck")->click();
    click("readButton");
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("information: 发送数据出错")});
    EXPECT_EQ(status(), QStringLiteral("已发送..."));
    EXPECT_FALSE(control<QCheckBox>("loopCheck")->isChecked());
    EXPECT_TRUE(window->portOpen());
    EXPECT_FALSE(control<QAbstractButton>("openButton")->isEnabled());
    click("closeButton");
    EXPECT_FALSE(window->portOpen());
    EXPECT_TRUE(control<QAbstractButton>("openButton")->isEnabled());
    EXPECT_EQ(boxes.shown.size(), 1);

    openStream(name);
    ASSERT_TRUE(window->portOpen()) << status().toStdString();
    readFiveRegisters();
    ASSERT_TRUE(waitFor([&] { return status() == QStringLiteral("CRC校验正确"); })) << status().toStdString();
    EXPECT_EQ(text("objectTemperature"), QStringLiteral("25.02"));
    EXPECT_EQ(boxes.shown.size(), 1);
}

// A gateway that misbehaves: each answer is judged as its own request's or
// not at all, in the record and (over Modbus TCP, where the window shows the
// judge's values) on the panel.
struct MisbehavingGatewayCase {
    const char* name;
    StreamPeer::Framing framing;
    std::vector<StreamPeer::Script> scripts;
    // The sensors read, one request after the other, each sent without
    // waiting for the one before to end.
    std::vector<const char*> addresses;
    // Each request's record: address, verdict and object temperature.
    std::vector<std::string> recorded;
};

class WindowThroughAMisbehavingGateway : public WindowOnStreams,
                                         public testing::WithParamInterface<MisbehavingGatewayCase> {};

TEST_P(WindowThroughAMisbehavingGateway, GivesNoValueToAnotherRequest)
{
    const MisbehavingGatewayCase& c = GetParam();
    StreamPeer peer(c.framing, c.scripts);
    ASSERT_NE(peer.port(), 0);
    ScratchFolder folder;
    const std::string path = folder.file("record.csv");
    ASSERT_TRUE(window->startRecord(QString::fromStdString(path)));
    const bool modbusTcp = c.framing == StreamPeer::Framing::ModbusTcp;
    openStream((modbusTcp ? "tcp://127.0.0.1:" : "rtu+tcp://127.0.0.1:") + std::to_string(peer.port()));
    ASSERT_TRUE(window->portOpen()) << status().toStdString();

    setEntry("readCountEntry", QStringLiteral("5"));
    for (const char* address : c.addresses) {
        setEntry("addressEntry", QString::fromLatin1(address));
        click("readButton");
    }
    // Address, object temperature and verdict of each record line.
    const auto recorded = [&] {
        std::vector<std::string> lines;
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        const QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : all.mid(1))
            lines.push_back((line.section(QLatin1Char(','), 1, 2) + QLatin1Char(',') + line.section(QLatin1Char(','), 5, 5))
                                .toStdString());
        return lines;
    };
    ASSERT_TRUE(waitFor([&] { return recorded().size() >= c.recorded.size(); }));
    EXPECT_EQ(recorded(), c.recorded);
    if (modbusTcp) {
        EXPECT_EQ(text("objectTemperature"), QStringLiteral("25.02"));
    }
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(QLatin1Char('|')).toStdString();
}

using Reply = StreamPeer::Reply;

const MisbehavingGatewayCase kMisbehavingGateways[] = {
    {"ModbusTcpWrongTransactionId",
     StreamPeer::Framing::ModbusTcp,
     {{Reply{.objectTemperature = 1111, .transactionShift = 7}, Reply{.objectTemperature = 2502}}},
     {"1"},
     {"1,25.02,ok"}},
    // The first request's answer comes behind the second one.
    {"ModbusTcpLateAnswer",
     StreamPeer::Framing::ModbusTcp,
     {{}, {Reply{.objectTemperature = 1111, .ofRequest = 1}, Reply{.objectTemperature = 2502}}},
     {"1", "1"},
     {"1,,timeout: no reply", "1,25.02,ok"}},
    // Address 2's late answer comes while address 1 is read: not its answer.
    {"RtuLateAnswerDuringAnotherSensorsRead",
     StreamPeer::Framing::Rtu,
     {{}, {Reply{.objectTemperature = 1111, .ofRequest = 1}, Reply{.objectTemperature = 2502}}},
     {"2", "1"},
     {"2,,timeout: no reply", "1,,reply from address 2"}},
};

INSTANTIATE_TEST_SUITE_P(Scripts, WindowThroughAMisbehavingGateway, testing::ValuesIn(kMisbehavingGateways),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
