// A month of one-minute bit rates is the largest series a chart dialog
// draws. Handling its answer and painting it should cost about as much as
// reading the document at all, which the background call already does.
//
//   parse        QJsonDocument::fromJson of the series document: the reference of the summary's ratios
//   arrival      ChartDialog::seriesLoaded on the GUI thread, until the new chart is on the view
//   first paint  what follows on the event loop until the view has painted the new chart once: the
//                layout the toolkit defers, and the view's own paint
//   repaint      the view drawn again into an image, the chart unchanged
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
        QStringLiteral("http://127.0.0.1:9"), QStringLiteral("bench"),
        QVariantMap{{"name", "sw01 Gi1/0/1"}, {"host_id", 1}, {"port_id", 1}}, nullptr);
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
std::optional<double> parseMs;
std::optional<double> arrivalMs;
std::optional<double> firstPaintMs;
constexpr int kRounds = 9;

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double parseRound()
{
    QElapsedTimer timer;
    timer.start();
    QJsonDocument document = QJsonDocument::fromJson(seriesBytes());
    const double ms = elapsedMs(timer);
    benchmark::DoNotOptimize(document);
    return ms;
}

// The new chart on the dialog's view, painted once by the view itself; the milliseconds of the answer's
// handling and of the event processing until that paint. Empty when the view was not painted once.
struct Arrival
{
    double handledMs = 0;
    double paintedMs = 0;
    int paints = 0;
};

Arrival arrivalRound(ChartDialog &dialog)
{
    QChartView *view = viewOf(dialog);
    PaintCounter counter(view->viewport());
    Arrival arrival;
    QElapsedTimer timer;
    timer.start();
    dialog.seriesLoaded(0, seriesValue());
    arrival.handledMs = elapsedMs(timer);
    timer.restart();
    QCoreApplication::processEvents();
    arrival.paintedMs = elapsedMs(timer);
    arrival.paints = counter.paints;
    return arrival;
}

void BM_ParseSeriesDocument(benchmark::State &state)
{
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(parseRound());
        state.SetIterationTime(times.back() / 1e3);
    }
    parseMs = benchsupport::median(times);
    state.counters["bytes"] = double(seriesBytes().size());
    state.counters["points"] =
        double(seriesValue().toObject().value(QLatin1String("points")).toArray().size());
}

// From the answer's arrival on the GUI thread to the new chart on the view.
void BM_SeriesArrivalToView(benchmark::State &state)
{
    const auto dialog = makeDialog();
    QChartView *view = viewOf(*dialog);
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(arrivalRound(*dialog).handledMs);
        state.SetIterationTime(times.back() / 1e3);
    }
    arrivalMs = benchsupport::median(times);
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
    std::vector<double> times;
    int paints = 0;
    for (auto _ : state) {
        const Arrival arrival = arrivalRound(*dialog);
        times.push_back(arrival.paintedMs);
        state.SetIterationTime(times.back() / 1e3);
        paints = arrival.paints;
    }
    firstPaintMs = benchsupport::median(times);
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
    const double parse = benchsupport::measuredFigure(parseMs, kRounds, parseRound, benchsupport::median);
    std::vector<double> handled;
    std::vector<double> painted;
    if (!arrivalMs || !firstPaintMs) {
        const auto dialog = makeDialog();
        for (int i = 0; i < kRounds; ++i) {
            const Arrival arrival = arrivalRound(*dialog);
            handled.push_back(arrival.handledMs);
            painted.push_back(arrival.paintedMs);
        }
    }
    const double arrival = arrivalMs ? *arrivalMs : benchsupport::median(handled);
    const double firstPaint = firstPaintMs ? *firstPaintMs : benchsupport::median(painted);
    state.counters["parse_ms"] = parse;
    state.counters["arrival_to_view_over_parse"] = arrival / parse;
    state.counters["first_paint_over_parse"] = firstPaint / parse;
    state.counters["arrival_to_painted_over_parse"] = (arrival + firstPaint) / parse;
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
