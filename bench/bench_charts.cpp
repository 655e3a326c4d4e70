// A month of one-minute bit rates is the largest series a chart dialog
// draws. Handling its answer and painting it should cost about as much as
// reading the document at all, which the background call already does.
//
//   parse        QJsonDocument::fromJson of the series document: the reference of the summary's ratios
//   arrival      ChartDialog::seriesLoaded on the GUI thread, until the new chart is on the view
//   first paint  what follows on the event loop until the view has painted the new chart once: the
//                layout the toolkit defers, and the view's own paint
//   repaint      the view drawn again into an image, the chart unchanged
//
// The summary gives the ratios of the GUI thread's own processor time, and of the wall clock.
#include "benchmain.h"
#include "dialogs.h"
#include "metrics.h"
#include "scenario.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int MonthHours = 720;
constexpr int MonthPeriodIndex = 4;
constexpr qint64 Now = 1781352000000; // 2026-06-13 12:00:00 UTC

// The stand-in server's own answer for a busy switch port over 30 days.
const QByteArray &seriesBytes()
{
    static const QByteArray bytes = [] {
        const MetricDefinition traffic{QStringLiteral("in"), QStringLiteral("bps"), 200000, 450000000};
        return metrics::seriesDocument(traffic, 0x5eed, MonthHours, Now);
    }();
    return bytes;
}

const QJsonValue &seriesValue()
{
    static const QJsonValue value = QJsonDocument::fromJson(seriesBytes()).object();
    return value;
}

// A dialog whose label call fails at once (nothing listens there), so it
// never asks for a series of its own and takes the one handed to it as the
// answer to its latest request.
std::unique_ptr<ChartDialog> makeDialog()
{
    auto dialog = std::make_unique<ChartDialog>(
        ServerAccess{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("bench")},
        TargetRecord::port(1, 1, "sw01 Gi1/0/1"), nullptr);
    dialog->findChild<QComboBox *>(QStringLiteral("periodBox"))->setCurrentIndex(MonthPeriodIndex);
    // Laid out as when shown, but painted only where a benchmark paints it.
    dialog->setAttribute(Qt::WA_DontShowOnScreen);
    dialog->show();
    QCoreApplication::processEvents();
    return dialog;
}

QChartView *viewOf(ChartDialog &dialog)
{
    return dialog.findChild<QChartView *>(QStringLiteral("chartView"));
}

void paintOnce(QChartView *view, QImage &image)
{
    QPainter painter(&image);
    view->render(&painter);
}

// Counts the paints the view's own drawing area receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *watched) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Medians of this run, for the summary's ratios; unset until measured.
struct Figure
{
    double cpuMs = 0;
    double wallMs = 0;
};
std::optional<Figure> parseMs;
std::optional<Figure> arrivalMs;
std::optional<Figure> firstPaintMs;
constexpr int kRounds = 9;

// Everything measured here runs on the GUI thread alone, so its own processor time is what the work
// costs; on a busy machine the wall clock also counts the time other programs held the processor.
class Stopwatch
{
public:
    Stopwatch() { restart(); }
    void restart()
    {
        wall.start();
        cpuStart = threadCpuNs();
    }
    Figure elapsed() const
    {
        return {double(threadCpuNs() - cpuStart) / 1e6, double(wall.nsecsElapsed()) / 1e6};
    }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    QElapsedTimer wall;
    qint64 cpuStart = 0;
};

Figure medianOf(const std::vector<Figure> &figures)
{
    std::vector<double> cpu;
    std::vector<double> wall;
    for (const Figure &figure : figures) {
        cpu.push_back(figure.cpuMs);
        wall.push_back(figure.wallMs);
    }
    return {benchsupport::median(cpu), benchsupport::median(wall)};
}

Figure parseRound()
{
    Stopwatch watch;
    QJsonDocument document = QJsonDocument::fromJson(seriesBytes());
    const Figure spent = watch.elapsed();
    benchmark::DoNotOptimize(document);
    return spent;
}

// The new chart on the dialog's view, painted once by the view itself: the time of the answer's handling
// and of the event processing until that paint, and how many paints the view had.
struct Arrival
{
    Figure handled;
    Figure painted;
    int paints = 0;
};

Arrival arrivalRound(ChartDialog &dialog)
{
    QChartView *view = viewOf(dialog);
    PaintCounter counter(view->viewport());
    Arrival arrival;
    Stopwatch watch;
    dialog.seriesLoaded(0, seriesValue());
    arrival.handled = watch.elapsed();
    watch.restart();
    QCoreApplication::processEvents();
    arrival.painted = watch.elapsed();
    arrival.paints = counter.paints;
    return arrival;
}

void BM_ParseSeriesDocument(benchmark::State &state)
{
    std::vector<Figure> times;
    for (auto _ : state) {
        times.push_back(parseRound());
        state.SetIterationTime(times.back().cpuMs / 1e3);
    }
    parseMs = medianOf(times);
    state.counters["bytes"] = double(seriesBytes().size());
    state.counters["points"] =
        double(seriesValue().toObject().value(QLatin1String("points")).toArray().size());
}

// From the answer's arrival on the GUI thread to the new chart on the view.
void BM_SeriesArrivalToView(benchmark::State &state)
{
    const auto dialog = makeDialog();
    QChartView *view = viewOf(*dialog);
    std::vector<Figure> times;
    for (auto _ : state) {
        times.push_back(arrivalRound(*dialog).handled);
        state.SetIterationTime(times.back().cpuMs / 1e3);
    }
    arrivalMs = medianOf(times);
    const auto *series = qobject_cast<QLineSeries *>(view->chart()->series().value(0));
    if (!series || series->count() != 43200)
        state.SkipWithError("the chart does not hold the month's points");
}

// The event processing after the answer until the view has shown the new chart: the layout the toolkit
// defers and the view's own paint, once, as on a screen; the view is the dialog's, at its 860 x 480 size.
void BM_FirstPaintOfNewChart(benchmark::State &state)
{
    const auto dialog = makeDialog();
    QChartView *view = viewOf(*dialog);
    std::vector<Figure> times;
    int paints = 0;
    for (auto _ : state) {
        const Arrival arrival = arrivalRound(*dialog);
        times.push_back(arrival.painted);
        state.SetIterationTime(times.back().cpuMs / 1e3);
        paints = arrival.paints;
    }
    firstPaintMs = medianOf(times);
    if (paints != 1)
        state.SkipWithError("the view did not paint the new chart exactly once");
    state.counters["width"] = view->width();
    state.counters["height"] = view->height();
}

void BM_RepaintSameChart(benchmark::State &state)
{
    const auto dialog = makeDialog();
    QChartView *view = viewOf(*dialog);
    dialog->seriesLoaded(0, seriesValue());
    QCoreApplication::processEvents();
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    paintOnce(view, image);
    for (auto _ : state)
        paintOnce(view, image);
}

// The two ways of filling a series, with the first `state.range(0)` points of
// the month. Shown on a view, every appended point makes the chart work out
// the whole line again, so that way is measured on a short series only, and
// against the same short series handed over whole.
enum class Fill { WholeShown, PointByPointShown, WholeThenShown, PointByPointThenShown };

void fillSeries(benchmark::State &state, Fill fill)
{
    const QJsonArray array = seriesValue().toObject().value(QLatin1String("points")).toArray();
    QList<QPointF> points;
    for (qsizetype i = 0; i < state.range(0) && i < array.size(); ++i)
        points.append(
            QPointF(double(i) * 60000, array.at(i).toObject().value(QLatin1String("v")).toDouble()));
    QChartView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(838, 410);
    view.show();
    const bool shownFirst = fill == Fill::WholeShown || fill == Fill::PointByPointShown;
    const bool whole = fill == Fill::WholeShown || fill == Fill::WholeThenShown;
    for (auto _ : state) {
        auto *chart = new QChart;
        auto *series = new QLineSeries;
        const auto fillIn = [&]() {
            if (whole) {
                series->replace(points);
            } else {
                for (const QPointF &point : points)
                    series->append(point);
            }
        };
        if (!shownFirst)
            fillIn();
        chart->addSeries(series);
        chart->createDefaultAxes();
        QChart *previous = view.chart();
        view.setChart(chart);
        delete previous;
        if (shownFirst)
            fillIn();
        QCoreApplication::processEvents();
    }
}

void BM_FillSeries(benchmark::State &state, Fill fill)
{
    fillSeries(state, fill);
}

} // namespace

// The ratios of this run; what the benchmarks above did not measure in it is measured here the same way.
void BM_Summary(benchmark::State &state)
{
    for (auto _ : state) {
    }
    if (!parseMs) {
        std::vector<Figure> times;
        for (int i = 0; i < kRounds; ++i)
            times.push_back(parseRound());
        parseMs = medianOf(times);
    }
    if (!arrivalMs || !firstPaintMs) {
        const auto dialog = makeDialog();
        std::vector<Figure> handled;
        std::vector<Figure> painted;
        for (int i = 0; i < kRounds; ++i) {
            const Arrival arrival = arrivalRound(*dialog);
            handled.push_back(arrival.handled);
            painted.push_back(arrival.painted);
        }
        if (!arrivalMs)
            arrivalMs = medianOf(handled);
        if (!firstPaintMs)
            firstPaintMs = medianOf(painted);
    }
    state.counters["parse_ms"] = parseMs->cpuMs;
    state.counters["arrival_to_view_over_parse"] = arrivalMs->cpuMs / parseMs->cpuMs;
    state.counters["first_paint_over_parse"] = firstPaintMs->cpuMs / parseMs->cpuMs;
    state.counters["arrival_to_painted_over_parse"] =
        (arrivalMs->cpuMs + firstPaintMs->cpuMs) / parseMs->cpuMs;
    state.counters["wall_parse_ms"] = parseMs->wallMs;
    state.counters["wall_arrival_to_view_over_parse"] = arrivalMs->wallMs / parseMs->wallMs;
    state.counters["wall_first_paint_over_parse"] = firstPaintMs->wallMs / parseMs->wallMs;
}

BENCHMARK(BM_ParseSeriesDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_SeriesArrivalToView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_FirstPaintOfNewChart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_RepaintSameChart)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillSeries, whole_then_shown, Fill::WholeThenShown)
    ->Arg(43200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillSeries, point_by_point_then_shown, Fill::PointByPointThenShown)
    ->Arg(43200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillSeries, whole_into_shown, Fill::WholeShown)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FillSeries, point_by_point_into_shown, Fill::PointByPointShown)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summary)->Iterations(1);

int main(int argc, char **argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
