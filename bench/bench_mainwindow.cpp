// What the main window's GUI thread spends on a large installation: 200 groups, 20 000 hosts, 10 checks
// and 2 ports per host, shown in a window of the default size.
//
//   parse      QJsonDocument::fromJson of the tree document: what every poll pays anyway
//   refill unchanged   treemodel::buildTreeModel on the window's own model, view and filter proxy, with
//                      the document the model already shows: the cost of finding that nothing differs
//   onTree unchanged   the window's whole handling of the tree document it already shows, until the tree
//                      shows it: the comparison off the GUI thread, then remember the current row, apply,
//                      restore the header, the remembered expanded rows and the current row; with the
//                      hosts opened in a few groups, and spread over nearly all groups (every host then on
//                      show). Changed documents: bench_refresh
//   search     one change of the search text: filter, expand or collapse, restore
//   typing     a word typed into the search field, one key press every 120 ms posted from a thread of its
//              own as the window system queues keys whatever the GUI thread is busy with: how long after
//              it was posted each key shows in the field (its text changed and the field painted), with
//              the window otherwise idle, and while documents with a few changed checks keep refreshing
//              the tree; and how long after the last key the tree shows the filter of the whole word
//   memory     resident memory that the process keeps after a rebuild has replaced a full tree
//
// Every timed step includes the event processing that follows it, where the view lays itself out.

#include "apiclient.h"
#include "benchmain.h"
#include "mainwindow.h"
#include "treedocument.h"
#include "treemodel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using benchsupport::median;

// Rows the user has opened, a few hundred in all, with the groups above them: either the first 300
// hosts, which lie in a few groups, or every 100th host, which opens nearly every group and puts
// almost all 20 000 hosts on show.
constexpr int kFewHosts = 300;
constexpr int kSpreadEveryNthHost = 100;
// Rounds of each timed benchmark; the summary measures as many of those this run did not.
constexpr int kRounds = 9;

// Median times of this run, for the ratios of the summary: other work on the machine
// makes single rounds of half a second vary by a tenth or more.
// Unset until measured.
std::optional<double> parseMs;
std::optional<double> refillUnchangedMs;
std::optional<double> onTreeMs[2];
std::optional<double> searchMs[4];

struct Fixture
{
    QByteArray bytes;
    QJsonObject tree;
    // The document with a few checks changed, made when first needed; and whether the tree shows it.
    QJsonObject changed;
    bool showsChanged = false;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MainWindow> window;
    QStandardItemModel *model = nullptr;
    QTreeView *view = nullptr;
    QLineEdit *search = nullptr;
};

// Waits for what the window leaves for later: the old rows freed on the builder's thread, and the
// heap trimmed once the window has been quiet for a while after a refresh. Every timed step then
// starts from a trimmed heap, as in the program between two polls; for the refill alone, which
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

// Hands the window a tree document as its poller does, then runs the event loop until the tree shows it.
void showTree(MainWindow &window, const QJsonObject &tree)
{
    auto *model = window.findChild<QStandardItemModel *>(QStringLiteral("treeModel"));
    bool shown = false;
    const QMetaObject::Connection watch =
        QObject::connect(&window, &MainWindow::treeShown, [&shown] { shown = true; });
    window.onTree(tree);
    while (!shown || treemodel::refreshUnderWay(model))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(watch);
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
        const treemodel::KeyKind kind = treemodel::keyKind(index.data(treemodel::KeyRole).toString());
        if (kind != treemodel::KeyKind::Host)
            return kind == treemodel::KeyKind::Group;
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
            if (treemodel::keyKind(index.data(treemodel::KeyRole).toString()) == treemodel::KeyKind::Check)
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
        made.bytes = generateTreeDocument(LargeSite);
        made.tree = QJsonDocument::fromJson(made.bytes).object();
        // Nothing listens there: the window's poller fails its cycles and leaves the tree to the benchmark.
        made.api = std::make_unique<ApiClient>(QStringLiteral("http://127.0.0.1:9"), QString());
        made.window = std::make_unique<MainWindow>(made.api.get(), QJsonObject(), QStringLiteral("1.0.17"));
        made.window->show();
        made.model = made.window->findChild<QStandardItemModel *>(QStringLiteral("treeModel"));
        made.view = made.window->findChild<QTreeView *>(QStringLiteral("tree"));
        made.search = made.window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
        showTree(*made.window, made.tree);
        settle(made.window.get());
        openByHand(made, true);
        made.view->setCurrentIndex(deepCheck(made.view));
        settle(made.window.get());
        return made;
    }();
    return f;
}

// Milliseconds of `step` and the event processing that follows it.
template <typename Step> double timedMs(Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The figure of this run: measured by its own benchmark, or else here the same way.
template <typename Round> double measured(std::optional<double> &known, Round round)
{
    return benchsupport::measuredFigure(known, kRounds, round, median);
}

// Runs `round` once per benchmark iteration, each its own manual time; gives the median.
template <typename Round> double iterate(benchmark::State &state, Round round)
{
    std::vector<double> times;
    for (auto _ : state) {
        times.push_back(round());
        state.SetIterationTime(times.back() / 1e3);
    }
    return median(times);
}

double parseRound(const Fixture &f)
{
    QElapsedTimer timer;
    timer.start();
    QJsonObject parsed = QJsonDocument::fromJson(f.bytes).object();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(parsed);
    return ms;
}

double refillUnchangedRound(Fixture &f)
{
    // The view holds the same expanded rows as before an onTree.
    f.window->restoreExpanded();
    settle(f.window.get());
    const double ms = timedMs([&] { treemodel::buildTreeModel(f.tree, f.model); });
    settle(f.window.get());
    return ms;
}

// The window's handling of tree documents with the hosts opened in a few groups or spread out.
class OnTreeSetting
{
public:
    OnTreeSetting(Fixture &f, bool spread) : f(f)
    {
        openByHand(f, spread);
        remembered = expandedRows(f.view);
        f.view->setCurrentIndex(deepCheck(f.view));
        current = currentKey();
        settle(f.window.get());
    }
    ~OnTreeSetting()
    {
        // Leave the spread-out rows open for the benchmarks that follow.
        openByHand(f, true);
        settle(f.window.get());
    }

    double round()
    {
        const double ms = timedMs([&] { showTree(*f.window, f.tree); });
        settle(f.window.get());
        return ms;
    }

    // Empty when the expanded and current rows came back after the documents.
    QString fault() const
    {
        if (currentKey() == current && expandedRows(f.view) == remembered)
            return QString();
        return QStringLiteral(
                   "the expanded or current rows were not restored: %1 of %2 open, current %3 for %4")
            .arg(expandedRows(f.view))
            .arg(remembered)
            .arg(currentKey(), current);
    }

    int rememberedRows() const { return remembered; }

private:
    QString currentKey() const { return f.view->currentIndex().data(treemodel::KeyRole).toString(); }

    Fixture &f;
    int remembered = 0;
    QString current;
};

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

double searchRound(Fixture &f, const SearchChange &change)
{
    f.search->setText(QString::fromUtf8(change.from));
    settle(f.window.get());
    return timedMs([&] { f.search->setText(QString::fromUtf8(change.to)); });
}

void clearSearch(Fixture &f)
{
    f.search->clear();
    settle(f.window.get());
}

void BM_ParseDocument(benchmark::State &state)
{
    Fixture &f = fixture();
    parseMs = iterate(state, [&] { return parseRound(f); });
    state.counters["MB"] = double(f.bytes.size()) / 1e6;
}

void BM_RefillUnchanged(benchmark::State &state)
{
    Fixture &f = fixture();
    refillUnchangedMs = iterate(state, [&] { return refillUnchangedRound(f); });
}

void BM_OnTreeUnchanged(benchmark::State &state)
{
    Fixture &f = fixture();
    const bool spread = state.range(0) != 0;
    OnTreeSetting setting(f, spread);
    onTreeMs[spread] = iterate(state, [&] { return setting.round(); });
    if (const QString fault = setting.fault(); !fault.isEmpty())
        state.SkipWithError(fault.toUtf8().constData());
    state.counters["remembered_rows"] = setting.rememberedRows();
    state.counters["rows_on_show"] = rowsOnShow(f.view);
}

void BM_SearchChange(benchmark::State &state)
{
    Fixture &f = fixture();
    const SearchChange &change = kSearchChanges[state.range(0)];
    int shownTopRows = 0;
    searchMs[state.range(0)] = iterate(state, [&] {
        const double ms = searchRound(f, change);
        shownTopRows = f.view->model()->rowCount();
        return ms;
    });
    clearSearch(f);
    state.counters["shown_top_rows"] = shownTopRows;
}
using Clock = std::chrono::steady_clock;

// A typist's pace: between the 80 and 150 ms from one key to the next of someone who types fast.
constexpr std::chrono::milliseconds kKeyInterval{120};
// Words typed, each from an empty field: a host's kind and site, which narrows at every key, and the
// domain every host name has, which keeps most rows at every key.
const char *const kTypedWords[] = {"web-sto", "halvex"};
// Rounds of each typing benchmark; every key of every round counts.
constexpr int kTypingRounds = 3;

// Posts the key presses and releases of `word` to `target` from a thread of its own, one key per
// interval from `start`, without waiting for the GUI thread.
class Typist
{
public:
    Typist(QWidget *target, const QString &word, Clock::time_point start)
    {
        // Made here: a key event's first making sets up the keyboard device, an object of the GUI thread.
        std::vector<QKeyEvent *> keys;
        for (int i = 0; i < word.size(); ++i) {
            due.push_back(start + kKeyInterval * i);
            const QString text(word.at(i));
            const int key = word.at(i).toUpper().unicode();
            keys.push_back(new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
            keys.push_back(new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
        }
        thread = std::thread([target, keys, times = due] {
            for (size_t i = 0; i < times.size(); ++i) {
                std::this_thread::sleep_until(times[i]);
                QCoreApplication::postEvent(target, keys[2 * i]);
                QCoreApplication::postEvent(target, keys[2 * i + 1]);
            }
        });
    }
    ~Typist() { thread.join(); }

    // When each key is posted.
    std::vector<Clock::time_point> due;

private:
    std::thread thread;
};

// When each typed key shows in the field: the first paint of the field after its text took the key.
class KeyWatch : public QObject
{
public:
    KeyWatch(QLineEdit *field, int keys) : changed(size_t(keys)), shown(size_t(keys))
    {
        // Connected after the window's own handling of the text, so a filter run from there counts.
        connection = QObject::connect(field, &QLineEdit::textChanged, this, [this](const QString &text) {
            if (text.size() > 0 && size_t(text.size()) <= changed.size())
                changed[size_t(text.size() - 1)] = Clock::now();
        });
        field->installEventFilter(this);
    }
    ~KeyWatch() override { QObject::disconnect(connection); }

    bool allShown() const
    {
        return std::all_of(shown.begin(), shown.end(), [](const auto &time) { return time.has_value(); });
    }
    // Milliseconds from each key's posting to its showing.
    std::vector<double> delaysMs(const std::vector<Clock::time_point> &due) const
    {
        std::vector<double> delays;
        for (size_t i = 0; i < due.size(); ++i)
            delays.push_back(std::chrono::duration<double, std::milli>(*shown[i] - due[i]).count());
        return delays;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            for (size_t i = 0; i < changed.size(); ++i)
                if (changed[i] && !shown[i])
                    shown[i] = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<std::optional<Clock::time_point>> changed;
    std::vector<std::optional<Clock::time_point>> shown;
    QMetaObject::Connection connection;
};

// Hands the window the other of its two documents, as a poll that found a few checks changed does.
void deliverOtherDocument(Fixture &f)
{
    if (f.changed.isEmpty())
        f.changed = withChangedChecks(f.tree, 1);
    f.showsChanged = !f.showsChanged;
    f.window->onTree(f.showsChanged ? f.changed : f.tree);
}

void waitForRefresh(Fixture &f)
{
    while (treemodel::refreshUnderWay(f.model))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct TypingRound
{
    std::vector<double> keyDelaysMs;
    // From the last key's posting until the tree shows the filter of the whole word.
    double filterShownMs = 0;
};

// Types `word` into the empty search field, with documents arriving all along when `refreshing`: a new
// one as soon as the tree shows the last.
TypingRound typingRound(Fixture &f, const QString &word, bool refreshing)
{
    clearSearch(f);
    f.search->setFocus(Qt::OtherFocusReason);
    KeyWatch watch(f.search, int(word.size()));
    QMetaObject::Connection nextDocument;
    if (refreshing) {
        nextDocument = QObject::connect(f.window.get(), &MainWindow::treeShown, [&f, &watch] {
            if (!watch.allShown())
                deliverOtherDocument(f);
        });
        deliverOtherDocument(f);
    }
    TypingRound round;
    {
        Typist typist(f.search, word, Clock::now() + kKeyInterval);
        while (!watch.allShown())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QObject::disconnect(nextDocument);
        while (f.window->filterUnderWay() || treemodel::refreshUnderWay(f.model))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        round.filterShownMs =
            std::chrono::duration<double, std::milli>(Clock::now() - typist.due.back()).count();
        round.keyDelaysMs = watch.delaysMs(typist.due);
    }
    settle(f.window.get());
    return round;
}

void BM_Typing(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString word = QString::fromUtf8(kTypedWords[state.range(0)]);
    const bool refreshing = state.range(1) != 0;
    std::vector<double> delays;
    std::vector<double> filterShown;
    for (auto _ : state) {
        const TypingRound round = typingRound(f, word, refreshing);
        delays.insert(delays.end(), round.keyDelaysMs.begin(), round.keyDelaysMs.end());
        filterShown.push_back(round.filterShownMs);
        state.SetIterationTime(*std::max_element(delays.end() - word.size(), delays.end()) / 1e3);
    }
    if (f.showsChanged)
        deliverOtherDocument(f);
    waitForRefresh(f);
    clearSearch(f);
    const double parse = measured(parseMs, [&] { return parseRound(f); });
    const double worst = *std::max_element(delays.begin(), delays.end());
    state.counters["keys"] = double(delays.size());
    state.counters["worst_key_ms"] = worst;
    state.counters["median_key_ms"] = median(delays);
    state.counters["parse_ms"] = parse;
    state.counters["worst_key_over_parse"] = worst / parse;
    state.counters["median_key_over_parse"] = median(delays) / parse;
    state.counters["filter_shown_after_last_key_ms"] = median(filterShown);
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
        showTree(*f.window, QJsonObject());
        settle(f.window.get());
        malloc_trim(0);
        const qint64 empty = residentBytes();
        showTree(*f.window, f.tree);
        settle(f.window.get());
        const qint64 full = residentBytes();
        if (state.range(0) == 0) {
            // The same replacement without the window's handling of freed memory.
            treemodel::buildTreeModel(QJsonObject(), f.model);
            treemodel::waitForReleasedRows();
        } else {
            showTree(*f.window, QJsonObject());
            settle(f.window.get());
        }
        state.counters["full_tree_MB"] = double(full - empty) / 1e6;
        state.counters["kept_MB"] = double(residentBytes() - empty) / 1e6;
        showTree(*f.window, f.tree);
        settle(f.window.get());
        f.window->restoreExpanded();
        settle(f.window.get());
    }
}

BENCHMARK(BM_ParseDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_RefillUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_OnTreeUnchanged)
    ->ArgName("spread")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);
BENCHMARK(BM_SearchChange)
    ->ArgName("change")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);
BENCHMARK(BM_Typing)
    ->ArgNames({"word", "refreshing"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTypingRounds);
BENCHMARK(BM_MemoryKeptAfterRebuild)->ArgName("trimmed")->Arg(0)->Arg(1)->Iterations(1);

// The ratios of this run. What the benchmarks above did not measure in this run (run alone, or
// filtered out) is measured here the same way.
void BM_Summary(benchmark::State &state)
{
    for (auto _ : state) {
    }
    Fixture &f = fixture();
    const double parse = measured(parseMs, [&] { return parseRound(f); });
    const double refill = measured(refillUnchangedMs, [&] { return refillUnchangedRound(f); });
    double onTree[2];
    for (int spread = 0; spread < 2; ++spread) {
        if (!onTreeMs[spread]) {
            OnTreeSetting setting(f, spread != 0);
            measured(onTreeMs[spread], [&] { return setting.round(); });
        }
        onTree[spread] = *onTreeMs[spread];
    }
    double search[4];
    for (int change = 0; change < 4; ++change) {
        if (!searchMs[change]) {
            measured(searchMs[change], [&] { return searchRound(f, kSearchChanges[change]); });
            clearSearch(f);
        }
        search[change] = *searchMs[change];
    }
    state.counters["parse_ms"] = parse;
    state.counters["refill_unchanged_ms"] = refill;
    state.counters["onTree_unchanged_few_over_refill"] = onTree[0] / refill;
    state.counters["onTree_unchanged_spread_over_refill"] = onTree[1] / refill;
    state.counters["search_narrow_over_parse"] = search[0] / parse;
    state.counters["search_typed_over_parse"] = search[1] / parse;
    state.counters["search_cleared_over_parse"] = search[2] / parse;
    state.counters["search_broad_over_parse"] = search[3] / parse;
}
BENCHMARK(BM_Summary)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // The window goes before the application object.
    return benchsupport::runBenchmarks(argc, argv, {{}, [] { fixture().window.reset(); }});
}
