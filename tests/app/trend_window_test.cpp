#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QValueAxis>
#include <QGraphicsLineItem>
#include <QImageReader>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <stdlib.h>
#include <time.h>

#include "app/readings.h"
#include "app/trend_window.h"
#include "recording_boxes.h"
#include "tests/support/scratch_folder.h"

namespace {

// 2026-12-17 03:00:00 UTC: the readings' clock, a whole hour, on which the
// time axis's ticks fall in the time zone the tests pin.
constexpr std::int64_t kStartMs = 1'797'476'400'000;

Reading reading(std::int64_t atMs, std::optional<std::uint16_t> objectTemperature,
                std::optional<std::int16_t> ambientTemperature, std::optional<std::int16_t> emissivity)
{
    Reading record;
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(atMs));
    record.address = 1;
    record.objectTemperature = objectTemperature;
    record.ambientTemperature = ambientTemperature;
    record.emissivity = emissivity;
    record.outcome = Verdict{Verdict::Kind::Ok};
    return record;
}

class Trend : public testing::Test {
protected:
    // Ticks fall on round local times: the zone is pinned.
    static void SetUpTestSuite() { setZone("UTC"); }
    static void TearDownTestSuite() { setZone(nullptr); }
    static void setZone(const char* zone)
    {
        if (zone)
            ::setenv("TZ", zone, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    void SetUp() override
    {
        trend.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&trend));
    }

    QDateTimeAxis* timeAxis() const { return static_cast<QDateTimeAxis*>(chart()->axes(Qt::Horizontal).first()); }

    QChart* chart() const { return trend.findChild<QChartView*>(QStringLiteral("chartView"))->chart(); }
    QLineSeries* line(const char* name) const
    {
        for (QAbstractSeries* series : chart()->series()) {
            if (series->objectName() == QLatin1String(name))
                return static_cast<QLineSeries*>(series);
        }
        ADD_FAILURE() << "no series " << name;
        return nullptr;
    }
    QLineSeries* objectTemperature() const { return line("objectTemperatureSeries"); }
    QString text(const char* name) const { return trend.findChild<QLabel*>(QLatin1String(name))->text(); }
    void chooseSpan(const QString& span)
    {
        auto* selector = trend.findChild<QComboBox*>(QStringLiteral("spanSelector"));
        selector->setCurrentIndex(selector->findText(span));
    }
    // Readings every `stepMs` from kStartMs, TO rising by 0.01 °C each.
    void addRamp(int count, std::int64_t stepMs)
    {
        for (int i = 0; i < count; ++i)
            readings.take(reading(kStartMs + i * stepMs, std::uint16_t(2000 + i), 2200, 95));
    }

    RecordingBoxes boxes;
    Readings readings;
    TrendWindow trend{readings, boxes};
};

TEST_F(Trend, IsAResizableWindowOfItsOwn)
{
    EXPECT_TRUE(trend.isWindow());
    EXPECT_EQ(trend.windowTitle(), QStringLiteral("趋势图"));
    EXPECT_NE(trend.minimumSize(), trend.maximumSize());
    EXPECT_FALSE(trend.testAttribute(Qt::WA_QuitOnClose));
}

TEST_F(Trend, ReadingsBecomePointsWithTheValuesShown)
{
    readings.take(reading(kStartMs, 2534, -100, 95));
    readings.take(reading(kStartMs + 1000, 2540, -95, std::nullopt));
    readings.take(reading(kStartMs + 2000, 65436, 2200, 90));

    QTRY_COMPARE(objectTemperature()->count(), 3);
    EXPECT_EQ(objectTemperature()->points(),
              (QList<QPointF>{
                  {double(kStartMs), 25.34}, {double(kStartMs + 1000), 25.40}, {double(kStartMs + 2000), 654.36}}));
    EXPECT_EQ(line("ambientTemperatureSeries")->points(),
              (QList<QPointF>{
                  {double(kStartMs), -1.00}, {double(kStartMs + 1000), -0.95}, {double(kStartMs + 2000), 22.00}}));
    EXPECT_EQ(line("emissivitySeries")->points(),
              (QList<QPointF>{{double(kStartMs), 95}, {double(kStartMs + 2000), 90}}));
    EXPECT_TRUE(text("newestValues").contains(QStringLiteral("TO 654.36 °C   TA 22.00 °C   发射率 90")))
        << text("newestValues").toStdString();
    EXPECT_TRUE(text("valuesInView")
                    .contains(QStringLiteral("TO 25.34 °C ~ 654.36 °C   TA -1.00 °C ~ 22.00 °C   发射率 90 ~ 95")))
        << text("valuesInView").toStdString();
}

TEST_F(Trend, ManyReadingsAreDrawnInOneRedrawNotOneEach)
{
    int redraws = 0;
    QObject::connect(objectTemperature(), &QXYSeries::pointsReplaced, [&] { ++redraws; });
    addRamp(500, 1000);
    QTRY_COMPARE(objectTemperature()->count(), 500);
    EXPECT_EQ(redraws, 1);
}

TEST_F(Trend, TemperatureTicksNeverReadAlike)
{
    // Flat: the scale is as fine as it gets.
    readings.take(reading(kStartMs, 2534, 2534, 95));
    readings.take(reading(kStartMs + 1000, 2534, 2534, 95));
    QTRY_COMPARE(objectTemperature()->count(), 2);
    QValueAxis* temperature = nullptr;
    for (QAbstractAxis* axis : chart()->axes(Qt::Vertical)) {
        if (axis->titleText() == QStringLiteral("温度 (°C)"))
            temperature = static_cast<QValueAxis*>(axis);
    }
    ASSERT_NE(temperature, nullptr);
    ASSERT_GE(temperature->tickCount(), 2);
    QStringList labels;
    const double step = (temperature->max() - temperature->min()) / (temperature->tickCount() - 1);
    for (int i = 0; i < temperature->tickCount(); ++i)
        labels.append(QString::asprintf(temperature->labelFormat().toLatin1().constData(), temperature->min() + i * step));
    EXPECT_EQ(labels.removeDuplicates(), 0) << labels.join(QLatin1Char(' ')).toStdString();
    EXPECT_LE(temperature->min(), 25.34);
    EXPECT_GE(temperature->max(), 25.34);
}

TEST_F(Trend, SpanShowsTheLastMinutesOrEverything)
{
    // Two hours at one reading every 10 s: 720 readings, TO 20.00 to 27.19,
    // the last at 01:59:50 past a whole hour.
    addRamp(720, 10'000);
    const std::int64_t lastMs = kStartMs + 719 * 10'000;
    // The default, 10 minutes, ticks every 2 minutes: up to 02:00:00.
    QTRY_COMPARE(objectTemperature()->count(), 60);
    EXPECT_EQ(timeAxis()->min().toMSecsSinceEpoch(), kStartMs + 110 * 60'000);
    EXPECT_EQ(timeAxis()->max().toMSecsSinceEpoch(), kStartMs + 120 * 60'000);
    EXPECT_EQ(timeAxis()->tickCount(), 6);
    EXPECT_EQ(timeAxis()->format(), QStringLiteral("HH:mm"));

    chooseSpan(QStringLiteral("1 分钟"));
    EXPECT_EQ(timeAxis()->min().toMSecsSinceEpoch(), lastMs - 50'000);
    EXPECT_EQ(timeAxis()->max().toMSecsSinceEpoch(), lastMs + 10'000);
    EXPECT_EQ(timeAxis()->tickCount(), 7);
    EXPECT_EQ(timeAxis()->format(), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(objectTemperature()->count(), 6);
    EXPECT_EQ(objectTemperature()->at(0), QPointF(double(lastMs - 50'000), 27.14));
    EXPECT_TRUE(text("valuesInView").contains(QStringLiteral("TO 27.14 °C ~ 27.19 °C")));

    // Everything: two hours, ticks every 30 minutes.
    chooseSpan(QStringLiteral("全部"));
    EXPECT_EQ(objectTemperature()->count(), 720);
    EXPECT_TRUE(text("valuesInView").contains(QStringLiteral("TO 20.00 °C ~ 27.19 °C")));
    EXPECT_EQ(timeAxis()->min().toMSecsSinceEpoch(), kStartMs);
    EXPECT_EQ(timeAxis()->max().toMSecsSinceEpoch(), kStartMs + 120 * 60'000);
    EXPECT_EQ(timeAxis()->tickCount(), 5);
}

TEST_F(Trend, TimeAxisMovesByOneTickWhenTheNewestReadingPassesItsEnd)
{
    int axisMoves = 0;
    chooseSpan(QStringLiteral("1 分钟"));
    addRamp(60, 1000); // 0 s to 59 s, the axis up to 60 s
    QTRY_COMPARE(objectTemperature()->count(), 60);
    QObject::connect(timeAxis(), &QDateTimeAxis::rangeChanged, [&] { ++axisMoves; });
    // A reading a second, each drawn on its own: the axis moves at the
    // reading of 61 s to end at 70 s, then at 71 s to end at 80 s.
    for (int i = 60; i < 78; ++i) {
        readings.take(reading(kStartMs + i * 1000, std::uint16_t(2000 + i), 2200, 95));
        QTRY_COMPARE(objectTemperature()->points().last().x(), double(kStartMs + i * 1000));
    }
    EXPECT_EQ(axisMoves, 2);
    EXPECT_EQ(timeAxis()->min().toMSecsSinceEpoch(), kStartMs + 20'000);
    EXPECT_EQ(timeAxis()->max().toMSecsSinceEpoch(), kStartMs + 80'000);
}

TEST_F(Trend, LongSpanIsThinnedToThePlotWidth)
{
    addRamp(5000, 1000);
    chooseSpan(QStringLiteral("全部"));
    QTRY_VERIFY(objectTemperature()->count() > 0);
    // At most two points a pixel column of the plot, which is narrower than
    // the view (the axes' labels settle their width after the points).
    EXPECT_LE(objectTemperature()->count(), 2 * trend.findChild<QChartView*>(QStringLiteral("chartView"))->width());
    EXPECT_EQ(objectTemperature()->points().first(), QPointF(double(kStartMs), 20.00));
    EXPECT_EQ(objectTemperature()->points().last(), QPointF(double(kStartMs + 4999 * 1000), 69.99));
}

TEST_F(Trend, PauseFreezesTheViewWhileReadingsAreStillTaken)
{
    addRamp(10, 1000);
    QTRY_COMPARE(objectTemperature()->count(), 10);
    QTest::mouseClick(trend.findChild<QPushButton*>(QStringLiteral("pauseButton")), Qt::LeftButton);
    readings.take(reading(kStartMs + 10'000, 3000, 2200, 95));
    QTRY_VERIFY(text("newestValues").contains(QStringLiteral("TO 30.00 °C")));
    EXPECT_EQ(objectTemperature()->count(), 10);
    EXPECT_EQ(readings.history().objectTemperature.size(), 11u);
    QTest::mouseClick(trend.findChild<QPushButton*>(QStringLiteral("pauseButton")), Qt::LeftButton);
    EXPECT_EQ(objectTemperature()->count(), 11);
}

TEST_F(Trend, MouseShowsTheReadingUnderIt)
{
    addRamp(60, 1000);
    QTRY_COMPARE(objectTemperature()->count(), 60);
    const QPointF reading30(double(kStartMs + 30'000), 20.30);
    QGraphicsView* view = chart()->scene()->views().first();
    const QPoint at = view->mapFromScene(chart()->mapToScene(chart()->mapToPosition(reading30, objectTemperature())));
    QTest::mouseMove(view->viewport(), at);
    const QString expected = QDateTime::fromMSecsSinceEpoch(kStartMs + 30'000).toString(QStringLiteral("HH:mm:ss")) +
                             QStringLiteral("   TO 20.30 °C   TA 22.00 °C   发射率 95");
    QTRY_VERIFY2(text("valuesUnderMouse").endsWith(expected), qPrintable(text("valuesUnderMouse")));
    // A line marks it, and goes when the mouse leaves the plot.
    QGraphicsLineItem* marker = nullptr;
    for (QGraphicsItem* item : chart()->childItems()) {
        if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item))
            marker = line;
    }
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->isVisible());
    EXPECT_NEAR(marker->line().x1(), chart()->mapToPosition(reading30, objectTemperature()).x(), 0.5);
    QTest::mouseMove(view->viewport(), QPoint(1, 1));
    QTRY_VERIFY(!marker->isVisible());
    EXPECT_TRUE(text("valuesUnderMouse").endsWith(QStringLiteral("--:--:--   TO —   TA —   发射率 —")));
}

TEST_F(Trend, SavesThePlotAsPng)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    addRamp(20, 1000);
    const QString path = QString::fromStdString(folder.file("trend.png"));
    boxes.savePaths << path;
    QTest::mouseClick(trend.findChild<QPushButton*>(QStringLiteral("saveImageButton")), Qt::LeftButton);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("save: 保存趋势图 ")));
    EXPECT_TRUE(boxes.shown[0].contains(QStringLiteral("/thermo-rtu-trend-")));
    EXPECT_TRUE(boxes.shown[0].endsWith(QStringLiteral(".png")));
    QImageReader image(path);
    EXPECT_EQ(image.format(), "png");
    EXPECT_GT(image.size().width(), 100);

    boxes.shown.clear();
    const QString unwritable = QString::fromStdString(folder.file("missing/trend.png"));
    boxes.savePaths << unwritable;
    QTest::mouseClick(trend.findChild<QPushButton*>(QStringLiteral("saveImageButton")), Qt::LeftButton);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[1].startsWith(QStringLiteral("warning: 无法保存图片 ") + unwritable + QStringLiteral("：")))
        << boxes.shown[1].toStdString();
}

TEST_F(Trend, CancelledSaveWritesNothing)
{
    QTest::mouseClick(trend.findChild<QPushButton*>(QStringLiteral("saveImageButton")), Qt::LeftButton);
    EXPECT_EQ(boxes.shown.size(), 1);
}

TEST_F(Trend, NamesTheRunningRecordFile)
{
    ScratchFolder folder;
    ASSERT_TRUE(folder.made());
    auto* name = trend.findChild<QLabel*>(QStringLiteral("recordFileLabel"));
    EXPECT_FALSE(name->isVisible());
    const QString path = QString::fromStdString(folder.file("kiln.csv"));
    ASSERT_FALSE(readings.startRecord(path));
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("记录：kiln.csv"));
    EXPECT_EQ(name->toolTip(), path);
    readings.stopRecord();
    EXPECT_FALSE(name->isVisible());
}

TEST(TrendOpenedLater, ShowsTheReadingsTakenBefore)
{
    RecordingBoxes boxes;
    Readings readings;
    readings.take(reading(kStartMs, 2534, -100, 95));
    readings.take(reading(kStartMs + 1000, 2535, -100, 95));
    TrendWindow trend(readings, boxes);
    trend.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&trend));
    QLineSeries* objectTemperature = nullptr;
    for (QAbstractSeries* series : trend.findChild<QChartView*>(QStringLiteral("chartView"))->chart()->series()) {
        if (series->objectName() == QLatin1String("objectTemperatureSeries"))
            objectTemperature = static_cast<QLineSeries*>(series);
    }
    ASSERT_NE(objectTemperature, nullptr);
    EXPECT_EQ(objectTemperature->count(), 2);
}

} // namespace
