#include <QLabel>

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "repetitions.h"
#include "sensor_window.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

const QString kSent = QStringLiteral("已发送...");
const QString kCrcGood = QStringLiteral("CRC校验正确");
const QString kCrcBad = QStringLiteral("CRC校验错误");

QString hexEcho(Bytes::const_iterator begin, Bytes::const_iterator end)
{
    QString text;
    for (auto byte = begin; byte != end; ++byte)
        text += QStringLiteral("%1 ").arg(*byte, 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

struct FaultMode {
    const char* name;
    std::vector<std::string> faults;
    int badCrcEvery; // the simulator corrupts the CRC of every Nth answer; 0: never
    bool stray;      // a stray byte goes out before each answer
};

void PrintTo(const FaultMode& mode, std::ostream* out)
{
    *out << mode.name;
}

const FaultMode kFaultModes[] = {
    {"AnswersAtOnce", {}, 0, false},
    {"LateAnswers", {"--delay", "20"}, 0, false},
    {"AnswersInBurstsOfFourBytes", {"--split", "4:3"}, 0, false},
    {"AnswersByteByByte", {"--split", "1:1"}, 0, false},
    {"EverySeventhCrcCorrupted", {"--bad-crc", "7"}, 7, false},
    {"StrayByteBeforeEachAnswer", {"--stray"}, 0, true},
    {"LateInBurstsEveryFifthCrcCorrupted", {"--delay", "5", "--split", "3:2", "--bad-crc", "5"}, 5, false},
    {"StrayByteInBurstsEveryThirdCrcCorrupted", {"--stray", "--split", "2:1", "--bad-crc", "3"}, 3, true},
};

// Loop reads, driven as fast as the answers come back: each tick runs the
// read that the loop timer runs once a second, and the next one follows as soon as
// the answer is in.
class LoopExchanges : public SensorWindow, public testing::WithParamInterface<FaultMode>
{
  protected:
    void clearValues()
    {
        for (const char* name : {"objectTemperature", "ambientTemperature", "emissivity"})
            control<QLabel>(name)->clear();
    }

    bool valuesCleared() const
    {
        return text("objectTemperature").isEmpty() && text("ambientTemperature").isEmpty() && text("emissivity").isEmpty();
    }

    // The status an answer leaves: a verdict on its CRC, or none when the
    // stray byte ahead of it puts its address where the function code
    // belongs, so that no frame completes before the next request.
    QString verdictFor(bool crcCorrupted) const
    {
        if (GetParam().stray)
            return kSent;
        return crcCorrupted ? kCrcBad : kCrcGood;
    }

    // What the window shows once the answer is in: every byte as sent and
    // no other, the verdict for them, and the values only after a good one.
    testing::AssertionResult showsAnswer(bool crcCorrupted) const
    {
        const QString stray = GetParam().stray ? QStringLiteral("FF ") : QString();
        const int length = int(kSteadyAnswer.size()) + (GetParam().stray ? 1 : 0);
        // All but the two CRC bytes, which a corrupted answer does not carry.
        const QString body = stray + hexEcho(kSteadyAnswer.begin(), std::prev(kSteadyAnswer.end(), 2));
        const QString whole = stray + hexEcho(kSteadyAnswer.begin(), kSteadyAnswer.end());
        const QString echo = text("readReceivedBox");
        const bool bytesAsSent = crcCorrupted
                                     ? echo.size() == 3 * length && echo.startsWith(body) && echo != whole
                                     : echo == whole;
        const QString verdict = verdictFor(crcCorrupted);
        const bool values = verdict == kCrcGood ? showsSteadyValues() : valuesCleared();
        if (bytesAsSent && rxCount() == length && status() == verdict && values &&
            text("readSentBox") == QStringLiteral("01 03 0000 0005 85 C9") && !timer("receiveTimeout")->isEnabled())
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "RX " << rxCount() << " of " << length << ", received \"" << echo.toStdString()
               << "\", status \"" << status().toStdString() << "\" (expected \"" << verdict.toStdString()
               << "\"), values " << text("objectTemperature").toStdString() << " / " << text("ambientTemperature").toStdString()
               << " / " << text("emissivity").toStdString() << ", sent \"" << text("readSentBox").toStdString()
               << "\", receive timeout " << (timer("receiveTimeout")->isEnabled() ? "armed" : "off");
    }
};

TEST_P(LoopExchanges, EveryAnswerIsAssembledAndJudgedAsSent)
{
    const FaultMode& mode = GetParam();
    const int total = repetitions("THERMO_LOOP_EXCHANGES", 400);
    const int exchanges = (total + int(std::size(kFaultModes)) - 1) / int(std::size(kFaultModes));
    SimProcess sensor(steadySensor(mode.faults));
    ASSERT_TRUE(sensor.isRunning()) << sensor.error();
    openPort(sensor.portPath());
    ASSERT_TRUE(window->portOpen());
    enterWholeSensorRead();
    // The loop box stays unticked: only the ticks given here read.
    ASSERT_FALSE(timer("loopTimer")->isEnabled());

    const int length = int(kSteadyAnswer.size()) + (mode.stray ? 1 : 0);
    int good = 0;
    int corrupted = 0;
    int noFrame = 0;
    int corruptedSent = 0;
    for (int exchange = 1; exchange <= exchanges; ++exchange) {
        clearValues();
        emit timer("loopTimer")->timeout();
        ASSERT_TRUE(waitFor([&] { return rxCount() >= length && (mode.stray || status() != kSent); }))
            << "exchange " << exchange << ": RX " << rxCount() << ", status " << status().toStdString();
        const bool crcCorrupted = mode.badCrcEvery != 0 && exchange % mode.badCrcEvery == 0;
        ASSERT_TRUE(showsAnswer(crcCorrupted)) << "exchange " << exchange;
        corruptedSent += crcCorrupted ? 1 : 0;
        const QString verdict = verdictFor(crcCorrupted);
        ++(verdict == kCrcGood ? good : verdict == kCrcBad ? corrupted : noFrame);
    }
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();
    RecordProperty("exchanges", exchanges);
    RecordProperty("good", good);
    RecordProperty("corrupted", corrupted);
    RecordProperty("no_frame", noFrame);
    RecordProperty("corrupted_sent", corruptedSent);
}

INSTANTIATE_TEST_SUITE_P(FaultModes, LoopExchanges, testing::ValuesIn(kFaultModes),
                         [](const testing::TestParamInfo<FaultMode>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
