#include "app/trend_window.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsLineItem>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "app/boxes.h"
#include "app/readings.h"
#include "exchange/sensor_registers.h"

namespace {

constexpr std::int64_t kSecond = 1'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// The width given to a view of a single instant.
constexpr std::int64_t kShortestView = 1'000;
constexpr double kFallbackRefreshRate = 60.0;
// Readings come once a second in the loop, faster only when reads run back to
// back; a redraw at the screen's rate would then take about a twentieth of the
// window thread's time from the exchange. Ten a second keep the trend live.
constexpr int kShortestRedrawIntervalMs = 100;
// From an answer to the redraw of its reading: long enough for a request
// sent right after the answer to be written first.
constexpr int kAfterAnswerMs = 4;

const QColor kObjectColour(200, 30, 30);
const QColor kAmbientColour(30, 90, 200);
const QColor kEmissivityColour(40, 150, 60);

const QString kNone = QStringLiteral("—");

// The time between ticks for about six intervals across `widthMs`.
std::int64_t tickInterval(std::int64_t widthMs)
{
    static constexpr std::int64_t kIntervals[] = {kSecond,      2 * kSecond,  5 * kSecond, 10 * kSecond, 15 * kSecond,
                                                  30 * kSecond, kMinute,      2 * kMinute, 5 * kMinute,  10 * kMinute,
                                                  15 * kMinute, 30 * kMinute, kHour,       2 * kHour,    3 * kHour,
                                                  6 * kHour,    12 * kHour,   kDay};
    constexpr std::int64_t kTicks = 6;
    for (const std::int64_t interval : kIntervals) {
        if (widthMs <= kTicks * interval)
            return interval;
    }
    return (widthMs / kTicks / kDay + 1) * kDay;
}

// The tick at or before `timeMs`: ticks fall on whole intervals of local time.
std::int64_t tickAtOrBefore(std::int64_t timeMs, std::int64_t interval)
{
    const std::int64_t offset = std::int64_t(QDateTime::fromMSecsSinceEpoch(timeMs).offsetFromUtc()) * kSecond;
    const std::int64_t local = timeMs + offset;
    return local - ((local % interval) + interval) % interval - offset;
}

QString decimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QStringLiteral(".") : point;
}

QString temperatureText(std::int32_t hundredths)
{
    return QString::fromStdString(formatHundredths(hundredths, decimalSeparator().toStdString())) +
           QStringLiteral(" °C");
}

QString timeText(std::int64_t timeMs)
{
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("HH:mm:ss"));
}

QString valueText(const std::optional<TimedValue>& value, bool temperature)
{
    if (!value)
        return kNone;
    return temperature ? temperatureText(value->value) : QString::number(value->value);
}

QString extremesText(const std::optional<Extremes>& extremes, bool temperature)
{
    if (!extremes)
        return kNone;
    const QString lowest =
        temperature ? temperatureText(extremes->lowest.value) : QString::number(extremes->lowest.value);
    const QString highest =
        temperature ? temperatureText(extremes->highest.value) : QString::number(extremes->highest.value);
    return lowest + QStringLiteral(" ~ ") + highest;
}

QString readingsText(const QString& lead, const QString& objectTemperature, const QString& ambientTemperature,
                     const QString& emissivity)
{
    return lead + QStringLiteral("   TO ") + objectTemperature + QStringLiteral("   TA ") + ambientTemperature +
           QStringLiteral("   发射率 ") + emissivity;
}

std::optional<TimedValue> newestOf(const ValueSeries& values)
{
    return values.empty() ? std::nullopt : std::optional(values.newest());
}

QLineSeries* makeLine(const QString& name, const char* objectName, const QColor& colour)
{
    auto* line = new QLineSeries;
    line->setName(name);
    line->setObjectName(QString::fromLatin1(objectName));
    QPen pen(colour);
    pen.setWidthF(1.5);
    line->setPen(pen);
    return line;
}

// A readable scale for [low, high]: padded so that a flat line does not sit
// on the plot's edge, ends and ticks on steps of 1, 2 or 5 times a power of
// ten, no finer than `leastStep`: the labels' last digit (tenths of a degree,
// whole numbers for the emissivity), so that no two ticks read alike. The axis
// is touched only when its scale changes: Qt Charts lays the whole chart out
// again for every change of an axis, which costs more than all the rest of a
// redraw.
void setScale(QValueAxis* axis, double low, double high, double leastPadding, double leastStep)
{
    constexpr int kIntervals = 5;
    const double padding = std::max((high - low) * 0.05, leastPadding);
    low -= padding;
    high += padding;
    const double rough = std::max((high - low) / kIntervals, leastStep);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * magnitude;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * magnitude >= rough) {
            step = factor * magnitude;
            break;
        }
    }
    const double min = std::floor(low / step) * step;
    const double max = std::ceil(high / step) * step;
    const int ticks = static_cast<int>(std::lround((max - min) / step)) + 1;
    if (axis->min() != min || axis->max() != max)
        axis->setRange(min, max);
    if (axis->tickCount() != ticks)
        axis->setTickCount(ticks);
}

} // namespace

TrendWindow::TrendWindow(Readings& readings, Boxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), m_readings(readings), m_boxes(boxes)
{
    setObjectName(QStringLiteral("trendWindow"));
    setWindowTitle(QStringLiteral("趋势图"));
    // Closing the main window ends the program even while the trend is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    createControls();
    resize(880, 540);

    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &TrendWindow::redraw);
    connect(&m_readings, &Readings::historyChanged, this, &TrendWindow::scheduleRedraw);
    connect(&m_readings, &Readings::recordChanged, this, &TrendWindow::showRecordFile);
    connect(m_span, &QComboBox::currentIndexChanged, this, &TrendWindow::changeSpan);
    connect(m_pause, &QPushButton::toggled, this, &TrendWindow::setPaused);
    connect(m_saveImage, &QPushButton::clicked, this, &TrendWindow::saveImage);
    showRecordFile();
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::createControls()
{
    auto* spanLabel = new QLabel(QStringLiteral("时间范围："), this);
    m_span = new QComboBox(this);
    m_span->setObjectName(QStringLiteral("spanSelector"));
    m_span->addItem(QStringLiteral("1 分钟"), QVariant::fromValue<qint64>(kMinute));
    m_span->addItem(QStringLiteral("10 分钟"), QVariant::fromValue<qint64>(10 * kMinute));
    m_span->addItem(QStringLiteral("1 小时"), QVariant::fromValue<qint64>(kHour));
    m_span->addItem(QStringLiteral("全部"), QVariant::fromValue<qint64>(0));
    m_span->setCurrentIndex(1);
    spanLabel->setBuddy(m_span);
    m_pause = new QPushButton(QStringLiteral("暂停"), this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_pause->setCheckable(true);
    m_saveImage = new QPushButton(QStringLiteral("保存图片…"), this);
    m_saveImage->setObjectName(QStringLiteral("saveImageButton"));
    m_recordFile = new QLabel(this);
    m_recordFile->setObjectName(QStringLiteral("recordFileLabel"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(spanLabel);
    controls->addWidget(m_span);
    controls->addWidget(m_pause);
    controls->addWidget(m_saveImage);
    controls->addStretch(1);
    controls->addWidget(m_recordFile);

    m_newest = new QLabel(this);
    m_newest->setObjectName(QStringLiteral("newestValues"));
    m_inView = new QLabel(this);
    m_inView->setObjectName(QStringLiteral("valuesInView"));
    m_underMouse = new QLabel(this);
    m_underMouse->setObjectName(QStringLiteral("valuesUnderMouse"));
    for (QLabel* label : {m_newest, m_inView, m_underMouse})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_objectTemperature = makeLine(QStringLiteral("TO (°C)"), "objectTemperatureSeries", kObjectColour);
    m_ambientTemperature = makeLine(QStringLiteral("TA (°C)"), "ambientTemperatureSeries", kAmbientColour);
    m_emissivity = makeLine(QStringLiteral("发射率"), "emissivitySeries", kEmissivityColour);
    for (QLineSeries* line : {m_objectTemperature, m_ambientTemperature, m_emissivity})
        m_chart->addSeries(line);

    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTickCount(7);
    m_temperatureAxis = new QValueAxis;
    m_temperatureAxis->setTitleText(QStringLiteral("温度 (°C)"));
    m_temperatureAxis->setLabelFormat(QStringLiteral("%.1f"));
    m_emissivityAxis = new QValueAxis;
    m_emissivityAxis->setTitleText(QStringLiteral("发射率"));
    m_emissivityAxis->setLabelFormat(QStringLiteral("%d"));
    m_emissivityAxis->setLabelsColor(kEmissivityColour);
    m_emissivityAxis->setTitleBrush(kEmissivityColour);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_temperatureAxis, Qt::AlignLeft);
    m_chart->addAxis(m_emissivityAxis, Qt::AlignRight);
    for (QLineSeries* line : {m_objectTemperature, m_ambientTemperature}) {
        line->attachAxis(m_timeAxis);
        line->attachAxis(m_temperatureAxis);
    }
    m_emissivity->attachAxis(m_timeAxis);
    m_emissivity->attachAxis(m_emissivityAxis);

    // Marks the reading under the mouse.
    m_marker = new QGraphicsLineItem(m_chart);
    m_marker->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    m_marker->setZValue(10);
    m_marker->hide();

    m_view = new QChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("chartView"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setMouseTracking(true);
    m_view->viewport()->setMouseTracking(true);
    m_view->viewport()->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_newest);
    layout->addWidget(m_inView);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_underMouse);
    showUnderMouse(QPoint(-1, -1));
}

// ---- Redrawing ---------------------------------------------------------------

int TrendWindow::redrawInterval() const
{
    const QScreen* shownOn = screen();
    const double rate = shownOn && shownOn->refreshRate() > 0 ? shownOn->refreshRate() : kFallbackRefreshRate;
    return std::max(kShortestRedrawIntervalMs, qRound(1000.0 / rate));
}

void TrendWindow::scheduleRedraw()
{
    if (!isVisible())
        return;
    if (!m_sinceRedraw.isValid() || m_sinceRedraw.elapsed() >= m_redrawMs) {
        if (!m_redrawTimer.isActive() || m_redrawTimer.interval() != kAfterAnswerMs)
            m_redrawTimer.start(kAfterAnswerMs);
        return;
    }
    // Drawn a moment ago: the next reading after the interval is drawn;
    // should none come, the last is drawn two intervals after the first
    // that waited.
    if (!m_redrawTimer.isActive())
        m_redrawTimer.start(2 * m_redrawMs);
}

void TrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    redraw();
}

void TrendWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The thinning follows the plot's width.
    scheduleRedraw();
}

bool TrendWindow::newestTime(std::int64_t& timeMs) const
{
    const ReadingHistory& history = m_readings.history();
    bool any = false;
    for (const ValueSeries* values : {&history.objectTemperature, &history.ambientTemperature, &history.emissivity}) {
        if (!values->empty()) {
            timeMs = any ? std::max(timeMs, values->newest().timeMs) : values->newest().timeMs;
            any = true;
        }
    }
    return any;
}

bool TrendWindow::oldestTime(std::int64_t& timeMs) const
{
    const ReadingHistory& history = m_readings.history();
    bool any = false;
    for (const ValueSeries* values : {&history.objectTemperature, &history.ambientTemperature, &history.emissivity}) {
        if (!values->empty()) {
            timeMs = any ? std::min(timeMs, values->at(0).timeMs) : values->at(0).timeMs;
            any = true;
        }
    }
    return any;
}

void TrendWindow::showNewest()
{
    const ReadingHistory& history = m_readings.history();
    std::int64_t newestMs = 0;
    const QString lead =
        QStringLiteral("最新  ") + (newestTime(newestMs) ? timeText(newestMs) : QStringLiteral("--:--:--"));
    m_newest->setText(readingsText(lead, valueText(newestOf(history.objectTemperature), true),
                                   valueText(newestOf(history.ambientTemperature), true),
                                   valueText(newestOf(history.emissivity), false)));
}

void TrendWindow::drawSeries(const ValueSeries& values, QLineSeries* line, double scale, std::int64_t fromMs,
                             std::int64_t toMs)
{
    const int columns = std::max(1, qRound(m_chart->plotArea().width()));
    const std::vector<TimedValue> thinned = values.thinned(values.within(fromMs, toMs), std::size_t(columns));
    QList<QPointF> points;
    points.reserve(qsizetype(thinned.size()));
    for (const TimedValue& reading : thinned)
        points.append(QPointF(double(reading.timeMs), reading.value * scale));
    line->replace(points);
}

void TrendWindow::redraw()
{
    m_redrawTimer.stop();
    m_sinceRedraw.start();
    m_redrawMs = redrawInterval();
    showNewest();
    if (!m_paused)
        drawView(false);
    paintNow();
}

void TrendWindow::paintNow()
{
    // Painted now, in one go: left to the event loop, the chart's scene and
    // then the window post their updates one after the other, and the paint
    // would come later, while an answer's bytes are being handled.
    QCoreApplication::sendPostedEvents(m_view->scene(), QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void TrendWindow::drawView(bool spanChanged)
{
    const ReadingHistory& history = m_readings.history();
    std::int64_t newestMs = 0;
    std::int64_t oldestMs = 0;
    if (!newestTime(newestMs) || !oldestTime(oldestMs)) {
        m_inView->setText(readingsText(QStringLiteral("视图内范围"), kNone, kNone, kNone));
        return;
    }
    // The time axis ends on ticks at round times and moves by one tick
    // interval when the newest reading passes its end. Between moves only
    // points are added: a moved axis costs Qt Charts a new layout and a
    // repaint of every label, several times a redraw that only adds points.
    const std::int64_t spanMs = m_span->currentData().toLongLong();
    std::int64_t fromMs = m_viewFromMs;
    std::int64_t toMs = m_viewToMs;
    if (!m_viewDrawn || spanChanged || (!m_paused && newestMs > m_viewToMs)) {
        // Paused, another span is drawn around the last reading in view.
        const std::int64_t lastMs = m_viewDrawn && m_paused ? std::min(newestMs, m_viewToMs) : newestMs;
        if (spanMs > 0 && lastMs - oldestMs >= spanMs) {
            m_tickMs = tickInterval(spanMs);
            toMs = tickAtOrBefore(lastMs, m_tickMs) + m_tickMs;
            fromMs = toMs - spanMs;
        } else {
            // All readings, also while they cover less than the span.
            m_tickMs = tickInterval(std::max(lastMs - oldestMs, kShortestView));
            fromMs = tickAtOrBefore(oldestMs, m_tickMs);
            toMs = tickAtOrBefore(lastMs, m_tickMs) + m_tickMs;
        }
    }
    if (!m_viewDrawn || fromMs != m_viewFromMs || toMs != m_viewToMs) {
        const QString format = toMs - fromMs > kDay      ? QStringLiteral("MM-dd HH:mm")
                               : m_tickMs % kMinute == 0 ? QStringLiteral("HH:mm")
                                                         : QStringLiteral("HH:mm:ss");
        if (m_timeAxis->format() != format)
            m_timeAxis->setFormat(format);
        m_timeAxis->setTickCount(static_cast<int>((toMs - fromMs) / m_tickMs) + 1);
        m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
        // Its place on the old axis is no reading's now.
        m_marker->hide();
    }
    m_viewFromMs = fromMs;
    m_viewToMs = toMs;
    m_viewDrawn = true;

    drawSeries(history.objectTemperature, m_objectTemperature, 0.01, fromMs, toMs);
    drawSeries(history.ambientTemperature, m_ambientTemperature, 0.01, fromMs, toMs);
    drawSeries(history.emissivity, m_emissivity, 1.0, fromMs, toMs);

    const auto extremesInView = [&](const ValueSeries& values) { return values.extremes(values.within(fromMs, toMs)); };
    const std::optional<Extremes> objectRange = extremesInView(history.objectTemperature);
    const std::optional<Extremes> ambientRange = extremesInView(history.ambientTemperature);
    const std::optional<Extremes> emissivityRange = extremesInView(history.emissivity);
    if (objectRange || ambientRange) {
        std::int32_t low = INT32_MAX;
        std::int32_t high = INT32_MIN;
        for (const auto& range : {objectRange, ambientRange}) {
            if (range) {
                low = std::min(low, range->lowest.value);
                high = std::max(high, range->highest.value);
            }
        }
        setScale(m_temperatureAxis, low / 100.0, high / 100.0, 0.1, 0.1);
    }
    if (emissivityRange)
        setScale(m_emissivityAxis, emissivityRange->lowest.value, emissivityRange->highest.value, 1.0, 1.0);
    m_inView->setText(readingsText(QStringLiteral("视图内范围"), extremesText(objectRange, true),
                                   extremesText(ambientRange, true), extremesText(emissivityRange, false)));
}

// ---- Operator actions ---------------------------------------------------------

void TrendWindow::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused)
        redraw();
}

void TrendWindow::changeSpan()
{
    // Also while paused: around the frozen end.
    drawView(true);
    paintNow();
}

void TrendWindow::showRecordFile()
{
    const QString path = m_readings.recordPath();
    m_recordFile->setVisible(!path.isEmpty());
    m_recordFile->setText(QStringLiteral("记录：") + QFileInfo(path).fileName());
    m_recordFile->setToolTip(path);
}

void TrendWindow::saveImage()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString name = QStringLiteral("thermo-rtu-trend-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".png");
    const QString path = m_boxes.saveFilePath(this, QStringLiteral("保存趋势图"), QDir(folder).filePath(name),
                                              QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty())
        return;
    QImageWriter writer(path, "png");
    if (!writer.write(m_view->grab().toImage()))
        m_boxes.warning(this, QStringLiteral("无法保存图片 ") + path + QStringLiteral("：") + writer.errorString());
}

// ---- The readings under the mouse ---------------------------------------------

bool TrendWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport()) {
        if (event->type() == QEvent::MouseMove)
            showUnderMouse(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            showUnderMouse(QPoint(-1, -1));
    }
    return QWidget::eventFilter(watched, event);
}

void TrendWindow::showUnderMouse(const QPoint& viewPosition)
{
    const QString lead = QStringLiteral("光标处  ");
    const QPointF chartPosition = m_chart->mapFromScene(m_view->mapToScene(viewPosition));
    std::int64_t newestMs = 0;
    if (viewPosition.x() < 0 || !m_chart->plotArea().contains(chartPosition) || !newestTime(newestMs)) {
        m_underMouse->setText(readingsText(lead + QStringLiteral("--:--:--"), kNone, kNone, kNone));
        m_marker->hide();
        return;
    }
    const auto timeMs = static_cast<std::int64_t>(m_chart->mapToValue(chartPosition, m_objectTemperature).x());
    const ReadingHistory& history = m_readings.history();
    // The reading nearest the mouse, if the view shows it.
    const auto inView = [&](const ValueSeries& values) -> std::optional<TimedValue> {
        const std::optional<TimedValue> reading = values.nearest(timeMs);
        if (!reading || reading->timeMs < m_viewFromMs || reading->timeMs > m_viewToMs)
            return std::nullopt;
        return reading;
    };
    const std::optional<TimedValue> objectTemperature = inView(history.objectTemperature);
    const std::optional<TimedValue> ambientTemperature = inView(history.ambientTemperature);
    const std::optional<TimedValue> emissivity = inView(history.emissivity);
    std::optional<std::int64_t> readingMs;
    for (const auto& reading : {objectTemperature, ambientTemperature, emissivity}) {
        if (reading && (!readingMs || std::abs(reading->timeMs - timeMs) < std::abs(*readingMs - timeMs)))
            readingMs = reading->timeMs;
    }
    m_underMouse->setText(readingsText(lead + (readingMs ? timeText(*readingMs) : QStringLiteral("--:--:--")),
                                       valueText(objectTemperature, true), valueText(ambientTemperature, true),
                                       valueText(emissivity, false)));
    if (!readingMs) {
        m_marker->hide();
        return;
    }
    const qreal x = m_chart->mapToPosition(QPointF(double(*readingMs), 0), m_objectTemperature).x();
    const QRectF plot = m_chart->plotArea();
    m_marker->setLine(x, plot.top(), x, plot.bottom());
    m_marker->show();
}
