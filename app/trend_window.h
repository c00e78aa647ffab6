#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class Boxes;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QGraphicsLineItem;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;
class Readings;
class ValueSeries;

// The trend: TO and TA in °C and the emissivity (on its own axis, right)
// against time, from the readings' history, in a window of its own.
//
// It draws at most ten times a second (or at the screen's refresh rate, if
// that is lower), never per byte and never while an answer is being handled:
// a reading only starts the redraw timer. A reading that interval or more
// after the last redraw is drawn a few milliseconds after its answer has
// been handled: a request that follows the answer at once (reads back to
// back) goes out first, and the redraw falls into its wait for the line;
// readings coming faster wait for the first one after the interval, or, when
// they stop, two intervals at most. A span longer than the plot
// is wide is thinned to the lowest and highest reading of each pixel column.
// The time axis ticks at round times and moves by one tick interval. Pause
// freezes the plot (the readings are still collected; another span is drawn
// around the same end); the newest values go on. Window thread only.
class TrendWindow : public QWidget {
    Q_OBJECT

public:
    TrendWindow(Readings& readings, Boxes& boxes, QWidget* parent = nullptr);
    ~TrendWindow() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    int redrawInterval() const;
    void scheduleRedraw();
    void redraw();
    // The plot, its axes and the range in view; `spanChanged`: the operator
    // chose another span.
    void drawView(bool spanChanged);
    void paintNow();
    void changeSpan();
    void showNewest();
    void showRecordFile();
    void showUnderMouse(const QPoint& viewPosition);
    void setPaused(bool paused);
    void saveImage();
    // Newest time of the three series; false when all are empty.
    bool newestTime(std::int64_t& timeMs) const;
    bool oldestTime(std::int64_t& timeMs) const;
    void drawSeries(const ValueSeries& values, QLineSeries* line, double scale, std::int64_t fromMs, std::int64_t toMs);

    Readings& m_readings;
    Boxes& m_boxes;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceRedraw;
    // The shortest time between two redraws, as of the last redraw.
    int m_redrawMs = 100;
    bool m_paused = false;
    // The view drawn last, in milliseconds since the epoch.
    bool m_viewDrawn = false;
    std::int64_t m_viewFromMs = 0;
    std::int64_t m_viewToMs = 0;
    // Time between two ticks of the time axis.
    std::int64_t m_tickMs = 1'000;

    QComboBox* m_span = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_saveImage = nullptr;
    QLabel* m_recordFile = nullptr;
    QLabel* m_newest = nullptr;
    QLabel* m_inView = nullptr;
    QLabel* m_underMouse = nullptr;
    QChartView* m_view = nullptr;
    QChart* m_chart = nullptr;
    QLineSeries* m_objectTemperature = nullptr;
    QLineSeries* m_ambientTemperature = nullptr;
    QLineSeries* m_emissivity = nullptr;
    QDateTimeAxis* m_timeAxis = nullptr;
    QValueAxis* m_temperatureAxis = nullptr;
    QValueAxis* m_emissivityAxis = nullptr;
    QGraphicsLineItem* m_marker = nullptr;
};
