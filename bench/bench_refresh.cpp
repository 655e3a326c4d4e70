// How long a poll cycle keeps the main window's GUI thread from its event loop, and the memory the tree
// holds, on an installation of 200 groups, 20 000 hosts, 10 checks and 2 ports per host.
//
//   parse        QJsonDocument::fromJson of the tree document: the reference every figure is a ratio to
//   refresh      the window takes in a tree from its poller's signal (compared off the GUI thread, then
//                applied); a 10 ms timer on the GUI thread records its worst lateness over the cycle, for
//                about 1 % of the rows changed, and for a tenth of the hosts replaced by others
//   demo poll    the real window with its real poller against `tevra-demo-server --generate
//                200,20000,10,2 --tick 5` (a process of its own), refreshing every 5 s for 40 s: the
//                server's default steps, where only the checks that are due run, and `--tick-all`,
//                where every row's time changes at every step; the worst lateness of the 10 ms timer
//                and how many times it was over 100 ms late, over the parse of that server's tree
//                document measured in the same run
//   memory       resident memory per row of the window with the tree shown (the heap trimmed), and the
//                peak resident memory during refreshes over that steady figure
//
// Run alone with --benchmark_filter=BM_Refresh (or BM_DemoPoll) as well: every figure's baseline is
// measured by the benchmark that reports it.

#include "apiclient.h"
#include "benchmain.h"
#include "mainwindow.h"
#include "poller.h"
#include "settings.h"
#include "treedocument.h"
#include "treemodel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

using benchsupport::median;
using benchsupport::resetPeakRss;
using benchsupport::statusField;

constexpr int kTickMs = 10;
// A stall a user notices: a keystroke or a click held this long.
constexpr double kNoticedStallMs = 100;
constexpr int kRssSampleMs = 250;
// A poll cycle: the refresh, the view's layout after it, and the heap trim two seconds later.
constexpr int kCycleMs = 3500;

std::vector<double> parseTimesMs(const QByteArray &bytes, int rounds)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(parsed);
    }
    return times;
}

double parseMedianMs(const QByteArray &bytes, int rounds)
{
    return median(parseTimesMs(bytes, rounds));
}

// The worst time by which a 10 ms timer on the GUI thread fires late while the event loop runs.
class Lateness
{
public:
    Lateness()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(kTickMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double late = double(now - last) / 1e6 - kTickMs;
            worst = std::max(worst, late);
            noticed += late > kNoticedStallMs;
            last = now;
        });
    }
    // Times the timer was late by more than a user notices, since the last call.
    int takeNoticedStalls() { return std::exchange(noticed, 0); }
    // Runs the event loop for `ms`, after `step`, and returns the worst lateness meanwhile.
    template <typename Step> double during(int ms, Step step)
    {
        worst = 0;
        clock.start();
        last = 0;
        timer.start();
        step();
        QElapsedTimer span;
        span.start();
        while (span.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        timer.stop();
        return worst;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double worst = 0;
    int noticed = 0;
};

void settle()
{
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < kCycleMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    treemodel::waitForReleasedRows();
    while (QThreadPool::globalInstance()->activeThreadCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    malloc_trim(0);
}

// The document with every tenth host replaced by another one (new id and name, same group), together
// with its checks and ports.
QJsonObject withReplacedHosts(const QJsonObject &tree, int round)
{
    QJsonObject changed = tree;
    const int offset = 1000000 * (round + 1);
    QSet<int> replaced;
    QJsonArray hosts = changed.value(QLatin1String("hosts")).toArray();
    for (qsizetype i = round % 10; i < hosts.size(); i += 10) {
        QJsonObject host = hosts[i].toObject();
        const int id = host.value(QLatin1String("id")).toInt();
        replaced.insert(id);
        host.insert(QLatin1String("id"), id + offset);
        host.insert(QLatin1String("name"),
                    host.value(QLatin1String("name")).toString() + QStringLiteral("-n"));
        hosts[i] = host;
    }
    changed.insert(QLatin1String("hosts"), hosts);
    for (const char *name : {"plugins", "ports"}) {
        QJsonArray rows = changed.value(QLatin1String(name)).toArray();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QJsonObject row = rows[i].toObject();
            const int host = row.value(QLatin1String("host_id")).toInt();
            if (replaced.contains(host)) {
                row.insert(QLatin1String("host_id"), host + offset);
                rows[i] = row;
            }
        }
        changed.insert(QLatin1String(name), rows);
    }
    return changed;
}

using Site = LargeDocument;

const Site &site()
{
    return largeDocument();
}

// A window whose poller reaches no server: the benchmark hands it trees through the poller's signal,
// the way the poller does.
struct Window
{
    Window()
    {
        api = std::make_unique<ApiClient>(QStringLiteral("http://127.0.0.1:9"), QString());
        window = std::make_unique<MainWindow>(api.get(), QJsonObject(), QStringLiteral("1.0.17"));
        window->show();
        poller = window->findChild<PollerThread *>();
        model = window->findChild<QStandardItemModel *>(QStringLiteral("treeModel"));
        view = window->findChild<QTreeView *>(QStringLiteral("tree"));
    }
    void deliver(const QJsonObject &tree) { emit poller->treeReady(tree); }

    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MainWindow> window;
    PollerThread *poller = nullptr;
    QStandardItemModel *model = nullptr;
    QTreeView *view = nullptr;
};

// Opens the first groups and some hosts in them, as a user would.
void openSome(QTreeView *view)
{
    const QAbstractItemModel *rows = view->model();
    for (int g = 0; g < std::min(rows->rowCount(), 5); ++g) {
        const QModelIndex group = rows->index(g, 0);
        view->expand(group);
        for (int h = 0; h < std::min(rows->rowCount(group), 20); ++h)
            view->expand(rows->index(h, 0, group));
    }
}

void BM_Refresh(benchmark::State &state)
{
    const Site &s = site();
    const bool replaceHosts = state.range(0) != 0;
    const double parseMs = parseMedianMs(s.bytes, 5);
    std::vector<QJsonObject> variants;
    for (int round = 0; round < 3; ++round)
        variants.push_back(replaceHosts ? withReplacedHosts(s.tree, round)
                                        : withChangedChecks(s.tree, round));

    Window w;
    Lateness lateness;
    const double firstMs = lateness.during(kCycleMs * 2, [&] { w.deliver(s.tree); });
    openSome(w.view);
    settle();
    const qint64 steady = statusField("VmRSS:");
    resetPeakRss();

    std::vector<double> worst;
    int round = 0;
    for (auto _ : state) {
        // Each round changes the shown tree by the given amount: to a variant, and back next round.
        const QJsonObject &next = round % 2 ? s.tree : variants[size_t(round / 2) % variants.size()];
        const double late = lateness.during(kCycleMs, [&] { w.deliver(next); });
        state.SetIterationTime(late / 1e3);
        worst.push_back(late);
        ++round;
    }
    const qint64 peak = statusField("VmHWM:");
    state.counters["parse_ms"] = parseMs;
    state.counters["first_tree_worst_late_ms"] = firstMs;
    state.counters["worst_late_ms"] = *std::max_element(worst.begin(), worst.end());
    state.counters["median_worst_late_ms"] = median(worst);
    state.counters["worst_late_over_parse"] = *std::max_element(worst.begin(), worst.end()) / parseMs;
    state.counters["rows"] = double(s.rows);
    state.counters["steady_rss_bytes_per_row"] = double(steady) / double(s.rows);
    state.counters["peak_over_steady_rss"] = double(peak) / double(steady);
}

// Resident memory of the window with the tree shown, against the same window before its first tree.
void BM_MemoryPerRow(benchmark::State &state)
{
    const Site &s = site();
    for (auto _ : state) {
        Window w;
        settle();
        const qint64 empty = statusField("VmRSS:");
        w.deliver(s.tree);
        settle();
        const qint64 full = statusField("VmRSS:");
        state.counters["window_rss_bytes_per_row"] = double(full - empty) / double(s.rows);
        treemodel::releaseRows(w.model);
        settle();
    }
}

QByteArray fetch(const QString &url, const QString &token)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

void demoPoll(benchmark::State &state, const SiteSize &size);

void BM_DemoPoll(benchmark::State &state)
{
    demoPoll(state, LargeSite);
}

// The same on a site four times that size: 800 groups, 80 000 hosts, 1 040 000 rows.
void BM_DemoPollHuge(benchmark::State &state)
{
    demoPoll(state, SiteSize{800, 80000, 10, 2, LargeSite.seed});
}

void demoPoll(benchmark::State &state, const SiteSize &size)
{
    const bool tickAll = state.range(0) != 0;
    QTemporaryDir dir;
    const QString tokenFile = dir.filePath(QStringLiteral("token"));
    QStringList arguments{"--port",
                          "0",
                          "--generate",
                          QStringLiteral("%1,%2,%3,%4")
                              .arg(size.groups)
                              .arg(size.hosts)
                              .arg(size.checksPerHost)
                              .arg(size.portsPerHost),
                          "--tick",
                          "5",
                          "--seed",
                          "1",
                          "--issue-token",
                          "admin:" + tokenFile};
    if (tickAll)
        arguments.append(QStringLiteral("--tick-all"));
    QProcess server;
    // Built beside the benchmarks.
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../demo-server/tevra-demo-server"),
                 arguments);
    if (!server.waitForStarted() || !server.waitForReadyRead(120000)) {
        state.SkipWithError("the stand-in server did not start");
        return;
    }
    const QString url = QString::fromUtf8(server.readLine()).trimmed();
    QFile file(tokenFile);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no token from the stand-in server");
        return;
    }
    const QString token = QString::fromUtf8(file.readAll()).trimmed();
    const QByteArray bytes = fetch(url + QStringLiteral("/api/tree/status"), token);
    std::vector<double> parses = parseTimesMs(bytes, 5);

    ApiClient api(url, token);
    settle();
    const qint64 before = statusField("VmRSS:");
    Lateness lateness;
    std::unique_ptr<MainWindow> window;
    int trees = 0;
    qint64 changedItems = 0;
    // Long enough for the first tree to be fetched, read and shown.
    QElapsedTimer sinceStart;
    double firstShownMs = -1;
    double firstArrivedMs = -1;
    const double firstMs = lateness.during(8000 * std::max(1, size.hosts / LargeSite.hosts), [&] {
        sinceStart.start();
        window = std::make_unique<MainWindow>(&api, QJsonObject(), QStringLiteral("1.0.17"));
        window->show();
        // From the window's start to its first tree on screen: the fetch, the read and the first fill.
        QObject::connect(window.get(), &MainWindow::treeShown, [&] {
            if (firstShownMs < 0)
                firstShownMs = double(sinceStart.nsecsElapsed()) / 1e6;
        });
        QObject::connect(window->findChild<PollerThread *>(), &PollerThread::treeRead, [&] {
            if (trees++ == 0)
                firstArrivedMs = double(sinceStart.nsecsElapsed()) / 1e6;
        });
        QObject::connect(window->findChild<QStandardItemModel *>(QStringLiteral("treeModel")),
                         &QAbstractItemModel::dataChanged, [&] { ++changedItems; });
    });
    openSome(window->findChild<QTreeView *>(QStringLiteral("tree")));
    // Steady: the tree shown and the heap trimmed after the last refresh.
    QElapsedTimer quiet;
    quiet.start();
    int seen = trees;
    while (quiet.elapsed() < 2500 + 500) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (trees != seen) {
            seen = trees;
            quiet.restart();
        }
    }
    // Steady: what the window comes back to between refreshes, however the polls fall; the reading
    // after the first quiet spell and the lowest of the readings while the polls go on.
    qint64 steady = statusField("VmRSS:");
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { steady = std::min(steady, statusField("VmRSS:")); });
    sampler.start(kRssSampleMs);
    const qint64 rows =
        countRows(window->findChild<QStandardItemModel *>(QStringLiteral("treeModel"))->invisibleRootItem());
    resetPeakRss();
    const int treesBefore = trees;
    changedItems = 0;
    lateness.takeNoticedStalls();
    int noticedStalls = 0;
    std::vector<double> worst;
    for (auto _ : state) {
        // One cycle of 5 s at a time, so that each figure is one poll cycle's worst.
        const double late = lateness.during(5000, [] {});
        state.SetIterationTime(late / 1e3);
        worst.push_back(late);
        noticedStalls += lateness.takeNoticedStalls();
    }
    sampler.stop();
    const int cycles = trees - treesBefore;
    const qint64 peak = statusField("VmHWM:");
    window.reset();
    server.terminate();
    server.waitForFinished(5000);
    // Parsed before and after the polls, so that other work on the machine weighs on both sides alike.
    const std::vector<double> after = parseTimesMs(bytes, 5);
    parses.insert(parses.end(), after.begin(), after.end());
    const double parseMs = median(parses);
    state.counters["parse_ms"] = parseMs;
    state.counters["document_MB"] = double(bytes.size()) / 1e6;
    state.counters["first_tree_worst_late_ms"] = firstMs;
    state.counters["first_tree_shown_over_parse"] = firstShownMs / parseMs;
    // The client's own share: from the document's arrival on the GUI thread to the rows on screen.
    state.counters["first_tree_arrival_to_shown_over_parse"] = (firstShownMs - firstArrivedMs) / parseMs;
    state.counters["trees"] = cycles;
    state.counters["changed_items_per_tree"] = cycles ? double(changedItems) / cycles : 0;
    state.counters["worst_late_ms"] = *std::max_element(worst.begin(), worst.end());
    state.counters["median_worst_late_ms"] = median(worst);
    state.counters["worst_late_over_parse"] = *std::max_element(worst.begin(), worst.end()) / parseMs;
    state.counters["stalls_over_100ms"] = noticedStalls;
    state.counters["rows"] = double(rows);
    state.counters["window_rss_bytes_per_row"] = double(steady - before) / double(rows);
    state.counters["steady_rss_MB"] = double(steady) / 1e6;
    state.counters["peak_over_steady_rss"] = double(peak) / double(steady);
}

} // namespace

BENCHMARK(BM_Refresh)
    ->ArgName("replace_hosts")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(BM_MemoryPerRow)->Unit(benchmark::kMillisecond)->Iterations(1);
// Eight poll cycles of 5 s: 40 s of polls.
BENCHMARK(BM_DemoPoll)
    ->ArgName("tick_all")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);
BENCHMARK(BM_DemoPollHuge)
    ->ArgName("tick_all")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

int main(int argc, char **argv)
{
    // The demo poll refreshes at the shortest interval a user can set.
    return benchsupport::runBenchmarks(argc, argv, {[] { settings::setRefreshSeconds(5); }, {}});
}
