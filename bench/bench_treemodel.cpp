// Cost of turning the server's tree document into the main window's rows, on a document of 200 groups,
// 20 000 hosts, 10 checks and 2 ports per host. The builder runs on the GUI thread on every poll.
//
//   parse      QJsonDocument::fromJson of the document bytes: the reference every poll pays anyway
//   bare fill  five text-only items per row appended under detached parents: the floor of this model type
//   build      treemodel::buildTreeModel filling an empty model under the window's filter proxy shown
//              by a tree view, with and without an active filter: the first tree of a run
//   refill unchanged   the same call on the model full of the same document: finding that nothing differs
//   memory     heap per row with the model full, and the extra peak while the unchanged document is
//              refilled

#include "benchmain.h"
#include "treedocument.h"
#include "treefilter.h"
#include "treemodel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardItemModel>
#include <QTreeView>

#include <malloc.h>
#include <sys/resource.h>

#include <numeric>
#include <optional>
#include <vector>

namespace {

using benchsupport::resetPeakRss;
using benchsupport::statusField;

// Rounds of each timed benchmark; the summary measures as many of those this run did not.
constexpr int kRounds = 5;
// Matches the hosts of one site, a few hundred of 20 000.
const QString kFilterText = QStringLiteral("WEB-STO");

// Mean times of this run, for the ratios of the summary; unset until measured.
std::optional<double> parseMs;
std::optional<double> bareFillMs;
std::optional<double> buildMs[2];
std::optional<double> refillUnchangedMs[2];

double mean(const std::vector<double> &values)
{
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

double processCpuMs()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

using Document = LargeDocument;

const Document &document()
{
    return largeDocument();
}

// Heap in use over all malloc arenas (helper threads allocate in their own), small and mapped blocks.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Deletes a detached tree children first, so tearing down the baseline does not take longer than needed.
void freeTree(QStandardItem *item)
{
    for (int r = 0; r < item->rowCount(); ++r)
        for (int c = 0; c < item->columnCount(); ++c)
            if (QStandardItem *child = item->child(r, c))
                freeTree(child);
    item->removeRows(0, item->rowCount());
}

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1StringView(key)).toString();
}

QList<QStandardItem *> textRow(const QString &a, const QString &b, const QString &c, const QString &d,
                               const QString &e)
{
    return {new QStandardItem(a), new QStandardItem(b), new QStandardItem(c), new QStandardItem(d),
            new QStandardItem(e)};
}

// The baseline: every row as five text items, texts read from the document, groups flat under the root,
// hosts under their group, checks and ports under their host. No roles, icons, brushes or model.
void bareFill(const QJsonObject &tree, QStandardItem *root)
{
    QHash<int, QStandardItem *> groupItems;
    for (const auto &value : tree.value(QLatin1StringView("groups")).toArray()) {
        const QJsonObject group = value.toObject();
        const auto row = textRow(text(group, "name"), text(group, "status"), {}, {}, {});
        root->appendRow(row);
        groupItems.insert(group.value(QLatin1StringView("id")).toInt(), row.first());
    }
    QHash<int, QStandardItem *> hostItems;
    for (const auto &value : tree.value(QLatin1StringView("hosts")).toArray()) {
        const QJsonObject host = value.toObject();
        const auto row = textRow(text(host, "name"), text(host, "status"), {}, {}, {});
        groupItems.value(host.value(QLatin1StringView("group_id")).toInt(), root)->appendRow(row);
        hostItems.insert(host.value(QLatin1StringView("id")).toInt(), row.first());
    }
    for (const auto &value : tree.value(QLatin1StringView("plugins")).toArray()) {
        const QJsonObject check = value.toObject();
        if (QStandardItem *host = hostItems.value(check.value(QLatin1StringView("host_id")).toInt()))
            host->appendRow(textRow(text(check, "name"), text(check, "status"), text(check, "output_text"),
                                    text(check, "last_success_at"), {}));
    }
    for (const auto &value : tree.value(QLatin1StringView("ports")).toArray()) {
        const QJsonObject port = value.toObject();
        if (QStandardItem *host = hostItems.value(port.value(QLatin1StringView("host_id")).toInt()))
            host->appendRow(textRow(text(port, "name"), text(port, "status"), text(port, "output_text"),
                                    text(port, "collected_at"), {}));
    }
}

double parseRound(const Document &doc)
{
    QElapsedTimer timer;
    timer.start();
    QJsonDocument parsed = QJsonDocument::fromJson(doc.bytes);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(parsed);
    return ms;
}

double bareFillRound(const Document &doc, qint64 *rows = nullptr)
{
    QStandardItem root;
    QElapsedTimer timer;
    timer.start();
    bareFill(doc.tree, &root);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (rows)
        *rows = countRows(&root);
    freeTree(&root);
    // Every round starts from the same heap: freed blocks left lying about make malloc slow.
    malloc_trim(0);
    return ms;
}

// What a timed round fills: an emptied model, or the model that already holds the same document.
enum class Refill { FromEmpty, Unchanged };

// A model under the window's filter proxy, shown by a tree view, that holds a full tree.
class BuildSetting
{
public:
    BuildSetting(const Document &doc, bool filtered, Refill refill)
        : doc(doc), filtered(filtered), refill(refill), proxy(&model, nullptr)
    {
        view.setModel(&proxy);
        view.resize(1150, 720);
        view.show();
        treemodel::buildTreeModel(doc.tree, &model);
        if (filtered)
            proxy.setFilterText(kFilterText);
        settle();
    }

    // One timed fill; emptying the model before it, the freeing that follows it and the settling are
    // not timed.
    double round(double *cpuMs = nullptr, double *freeingMs = nullptr)
    {
        if (refill == Refill::FromEmpty) {
            treemodel::releaseRows(&model);
            settle();
        }
        const double cpuBefore = processCpuMs();
        QElapsedTimer timer;
        timer.start();
        treemodel::buildTreeModel(doc.tree, &model);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (cpuMs)
            *cpuMs = processCpuMs() - cpuBefore;
        timer.restart();
        treemodel::waitForReleasedRows();
        if (freeingMs)
            *freeingMs = double(timer.nsecsElapsed()) / 1e6;
        settle();
        return ms;
    }

    int visibleTopRows() const { return proxy.rowCount(); }

private:
    // What the window does after each tree: expand everything while filtering, else the groups the
    // user opened; then let the view lay out and the old rows be freed before the next round.
    void settle()
    {
        if (filtered) {
            view.expandAll();
        } else {
            for (int r = 0; r < proxy.rowCount(); ++r)
                view.expand(proxy.index(r, 0));
        }
        QCoreApplication::processEvents();
        treemodel::waitForReleasedRows();
        malloc_trim(0);
    }

    const Document &doc;
    const bool filtered;
    const Refill refill;
    QStandardItemModel model;
    TreeFilterProxy proxy;
    QTreeView view;
};

void BM_ParseDocument(benchmark::State &state)
{
    const Document &doc = document();
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(parseRound(doc));
        state.SetIterationTime(times.back() / 1e3);
    }
    parseMs = mean(times);
    state.counters["MB"] = double(doc.bytes.size()) / 1e6;
}

void BM_BareFill(benchmark::State &state)
{
    const Document &doc = document();
    std::vector<double> times;
    for (auto _ : state) {
        qint64 rows = 0;
        times.push_back(bareFillRound(doc, &rows));
        state.SetIterationTime(times.back() / 1e3);
        state.counters["rows"] = double(rows);
    }
    bareFillMs = mean(times);
}

void buildBenchmark(benchmark::State &state, Refill refill, std::optional<double> (&means)[2])
{
    const Document &doc = document();
    const bool filtered = state.range(0) != 0;
    BuildSetting setting(doc, filtered, refill);
    std::vector<double> times;
    double cpu = 0;
    double freeing = 0;
    for (auto _ : state) {
        double roundCpu = 0;
        double roundFreeing = 0;
        times.push_back(setting.round(&roundCpu, &roundFreeing));
        state.SetIterationTime(times.back() / 1e3);
        cpu += roundCpu;
        freeing += roundFreeing;
    }
    means[filtered] = mean(times);
    state.counters["rows"] = double(doc.rows);
    state.counters["visible_top_rows"] = setting.visibleTopRows();
    state.counters["cpu_ms_all_threads"] = cpu / double(state.iterations());
    state.counters["background_free_ms"] = freeing / double(state.iterations());
}

void BM_BuildTreeModel(benchmark::State &state)
{
    buildBenchmark(state, Refill::FromEmpty, buildMs);
}

void BM_RefillUnchanged(benchmark::State &state)
{
    buildBenchmark(state, Refill::Unchanged, refillUnchangedMs);
}

void BM_Memory(benchmark::State &state)
{
    const Document &doc = document();
    for (auto _ : state) {
        treemodel::waitForReleasedRows();
        malloc_trim(0);
        const qint64 bareBefore = heapInUse();
        {
            QStandardItem root;
            bareFill(doc.tree, &root);
            state.counters["bare_fill_bytes_per_row"] = double(heapInUse() - bareBefore) / double(doc.rows);
            freeTree(&root);
        }

        malloc_trim(0);
        QStandardItemModel model;
        const qint64 before = heapInUse();
        treemodel::buildTreeModel(doc.tree, &model);
        state.counters["model_bytes_per_row"] = double(heapInUse() - before) / double(doc.rows);

        // What a refill of the same document holds beyond the full tree until it is done.
        const qint64 rss = statusField("VmRSS:");
        resetPeakRss();
        treemodel::buildTreeModel(doc.tree, &model);
        treemodel::waitForReleasedRows();
        state.counters["refill_unchanged_peak_extra_bytes_per_row"] =
            double(statusField("VmHWM:") - rss) / double(doc.rows);
        state.counters["rows"] = double(doc.rows);
        treemodel::buildTreeModel(QJsonObject(), &model);
        treemodel::waitForReleasedRows();
    }
}

BENCHMARK(BM_ParseDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_BareFill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_BuildTreeModel)
    ->ArgName("filter")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);
BENCHMARK(BM_RefillUnchanged)
    ->ArgName("filter")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

template <typename Round> double measured(std::optional<double> &known, Round round)
{
    return benchsupport::measuredFigure(known, kRounds, round, mean);
}

// The ratios of this run: build and refill times over the bare fill, and the parse time for reference. What
// the benchmarks above did not measure in this run (run alone, or filtered out) is measured here.
void BM_Summary(benchmark::State &state)
{
    for (auto _ : state) {
    }
    const Document &doc = document();
    const double parse = measured(parseMs, [&] { return parseRound(doc); });
    const double bare = measured(bareFillMs, [&] { return bareFillRound(doc); });
    const auto fill = [&](std::optional<double> &known, bool filtered, Refill refill) {
        std::optional<BuildSetting> setting;
        return measured(known, [&] {
            if (!setting)
                setting.emplace(doc, filtered, refill);
            return setting->round();
        });
    };
    double build[2];
    double refill[2];
    for (int filtered = 0; filtered < 2; ++filtered) {
        build[filtered] = fill(buildMs[filtered], filtered != 0, Refill::FromEmpty);
        refill[filtered] = fill(refillUnchangedMs[filtered], filtered != 0, Refill::Unchanged);
    }
    state.counters["parse_ms"] = parse;
    state.counters["bare_fill_ms"] = bare;
    state.counters["build_over_bare_fill"] = build[0] / bare;
    state.counters["filtered_build_over_bare_fill"] = build[1] / bare;
    state.counters["refill_unchanged_over_bare_fill"] = refill[0] / bare;
    state.counters["filtered_refill_unchanged_over_bare_fill"] = refill[1] / bare;
}
BENCHMARK(BM_Summary)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
