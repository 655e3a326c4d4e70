// Random use of the real main window against the stand-in server on a
// generated site whose states keep changing, the way an operator who keeps it
// open all day uses it: searches, the problems filter, keys and clicks in the
// tree, context menus, tabs, chart dialogs, the settings dialog and refreshes,
// with the poller's cycles landing in between. Every choice comes from one
// seeded generator, so a seed names one sequence of steps (the poller's timing
// still varies from run to run). The run ends by quitting as the program does
// and tearing down in the program's order. A crash or a sanitizer report ends
// it by itself; a GUI thread that stops making progress is aborted.
//   tevra-exercise [SECONDS] [SEED] [--avoid=STEP,...] [--trace=FILE] [--watchdog=SECONDS]
// SECONDS defaults to 60, SEED to one taken from the clock; --trace writes every
// step as it starts; --avoid leaves steps out (their names are printed at the end);
// --watchdog sets how long the GUI thread may go without progress (60 s).
#include "apiclient.h"
#include "apiworker.h"
#include "dialogs.h"
#include "mainwindow.h"
#include "poller.h"
#include "settings.h"
#include "standinserver.h"
#include "testmain.h"
#include "treepane.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

constexpr int DefaultSeconds = 60;
constexpr int DefaultWatchdogSeconds = 60;
// The window's own refresh interval is at least this long; the steps press F5 far more often.
constexpr int RefreshSeconds = 5;
constexpr int DismissPollMs = 20;
// A popup or dialog the steps did not answer is closed after this long, so no step waits on it.
constexpr int StrayMs = 400;
constexpr int MostOpenCharts = 6;
constexpr int ActivateWaitMs = 1000;
constexpr int TreeWaitMs = 5000;
constexpr int FirstTreeWaitMs = 30000;
// Pauses long enough for poller cycles to land between steps.
constexpr int PauseMinMs = 20;
constexpr int PauseSpreadMs = 1000;
constexpr int SearchRetries = 25;
// The worker threads of chart dialogs are told to give up at the end, as start-up does.
constexpr int WorkerStopWaitMs = 1000;
// The part of the run, from its end backwards, in which the quitting moment is drawn.
constexpr double QuitWindowShare = 0.2;
const char *const SiteShape = "20,600,6,1";
const char *const SiteTick = "0.2";
const char *const SeenProperty = "exerciseSeen";
const std::array<const char *, 6> QuitWays = {"quitApp",
                                              "quitApp after F5",
                                              "Ctrl+Q",
                                              "quitApp in settings dialog",
                                              "quitApp in context menu",
                                              "quitApp as a tree arrives"};

enum Step {
    TypeSearch,
    EditSearch,
    FindShortcut,
    EscapeSearch,
    ReturnInSearch,
    ToggleProblems,
    TreeKeys,
    ReturnInTree,
    ClickRow,
    ClickBranch,
    DoubleClickRow,
    MenuByMouse,
    MenuByKey,
    SwitchTab,
    ChartPeriod,
    CloseChart,
    Settings,
    RefreshKey,
    RefreshButton,
    ServerVersion,
    Pause,
    StepCount
};

struct StepKind
{
    const char *name;
    int weight;
};

const std::array<StepKind, StepCount> Steps = {{
    {"type-search", 8},   {"edit-search", 4},     {"find-shortcut", 3},  {"escape-search", 3},
    {"return-search", 2}, {"problems-toggle", 5}, {"tree-keys", 10},     {"return-tree", 5},
    {"click-row", 6},     {"click-branch", 4},    {"double-click", 3},   {"menu-mouse", 3},
    {"menu-key", 2},      {"switch-tab", 3},      {"chart-period", 4},   {"chart-close", 3},
    {"settings", 2},      {"refresh-key", 6},     {"refresh-button", 2}, {"server-version", 1},
    {"pause", 8},
}};

const QStringList SearchTexts = {
    QStringLiteral("host-00"),  QStringLiteral("host-0012"), QStringLiteral("Site"),
    QStringLiteral("Region 2"), QStringLiteral("cpu"),       QStringLiteral("disk"),
    QStringLiteral("ping"),     QStringLiteral("check-6"),   QStringLiteral("10.0."),
    QStringLiteral("zzz"),      QStringLiteral("  "),        QStringLiteral("host-005"),
};

const std::array<Qt::Key, 12> TreeKeyChoices = {
    Qt::Key_Up,    Qt::Key_Down,     Qt::Key_Down,   Qt::Key_Up,   Qt::Key_Left, Qt::Key_Right,
    Qt::Key_Right, Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End,  Qt::Key_Space};

constexpr int StackDepth = 64;
constexpr int StackSignal = SIGUSR2;

// Runs on the stuck GUI thread itself, so the stack it prints (and the core) show where it waits.
void printStackAndAbort(int)
{
    static const char heading[] = "stack of the GUI thread:\n";
    void *frames[StackDepth];
    const int depth = backtrace(frames, StackDepth);
    if (write(STDERR_FILENO, heading, sizeof heading - 1) > 0)
        backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    std::abort();
}

// Aborts the process when the GUI thread stops making progress: a hung
// window, or a teardown that never ends, fails the run instead of holding it.
class Watchdog
{
public:
    explicit Watchdog(int seconds) : limit(seconds), gui(pthread_self()), thread([this] { watch(); })
    {
        std::signal(StackSignal, printStackAndAbort);
    }
    ~Watchdog()
    {
        stopping = true;
        thread.join();
    }
    void progress(const char *where)
    {
        phase = where;
        ++beats;
    }

private:
    void watch()
    {
        long seen = beats;
        auto last = std::chrono::steady_clock::now();
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto now = std::chrono::steady_clock::now();
            if (beats != seen) {
                seen = beats;
                last = now;
            } else if (now - last > std::chrono::seconds(limit)) {
                std::fprintf(stderr, "watchdog: the GUI thread made no progress for %d s (last: %s)\n", limit,
                             phase.load());
                std::fflush(stderr);
                pthread_kill(gui, StackSignal);
                // A thread that cannot even take a signal still ends the run.
                std::this_thread::sleep_for(std::chrono::seconds(5));
                std::abort();
            }
        }
    }

    std::atomic<long> beats{0};
    std::atomic<const char *> phase{"start"};
    std::atomic<bool> stopping{false};
    const int limit;
    pthread_t gui;
    std::thread thread;
};

struct Options
{
    int seconds = DefaultSeconds;
    int watchdogSeconds = DefaultWatchdogSeconds;
    unsigned seed = 0;
    QString tracePath;
    std::array<bool, StepCount> avoided{};
    bool ok = true;
};

int stepByName(const QString &name)
{
    for (int i = 0; i < StepCount; ++i) {
        if (name == QLatin1String(Steps[i].name))
            return i;
    }
    return -1;
}

Options readOptions(const QStringList &arguments)
{
    Options options;
    options.seed = unsigned(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
    int positional = 0;
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("--trace="))) {
            options.tracePath = argument.mid(8);
        } else if (argument.startsWith(QLatin1String("--watchdog="))) {
            bool number = false;
            options.watchdogSeconds = argument.mid(11).toInt(&number);
            options.ok = options.ok && number && options.watchdogSeconds > 0;
        } else if (argument.startsWith(QLatin1String("--avoid="))) {
            for (const QString &name : argument.mid(8).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const int step = stepByName(name);
                if (step < 0) {
                    std::fprintf(stderr, "unknown step %s\n", qPrintable(name));
                    options.ok = false;
                } else {
                    options.avoided[step] = true;
                }
            }
        } else if (positional == 0) {
            bool number = false;
            options.seconds = argument.toInt(&number);
            options.ok = options.ok && number;
            ++positional;
        } else if (positional == 1) {
            bool number = false;
            options.seed = argument.toUInt(&number);
            options.ok = options.ok && number;
            ++positional;
        } else {
            options.ok = false;
        }
    }
    options.ok = options.ok && options.seconds > 0;
    return options;
}

class Exerciser : public QObject
{
public:
    Exerciser(MainWindow *window, testsupport::StandInServer *server, const Options &options,
              Watchdog *watchdog)
        : window(window), server(server), options(options), watchdog(watchdog), random(options.seed)
    {
        tree = window->findChild<QTreeView *>(QStringLiteral("tree"));
        search = window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
        problems = window->findChild<QCheckBox *>(QStringLiteral("problemsOnly"));
        refresh = window->findChild<QPushButton *>(QStringLiteral("refreshButton"));
        settingsButton = window->findChild<QPushButton *>(QStringLiteral("settingsButton"));
        tabs = window->findChild<QTabWidget *>(QStringLiteral("tabs"));
        auto *poller = window->findChild<PollerThread *>();
        connect(poller, &PollerThread::treeRead, this, [this] {
            ++trees;
            note(QStringLiteral("tree %1 arrives").arg(trees));
        });
        connect(poller, &PollerThread::statusReady, this, [this] { ++statuses; });
        connect(poller, &PollerThread::pollError, this, [this] { ++pollErrors; });
        for (const StepKind &kind : Steps)
            totalWeight += kind.weight;
        if (!options.tracePath.isEmpty()) {
            trace.setFileName(options.tracePath);
            trace.open(QIODevice::WriteOnly | QIODevice::Truncate);
        }
        dismisser.setInterval(DismissPollMs);
        connect(&dismisser, &QTimer::timeout, this, &Exerciser::dismissStrays);
        dismisser.start();
        // Drawn first, so the seed alone decides when and how the run ends.
        quitAtMs = qint64(options.seconds * 1000 * (1.0 - QuitWindowShare * uniform()));
        quitWay = below(int(QuitWays.size()));
        clock.start();
        // The same starting point for every build, however fast: the first tree shown.
        if (!QTest::qWaitFor([this] { return trees > 0; }, FirstTreeWaitMs))
            note(QStringLiteral("no first tree"));
        QTimer::singleShot(0, this, &Exerciser::next);
    }

    void printSummary() const
    {
        const double seconds = clock.elapsed() / 1000.0;
        QStringList counts;
        for (int i = 0; i < StepCount; ++i)
            counts.append(QStringLiteral("%1 %2").arg(QLatin1String(Steps[i].name)).arg(done[i]));
        std::printf("steps: %s\n", qPrintable(counts.join(QLatin1String(", "))));
        std::printf("%ld steps in %.1f s (%.1f steps/s); trees %d, statuses %d, poll errors %d, "
                    "dialogs dismissed %d, menus shown %d, popups closed %d, charts opened %d; quit by %s at "
                    "%.1f s\n",
                    stepsDone, seconds, stepsDone / qMax(seconds, 0.001), trees, statuses, pollErrors,
                    dismissed, menusSeen, popupsClosed, chartsOpened, QuitWays[quitWay], quitAtMs / 1000.0);
        std::fflush(stdout);
    }

    int treesSeen() const { return trees; }

private:
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }
    int below(int bound) { return bound <= 1 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(random); }

    void note(const QString &what)
    {
        if (trace.isOpen()) {
            trace.write(QStringLiteral("%1 #%2 %3\n")
                            .arg(clock.elapsed() / 1000.0, 0, 'f', 3)
                            .arg(stepsDone)
                            .arg(what)
                            .toUtf8());
            trace.flush();
        }
    }

    Step draw()
    {
        if (chartCount() >= MostOpenCharts && !options.avoided[CloseChart])
            return CloseChart;
        for (;;) {
            int pick = below(totalWeight);
            int step = 0;
            while (pick >= Steps[step].weight)
                pick -= Steps[step++].weight;
            if (!options.avoided[step])
                return Step(step);
        }
    }

    void next()
    {
        if (clock.elapsed() >= quitAtMs) {
            quit();
            return;
        }
        int delayMs = below(30);
        if (!blockedByPopup()) {
            const Step step = draw();
            note(QLatin1String(Steps[step].name));
            delayMs = perform(step, delayMs);
            ++done[step];
            ++stepsDone;
            countNewCharts();
        }
        watchdog->progress("exercising");
        QTimer::singleShot(delayMs, this, &Exerciser::next);
    }

    // Returns the pause before the next step.
    int perform(Step step, int delayMs)
    {
        switch (step) {
        case TypeSearch:
            typeSearch();
            break;
        case EditSearch:
            editSearch();
            break;
        case FindShortcut:
            keyToFocus(Qt::Key_F, Qt::ControlModifier);
            break;
        case EscapeSearch:
            focusSearch();
            QTest::keyClick(search, Qt::Key_Escape);
            break;
        case ReturnInSearch:
            focusSearch();
            QTest::keyClick(search, Qt::Key_Return);
            break;
        case ToggleProblems:
            activateMain();
            QTest::mouseClick(problems, Qt::LeftButton);
            break;
        case TreeKeys:
            treeKeys();
            break;
        case ReturnInTree:
            if (focusTree())
                QTest::keyClick(tree, below(4) == 0 ? Qt::Key_Enter : Qt::Key_Return);
            break;
        case ClickRow:
            clickRow(false);
            break;
        case ClickBranch:
            clickRow(true);
            break;
        case DoubleClickRow:
            doubleClickRow();
            break;
        case MenuByMouse:
            menuByMouse();
            break;
        case MenuByKey:
            menuByKey();
            break;
        case SwitchTab:
            switchTab();
            break;
        case ChartPeriod:
            chartPeriod();
            break;
        case CloseChart:
            closeChart();
            break;
        case Settings:
            openSettings();
            break;
        case RefreshKey:
            refreshByKey();
            break;
        case RefreshButton:
            activateMain();
            QTest::mouseClick(refresh, Qt::LeftButton);
            break;
        case ServerVersion:
            changeServerVersion();
            break;
        case Pause:
            return PauseMinMs + below(PauseSpreadMs);
        case StepCount:
            break;
        }
        return delayMs;
    }

    // The user clicks the main window before working in it again.
    void activateMain()
    {
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
            return;
        if (window->isActiveWindow())
            return;
        // Shortcuts of the window only work while it is the active one.
        window->activateWindow();
        if (QTest::qWaitForWindowActive(window, ActivateWaitMs) && window->isActiveWindow())
            return;
        // The offscreen platform hands activation over only when a window is
        // shown, not when one is hidden (a dismissed message box stays the
        // active window); a window manager would on the user's click.
        QApplication::setActiveWindow(window);
    }

    // Keys go where the user's focus is; a window's shortcuts see them first.
    void keyToFocus(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        activateMain();
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : static_cast<QWidget *>(window), key, modifiers);
    }

    void focusSearch()
    {
        activateMain();
        if (QApplication::focusWidget() == search)
            return;
        if (below(2) == 0)
            keyToFocus(Qt::Key_F, Qt::ControlModifier);
        else
            QTest::mouseClick(search, Qt::LeftButton);
    }

    void typeSearch()
    {
        focusSearch();
        if (below(2) == 0)
            QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
        const QString text = SearchTexts.at(below(int(SearchTexts.size())));
        note(QStringLiteral("  types \"%1\"").arg(text));
        QTest::keyClicks(search, text);
    }

    void editSearch()
    {
        focusSearch();
        const int presses = 1 + below(6);
        const Qt::Key key = below(3) == 0 ? Qt::Key_Delete : Qt::Key_Backspace;
        if (key == Qt::Key_Delete)
            QTest::keyClick(search, Qt::Key_Home);
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(search, key);
    }

    bool showOverview()
    {
        activateMain();
        const auto *overview = window->findChild<TreePane *>();
        if (tabs->currentWidget() != overview)
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                              tabs->tabBar()->tabRect(tabs->indexOf(overview)).center());
        return tabs->currentWidget() == overview;
    }

    // The tree has the focus, as after a click on it or Escape in the search.
    bool focusTree()
    {
        if (!showOverview())
            return false;
        if (QApplication::focusWidget() == tree)
            return true;
        if (below(2) == 0) {
            focusSearch();
            QTest::keyClick(search, Qt::Key_Return);
        } else {
            clickRow(false);
        }
        return tree->hasFocus() || window->focusWidget() == tree;
    }

    void treeKeys()
    {
        if (!focusTree())
            return;
        const int presses = 1 + below(8);
        for (int i = 0; i < presses; ++i) {
            const Qt::Key key = TreeKeyChoices[below(int(TreeKeyChoices.size()))];
            QTest::keyClick(tree, key);
        }
    }

    // The rows the view shows now, top to bottom.
    QModelIndexList visibleRows() const
    {
        QModelIndexList rows;
        const int height = tree->viewport()->height();
        for (QModelIndex index = tree->indexAt(QPoint(1, 1)); index.isValid();
             index = tree->indexBelow(index)) {
            if (tree->visualRect(index).top() >= height)
                break;
            rows.append(index);
        }
        return rows;
    }

    // A point on a random shown row: on its text, or on its open/close arrow.
    bool pickRow(bool onBranch, QPoint *at)
    {
        if (!showOverview())
            return false;
        const QModelIndexList rows = visibleRows();
        if (rows.isEmpty())
            return false;
        const QModelIndex row = rows.at(below(int(rows.size())));
        const QRect rect = tree->visualRect(row);
        *at = onBranch ? QPoint(rect.left() - tree->indentation() / 2, rect.center().y())
                       : QPoint(rect.left() + qMin(rect.width() / 2, 40), rect.center().y());
        return true;
    }

    void clickRow(bool onBranch)
    {
        QPoint at;
        if (pickRow(onBranch, &at))
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    }

    void doubleClickRow()
    {
        QPoint at;
        if (!pickRow(false, &at))
            return;
        // A first click, then the double click, as the toolkit sees a real one.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }

    // The context menu's loop blocks the step: Escape is sent from a timer once it shows.
    void escapeMenuSoon(int triesLeft)
    {
        QTimer::singleShot(5 + below(60), this, [this, triesLeft] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                ++menusSeen;
                QTest::keyClick(menu, below(4) == 0 ? Qt::Key_Down : Qt::Key_Escape);
                if (QApplication::activePopupWidget() == menu)
                    escapeMenuSoon(triesLeft);
                return;
            }
            if (triesLeft > 0 && menuOpening)
                escapeMenuSoon(triesLeft - 1);
        });
    }

    void menuByMouse()
    {
        QPoint at;
        if (!pickRow(false, &at))
            return;
        // Through the window system, which turns a right press into a context menu event.
        menuOpening = true;
        escapeMenuSoon(SearchRetries);
        QWindow *handle = window->windowHandle();
        QTest::mouseClick(handle, Qt::RightButton, {}, tree->viewport()->mapTo(window, at));
        menuOpening = false;
    }

    void menuByKey()
    {
        if (!focusTree())
            return;
        if (!tree->currentIndex().isValid())
            return;
        menuOpening = true;
        const int menusBefore = menusSeen;
        escapeMenuSoon(SearchRetries);
        QTest::keyClick(window->windowHandle(), Qt::Key_Menu);
        // Read again: a tree may have arrived while the key was handled.
        const QModelIndex current = tree->currentIndex();
        if (current.isValid() && menusSeen == menusBefore && !QApplication::activePopupWidget()) {
            // The platform gave no context menu for the key: the toolkit's keyboard event, at the current
            // row.
            const QPoint at = tree->visualRect(current).center();
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, tree->viewport()->mapToGlobal(at));
            QApplication::sendEvent(tree->viewport(), &event);
        }
        menuOpening = false;
    }

    void switchTab()
    {
        activateMain();
        QTabBar *bar = tabs->tabBar();
        const int target = (tabs->currentIndex() + 1) % tabs->count();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(target).center());
    }

    QList<ChartDialog *> charts() const
    {
        QList<ChartDialog *> open;
        for (ChartDialog *chart : window->findChildren<ChartDialog *>()) {
            if (chart->isVisible())
                open.append(chart);
        }
        return open;
    }
    int chartCount() const { return int(charts().size()); }

    void countNewCharts()
    {
        for (ChartDialog *chart : window->findChildren<ChartDialog *>()) {
            if (!chart->property(SeenProperty).toBool()) {
                chart->setProperty(SeenProperty, true);
                ++chartsOpened;
            }
        }
    }

    void chartPeriod()
    {
        const QList<ChartDialog *> open = charts();
        if (open.isEmpty())
            return;
        ChartDialog *chart = open.at(below(int(open.size())));
        chart->activateWindow();
        auto *box = chart->findChild<QComboBox *>(below(4) == 0 ? QStringLiteral("metricBox")
                                                                : QStringLiteral("periodBox"));
        static const std::array<Qt::Key, 4> keys = {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End};
        if (box)
            QTest::keyClick(box, keys[below(int(keys.size()))]);
    }

    void closeChart()
    {
        const QList<ChartDialog *> open = charts();
        if (open.isEmpty())
            return;
        ChartDialog *chart = open.at(below(int(open.size())));
        if (below(2) == 0)
            QTest::keyClick(chart, Qt::Key_Escape);
        else
            chart->close();
    }

    // The settings dialog runs its own loop: it is answered from a timer once it shows.
    void answerSettingsSoon(bool accept, int triesLeft)
    {
        QTimer::singleShot(10 + below(200), this, [this, accept, triesLeft] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible())
                QTest::keyClick(dialog, accept ? Qt::Key_Return : Qt::Key_Escape);
            else if (triesLeft > 0 && settingsOpening)
                answerSettingsSoon(accept, triesLeft - 1);
        });
    }

    void openSettings()
    {
        activateMain();
        settingsOpening = true;
        answerSettingsSoon(below(3) == 0, SearchRetries);
        QTest::mouseClick(settingsButton, Qt::LeftButton);
        settingsOpening = false;
    }

    // Half the time the user waits for the new tree before going on, which
    // ties its arrival to this point of the sequence.
    void refreshByKey()
    {
        const bool watch = below(2) == 0;
        const int before = trees;
        keyToFocus(Qt::Key_F5, Qt::NoModifier);
        if (watch && !QTest::qWaitFor([&] { return trees > before; }, TreeWaitMs))
            note(QStringLiteral("no tree after F5"));
    }

    // A server that reports another version makes the window show its notice.
    void changeServerVersion()
    {
        server->post(QStringLiteral("/_control/server-version"),
                     {{QStringLiteral("version"), QStringLiteral("9.%1.0").arg(below(1000))}});
    }

    bool blockedByPopup() const
    {
        return QApplication::activePopupWidget() || QApplication::activeModalWidget();
    }

    // Message boxes the window may raise (a version notice, a failed action)
    // and anything the steps left open are answered the way a user would
    // turn them away, so no step waits behind them.
    void dismissStrays()
    {
        QWidget *blocker = QApplication::activePopupWidget();
        if (!blocker)
            blocker = QApplication::activeModalWidget();
        if (!blocker || !blocker->isVisible()) {
            stray = nullptr;
            return;
        }
        if (blocker != stray) {
            stray = blocker;
            straySince.start();
        }
        if (qobject_cast<QMessageBox *>(blocker) || straySince.elapsed() >= StrayMs)
            turnAway(blocker);
    }

    void turnAway(QWidget *blocker)
    {
        if (auto *menu = qobject_cast<QMenu *>(blocker)) {
            menu->close();
            ++popupsClosed;
        } else if (auto *box = qobject_cast<QMessageBox *>(blocker)) {
            note(QStringLiteral("dismiss message: %1").arg(box->windowTitle()));
            QTest::keyClick(box, Qt::Key_Escape);
            if (box->isVisible())
                box->close();
            ++dismissed;
        } else if (auto *dialog = qobject_cast<QDialog *>(blocker)) {
            dialog->reject();
            ++dismissed;
        } else {
            blocker->close();
            ++popupsClosed;
        }
        stray = nullptr;
    }

    void quit()
    {
        note(QStringLiteral("quit: %1").arg(QLatin1String(QuitWays[quitWay])));
        watchdog->progress("quitting");
        switch (quitWay) {
        case 0:
            window->quitApp();
            break;
        case 1:
            keyToFocus(Qt::Key_F5, Qt::NoModifier);
            QTimer::singleShot(below(50), window, &MainWindow::quitApp);
            break;
        case 2:
            keyToFocus(Qt::Key_Q, Qt::ControlModifier);
            break;
        case 3:
            QTimer::singleShot(20 + below(200), window, &MainWindow::quitApp);
            settingsOpening = false;
            activateMain();
            QTest::mouseClick(settingsButton, Qt::LeftButton);
            break;
        case 4:
            quitInMenu();
            break;
        default:
            quitAsTreeArrives();
            break;
        }
        // Ctrl+Q lands in the window's shortcut; should it not, the run still ends.
        QTimer::singleShot(options.watchdogSeconds * 1000 / 2, window, &MainWindow::quitApp);
    }

    // Right after the window has taken a new tree in and before it has shown it.
    void quitAsTreeArrives()
    {
        auto *poller = window->findChild<PollerThread *>();
        connect(poller, &PollerThread::treeRead, window, &MainWindow::quitApp, Qt::QueuedConnection);
        keyToFocus(Qt::Key_F5, Qt::NoModifier);
    }

    void quitInMenu()
    {
        QPoint at;
        QTimer::singleShot(20 + below(100), window, &MainWindow::quitApp);
        if (pickRow(false, &at))
            QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                              tree->viewport()->mapTo(window, at));
    }

    MainWindow *window;
    testsupport::StandInServer *server;
    Options options;
    Watchdog *watchdog;
    std::mt19937 random;
    QTreeView *tree = nullptr;
    QLineEdit *search = nullptr;
    QCheckBox *problems = nullptr;
    QPushButton *refresh = nullptr;
    QPushButton *settingsButton = nullptr;
    QTabWidget *tabs = nullptr;
    QTimer dismisser;
    QWidget *stray = nullptr;
    QElapsedTimer straySince;
    QElapsedTimer clock;
    QFile trace;
    qint64 quitAtMs = 0;
    int totalWeight = 0;
    bool menuOpening = false;
    int menusSeen = 0;
    bool settingsOpening = false;
    std::array<long, StepCount> done{};
    long stepsDone = 0;
    int trees = 0;
    int statuses = 0;
    int pollErrors = 0;
    int dismissed = 0;
    int popupsClosed = 0;
    int chartsOpened = 0;
    int quitWay = 0;
};

// The offscreen platform says so for every window it cannot move or raise; everything else is shown.
void quietPlatformNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")) ||
        message.contains(QLatin1String("systemTrayWindowChanged")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char **argv)
{
    testsupport::prepareEnvironment();
    qInstallMessageHandler(quietPlatformNotes);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Options options = readOptions(arguments);
    if (!options.ok) {
        std::fprintf(stderr, "usage: tevra-exercise [SECONDS] [SEED] [--avoid=STEP,...] [--trace=FILE] "
                             "[--watchdog=SECONDS]\n");
        return 2;
    }
    std::printf("seed %u\n", options.seed);
    std::fflush(stdout);

    QTemporaryDir work;
    const QString tokenFile = work.filePath(QStringLiteral("token"));
    auto server = std::make_unique<testsupport::StandInServer>();
    const bool serverStarted =
        server->startForked({QStringLiteral("--generate"), QLatin1String(SiteShape), QStringLiteral("--tick"),
                             QLatin1String(SiteTick), QStringLiteral("--tick-all"),
                             QStringLiteral("--issue-token"), QStringLiteral("admin:") + tokenFile},
                            int(options.seed % 1000000));
    if (!serverStarted) {
        std::fprintf(stderr, "stand-in server did not start\n");
        return 2;
    }
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral(TEVRA_APPLICATION_NAME));
    QApplication::setOrganizationName(QStringLiteral(TEVRA_ORGANIZATION_NAME));
    QApplication::setQuitOnLastWindowClosed(false);
    settings::setRefreshSeconds(RefreshSeconds);

    QFile token(tokenFile);
    if (!token.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no token file\n");
        return 2;
    }
    auto api = std::make_unique<ApiClient>(server->baseUrl, QString::fromUtf8(token.readAll()).trimmed());
    QJsonObject session;
    try {
        session = api->me();
    } catch (const ApiError &error) {
        std::fprintf(stderr, "no session: %s\n", qPrintable(error.message));
        return 2;
    }

    Watchdog watchdog(options.watchdogSeconds);
    auto window =
        std::make_unique<MainWindow>(api.get(), session.value(QStringLiteral("user")).toObject(),
                                     session.value(QStringLiteral("server_version")).toVariant().toString());
    window->show();
    int trees = 0;
    {
        Exerciser exerciser(window.get(), server.get(), options, &watchdog);
        QApplication::exec();
        watchdog.progress("stopping chart calls");
        ApiWorker::stopAll(QDeadlineTimer(WorkerStopWaitMs));
        exerciser.printSummary();
        trees = exerciser.treesSeen();
    }
    // The program's order: the window, then the client it borrows, then the application.
    watchdog.progress("destroying the window");
    window.reset();
    watchdog.progress("destroying the client");
    api.reset();
    server.reset();
    watchdog.progress("destroying the application");
    app.reset();
    watchdog.progress("done");
    if (trees == 0) {
        std::fprintf(stderr, "no tree arrived from the server\n");
        return 1;
    }
    return 0;
}
