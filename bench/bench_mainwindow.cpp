// What the main window's GUI thread spends on a large installation: 200 groups, 20 000 hosts, 10 checks
// and 2 ports per host, shown in a window of the default size.
//
//   parse      QJsonDocument::fromJson of the tree document: what every poll pays anyway
//   rebuild    treemodel::buildTreeModel on the window's own model, view and filter proxy
//   onTree     the window's whole handling of a tree document: remember the current row, rebuild,
//              restore the header, the remembered expanded rows and the current row; with the hosts
//              opened in a few groups, and spread over nearly all groups (every host then on show)
//   search     one change of the search text: filter, expand or collapse, restore
//   memory     resident memory that the process keeps after a rebuild has replaced a full tree
//
// Every timed step includes the event processing that follows it, where the view lays itself out.

#include "apiclient.h"
#include "mainwindow.h"
#include "treedocument.h"
#include "treemodel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kGroups = 200;
constexpr int kHosts = 20000;
constexpr int kChecksPerHost = 10;
constexpr int kPortsPerHost = 2;
constexpr quint32 kSeed = 20240514;
// Rows the user has opened, a few hundred in all, with the groups above them: either the first 300
// hosts, which lie in a few groups, or every 100th host, which opens nearly every group and puts
// almost all 20 000 hosts on show.
constexpr int kFewHosts = 300;
constexpr int kSpreadEveryNthHost = 100;

// Median times of this run, for the ratios of the summary: other work on the machine
// makes single rounds of half a second vary by a tenth or more.
double parseMs = 0;
double rebuildMs = 0;
double onTreeMs[2] = {0, 0};
double searchMs[4] = {0, 0, 0, 0};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Fixture
{
    QByteArray bytes;
    QJsonObject tree;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MainWindow> window;
    QStandardItemModel *model = nullptr;
    QTreeView *view = nullptr;
    QLineEdit *search = nullptr;
};

// Waits for what the window leaves for later: the old rows freed on the builder's thread, and the
// heap trimmed once the window has been quiet for a while after a refresh. Every timed step then
// starts from a trimmed heap, as in the program between two polls; for the rebuild alone, which
// does not trim, the benchmark trims in its place.
void settle(const MainWindow *window)
{
    QCoreApplication::processEvents();
    treemodel::waitForReleasedRows();
    const auto *trim = window->findChild<QTimer *>(QStringLiteral("memoryTrim"));
    while (trim && trim->isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Not waitForDone(): that also ends the pool's idle threads, which the program keeps.
    while (QThreadPool::globalInstance()->activeThreadCount() > 0)
        QThread::msleep(5);
    malloc_trim(0);
}

// Walks the rows the view has, calling `visit` for each until it returns false.
void walkView(const QAbstractItemModel *proxy, const QModelIndex &parent,
              const std::function<bool(const QModelIndex &)> &visit)
{
    for (int r = 0; r < proxy->rowCount(parent); ++r) {
        const QModelIndex index = proxy->index(r, 0, parent);
        if (visit(index))
            walkView(proxy, index, visit);
    }
}

// Forgets what the user had opened (row by row, as collapsing by hand does) and opens hosts
// anew, each with the groups above it.
void openByHand(Fixture &f, bool spread)
{
    f.window->restoreExpanded();
    QList<QModelIndex> open;
    walkView(f.view->model(), {}, [&](const QModelIndex &index) {
        if (f.view->isExpanded(index))
            open.append(index);
        return true;
    });
    for (const QModelIndex &index : open)
        f.view->collapse(index);
    int hosts = 0;
    walkView(f.view->model(), {}, [&](const QModelIndex &index) {
        const QString key = index.data(treemodel::KeyRole).toString();
        if (!key.startsWith(QLatin1String("h:")))
            return key.startsWith(QLatin1String("g:"));
        const bool wanted = spread ? hosts % kSpreadEveryNthHost == 0 : hosts < kFewHosts;
        ++hosts;
        if (wanted) {
            for (QModelIndex up = index; up.isValid(); up = up.parent())
                f.view->expand(up);
        }
        return false;
    });
}

int expandedRows(const QTreeView *view)
{
    const QAbstractItemModel *proxy = view->model();
    int count = 0;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < proxy->rowCount(parent); ++r) {
            const QModelIndex index = proxy->index(r, 0, parent);
            if (view->isExpanded(index)) {
                ++count;
                walk(index);
            }
        }
    };
    walk({});
    return count;
}

// Rows the view lays out: the top-level rows and every row under an expanded row.
int rowsOnShow(const QTreeView *view)
{
    const QAbstractItemModel *proxy = view->model();
    int count = 0;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < proxy->rowCount(parent); ++r) {
            ++count;
            const QModelIndex index = proxy->index(r, 0, parent);
            if (view->isExpanded(index))
                walk(index);
        }
    };
    walk({});
    return count;
}

// The last check of the last expanded host: deep in the tree, far down the view.
QModelIndex deepCheck(const QTreeView *view)
{
    const QAbstractItemModel *proxy = view->model();
    QModelIndex last;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < proxy->rowCount(parent); ++r) {
            const QModelIndex index = proxy->index(r, 0, parent);
            if (index.data(treemodel::KeyRole).toString().startsWith(QLatin1String("p:")))
                last = index;
            if (view->isExpanded(index))
                walk(index);
        }
    };
    walk({});
    return last;
}

Fixture &fixture()
{
    static Fixture f = [] {
        Fixture made;
        made.bytes = generateTreeDocument(kGroups, kHosts, kChecksPerHost, kPortsPerHost, kSeed);
        made.tree = QJsonDocument::fromJson(made.bytes).object();
        // Nothing listens there: the window's poller fails its cycles and leaves the tree to the benchmark.
        made.api = std::make_unique<ApiClient>(QStringLiteral("http://127.0.0.1:9"), QString());
        made.window = std::make_unique<MainWindow>(made.api.get(), QJsonObject(), QStringLiteral("1.0.17"));
        made.window->show();
        made.model = made.window->findChild<QStandardItemModel *>();
        made.view = made.window->findChild<QTreeView *>(QStringLiteral("tree"));
        made.search = made.window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
        made.window->onTree(made.tree);
        settle(made.window.get());
        openByHand(made, true);
        made.view->setCurrentIndex(deepCheck(made.view));
        settle(made.window.get());
        return made;
    }();
    return f;
}

template <typename Step> double timed(benchmark::State &state, Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    QCoreApplication::processEvents();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    return seconds * 1e3;
}

void BM_ParseDocument(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QJsonObject parsed = QJsonDocument::fromJson(f.bytes).object();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        benchmark::DoNotOptimize(parsed);
    }
    parseMs = median(times);
    state.counters["MB"] = double(f.bytes.size()) / 1e6;
}

void BM_Rebuild(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<double> times;
    for (auto _ : state) {
        // The view holds the same expanded rows as before an onTree.
        f.window->restoreExpanded();
        settle(f.window.get());
        times.push_back(timed(state, [&] { treemodel::buildTreeModel(f.tree, f.model); }));
        settle(f.window.get());
    }
    rebuildMs = median(times);
}

void BM_OnTree(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool spread = state.range(0) != 0;
    openByHand(f, spread);
    const int remembered = expandedRows(f.view);
    f.view->setCurrentIndex(deepCheck(f.view));
    const QString current = f.view->currentIndex().data(treemodel::KeyRole).toString();
    settle(f.window.get());
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(timed(state, [&] { f.window->onTree(f.tree); }));
        settle(f.window.get());
    }
    onTreeMs[spread] = median(times);
    if (f.view->currentIndex().data(treemodel::KeyRole).toString() != current ||
        expandedRows(f.view) != remembered)
        state.SkipWithError(
            QStringLiteral("the expanded or current rows were not restored: %1 of %2 open, current %3 for %4")
                .arg(expandedRows(f.view))
                .arg(remembered)
                .arg(f.view->currentIndex().data(treemodel::KeyRole).toString(), current)
                .toUtf8()
                .constData());
    state.counters["remembered_rows"] = remembered;
    state.counters["rows_on_show"] = rowsOnShow(f.view);
    // Leave the spread-out rows open for the benchmarks that follow.
    openByHand(f, true);
    settle(f.window.get());
}

// From one search text to another; the start is set up untimed.
struct SearchChange
{
    const char *from;
    const char *to;
};
const SearchChange kSearchChanges[] = {
    {"", "WEB-STO"},       // a few dozen hosts of one kind at one site
    {"WEB-ST", "WEB-STO"}, // one more letter typed
    {"WEB-STO", ""},       // cleared: the remembered rows come back
    {"", "disk"},          // checks that two hosts in three have: some 40 000 rows shown and expanded
};

void BM_SearchChange(benchmark::State &state)
{
    Fixture &f = fixture();
    const SearchChange &change = kSearchChanges[state.range(0)];
    std::vector<double> times;
    int shownTopRows = 0;
    for (auto _ : state) {
        f.search->setText(QString::fromUtf8(change.from));
        settle(f.window.get());
        times.push_back(timed(state, [&] { f.search->setText(QString::fromUtf8(change.to)); }));
        shownTopRows = f.view->model()->rowCount();
    }
    f.search->clear();
    settle(f.window.get());
    searchMs[state.range(0)] = median(times);
    state.counters["shown_top_rows"] = shownTopRows;
}

qint64 residentBytes()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(1).toLongLong() * 4096;
}

// Resident memory kept once a rebuild has replaced the full tree by an empty one, compared with the
// process before the tree was first loaded (`trimmed` 0: as glibc leaves it, 1: as the window leaves it).
void BM_MemoryKeptAfterRebuild(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        f.window->onTree(QJsonObject());
        settle(f.window.get());
        malloc_trim(0);
        const qint64 empty = residentBytes();
        f.window->onTree(f.tree);
        settle(f.window.get());
        const qint64 full = residentBytes();
        if (state.range(0) == 0) {
            // The same replacement without the window's handling of freed memory.
            treemodel::buildTreeModel(QJsonObject(), f.model);
            treemodel::waitForReleasedRows();
        } else {
            f.window->onTree(QJsonObject());
            settle(f.window.get());
        }
        state.counters["full_tree_MB"] = double(full - empty) / 1e6;
        state.counters["kept_MB"] = double(residentBytes() - empty) / 1e6;
        f.window->onTree(f.tree);
        settle(f.window.get());
        f.window->restoreExpanded();
        settle(f.window.get());
    }
}

} // namespace

BENCHMARK(BM_ParseDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_Rebuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_OnTree)
    ->ArgName("spread")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_SearchChange)
    ->ArgName("change")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
BENCHMARK(BM_MemoryKeptAfterRebuild)->ArgName("trimmed")->Arg(0)->Arg(1)->Iterations(1);

// The ratios of this run.
void BM_Summary(benchmark::State &state)
{
    for (auto _ : state) {
    }
    state.counters["parse_ms"] = parseMs;
    state.counters["rebuild_ms"] = rebuildMs;
    if (rebuildMs > 0) {
        state.counters["onTree_few_over_rebuild"] = onTreeMs[0] / rebuildMs;
        state.counters["onTree_spread_over_rebuild"] = onTreeMs[1] / rebuildMs;
    }
    if (parseMs > 0) {
        state.counters["search_narrow_over_parse"] = searchMs[0] / parseMs;
        state.counters["search_typed_over_parse"] = searchMs[1] / parseMs;
        state.counters["search_cleared_over_parse"] = searchMs[2] / parseMs;
        state.counters["search_broad_over_parse"] = searchMs[3] / parseMs;
    }
}
BENCHMARK(BM_Summary)->Iterations(1);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window reads the refresh interval; never from the user's own settings.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tevra GUI"));
    QApplication::setOrganizationName(QStringLiteral("Halvex"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture().window.reset();
    return 0;
}
