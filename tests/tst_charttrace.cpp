#include "charttrace.h"
#include "testmain.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QImage>
#include <QLegend>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QRandomGenerator>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr qint64 Start = 1781352000000; // 2026-06-13 12:00:00 UTC
constexpr qint64 MinuteMs = 60000;
const QSize ViewSize(838, 410);
constexpr int LineRedBelow = 190;

// A chart as the chart dialog builds one: time along the bottom, values on the left from 0, the legend on.
struct Shown
{
    explicit Shown(const QList<QPointF> &points, bool traced)
    {
        series = new QLineSeries;
        series->setName(QStringLiteral("in (Mbit/s)"));
        series->replace(points);
        QPen pen = series->pen();
        pen.setColor(QColor(0x2e, 0x9d, 0x4f));
        pen.setWidthF(1.6);
        series->setPen(pen);
        auto *timeAxis = new QDateTimeAxis;
        timeAxis->setFormat(QStringLiteral("MM-dd HH:mm"));
        auto *valueAxis = new QValueAxis;
        double largest = 0;
        for (const QPointF &point : points)
            largest = std::max(largest, point.y());
        valueAxis->setRange(0, largest > 0 ? largest * 1.1 : 1);
        auto *chart = new QChart;
        chart->addAxis(timeAxis, Qt::AlignBottom);
        chart->addAxis(valueAxis, Qt::AlignLeft);
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(valueAxis);
        chart->legend()->setVisible(true);
        view.setRenderHint(QPainter::Antialiasing);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(ViewSize);
        view.show();
        if (traced)
            ChartTrace::showOn(&view, chart, series);
        else
            view.setChart(chart);
        QCoreApplication::processEvents();
    }

    QImage image() { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QChartView view;
    QLineSeries *series = nullptr;
};

QList<QPointF> minutes(int count, const std::function<double(int)> &value)
{
    QList<QPointF> points;
    for (int i = 0; i < count; ++i)
        points.append(QPointF(double(Start + i * MinuteMs), value(i)));
    return points;
}

// The pixels of two images that differ by more than `tolerance` in some channel.
int differingPixels(const QImage &a, const QImage &b, int tolerance)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            count += d > tolerance;
        }
    }
    return count;
}

bool showsLine(const QImage &image, int x, int y)
{
    return qRed(image.pixel(x, y)) < LineRedBelow;
}

// The pixels of `area` where `a` shows the line and `b` shows it nowhere
// within a pixel's reach.
int linePixelsMissing(const QImage &a, const QImage &b, const QRect &area)
{
    int missing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!showsLine(a, x, y))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = showsLine(b, x + dx, y + dy);
            }
            missing += !near;
        }
    }
    return missing;
}

// A few points an hour, at the bottom edge of the plot area every ten
// minutes, where the clip decides what shows.
QList<QPointF> hourTouchingTheEdge()
{
    return minutes(60, [](int i) { return i % 10 == 0 ? 0 : 2 + std::sin(i / 5.0); });
}

} // namespace

class TestChartTrace : public QObject
{
    Q_OBJECT
private slots:
    void drawsWhatTheChartDraws_data();
    void drawsWhatTheChartDraws();
    void denseLineCoversWhatTheChartCovers();
    void drawnOnceAfterTheChartIsLaidOutAgain();
};

// Where no run of points is passed over, the trace strokes the segments the
// chart would: the view shows the same pixels, legend and axes included.
void TestChartTrace::drawsWhatTheChartDraws_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::newRow("an hour touching the bottom edge") << hourTouchingTheEdge();
    QTest::newRow("a day of minutes") << minutes(1440, [](int i) { return 40 + 30 * std::sin(i / 90.0); });
    QTest::newRow("two points") << minutes(2, [](int i) { return 1.0 + i; });
    QTest::newRow("one point: no line") << minutes(1, [](int) { return 3.0; });
    QTest::newRow("no points") << QList<QPointF>();
}

void TestChartTrace::drawsWhatTheChartDraws()
{
    QFETCH(QList<QPointF>, points);
    Shown reference(points, false);
    Shown traced(points, true);
    QCOMPARE(traced.series->points(), points);
    QCOMPARE(differingPixels(reference.image(), traced.image(), 0), 0);
}

// A month of minutes puts some fifty points in each pixel column: the trace
// passes over most of them, yet the line shows wherever the chart's own
// shows, within a pixel, and the series still holds every point.
void TestChartTrace::denseLineCoversWhatTheChartCovers()
{
    QRandomGenerator random(0x5eed);
    const QList<QPointF> points =
        minutes(43200, [&](int i) { return 200 + 150 * std::sin(i / 1440.0 * 6.283) + random.bounded(80); });
    Shown reference(points, false);
    Shown traced(points, true);
    QCOMPARE(traced.series->points(), points);
    QCOMPARE(traced.view.chart()->plotArea(), reference.view.chart()->plotArea());
    // Inside the axes and the plot area's frame.
    const QRect area = traced.view.chart()->plotArea().toAlignedRect().adjusted(2, 2, -2, -2);
    const QImage expected = reference.image();
    const QImage drawn = traced.image();
    QCOMPARE(linePixelsMissing(expected, drawn, area), 0);
    QCOMPARE(linePixelsMissing(drawn, expected, area), 0);
    // Only the antialiased edges of the line may differ, and rarely by much.
    QVERIFY(differingPixels(expected, drawn, 128) < area.width() / 10);
}

// A resized window lays the chart out again, and the chart's own item then
// works the points out too: the line is still drawn once, where it belongs.
void TestChartTrace::drawnOnceAfterTheChartIsLaidOutAgain()
{
    const QList<QPointF> points = hourTouchingTheEdge();
    Shown reference(points, false);
    Shown traced(points, true);
    for (Shown *shown : {&reference, &traced}) {
        shown->view.resize(ViewSize + QSize(200, 90));
        QCoreApplication::processEvents();
    }
    QVERIFY(traced.view.chart()->plotArea().width() > ViewSize.width() - 100);
    QCOMPARE(differingPixels(reference.image(), traced.image(), 0), 0);
}

TEVRA_TEST_MAIN(TestChartTrace)
#include "tst_charttrace.moc"
