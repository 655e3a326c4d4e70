// A month of one-minute bit rates is the largest series a chart dialog
// draws. Handling its answer and painting it should cost about as much as
// reading the document at all, which the background call already does.
#include "dialogs.h"
#include "metrics.h"
#include "scenario.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineSeries>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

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

void BM_ParseSeriesDocument(benchmark::State &state)
{
    const QByteArray &bytes = seriesBytes();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.counters["bytes"] = double(bytes.size());
    state.counters["points"] =
        double(seriesValue().toObject().value(QLatin1String("points")).toArray().size());
}

// From the answer's arrival on the GUI thread to the new chart on the view.
void BM_SeriesArrivalToView(benchmark::State &state)
{
    const auto dialog = makeDialog();
    QChartView *view = viewOf(*dialog);
    for (auto _ : state) {
        dialog->seriesLoaded(0, seriesValue());
        benchmark::DoNotOptimize(view->chart());
    }
    QCoreApplication::processEvents();
    const auto *series = qobject_cast<QLineSeries *>(view->chart()->series().value(0));
    if (!series || series->count() != 43200)
        state.SkipWithError("the chart does not hold the month's points");
}

// The first paint of a new chart, with the layout work the toolkit defers to
// the event loop; the view is the dialog's, at its 860 x 480 size.
void BM_FirstPaintOfNewChart(benchmark::State &state)
{
    const auto dialog = makeDialog();
    QChartView *view = viewOf(*dialog);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        dialog->seriesLoaded(0, seriesValue());
        state.ResumeTiming();
        QCoreApplication::processEvents();
        paintOnce(view, image);
    }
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

BENCHMARK(BM_ParseSeriesDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesArrivalToView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPaintOfNewChart)->Unit(benchmark::kMillisecond);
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

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
