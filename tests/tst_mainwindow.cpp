/*
 * Drives the program's main window against test servers and compares what an operator would see:
 * labels, icons, tree rows, open rows, the current row, focus, polling and the end of the run.
 * Tree documents reach a window either straight from a test through testsupport::showTree, or over
 * HTTP through the window's own poller. The helpers then walk the view's filtered model and turn
 * rows into key strings such as "h:10", so that expectations are plain string lists. Those lists
 * assume the contents and order of tree_small.json. Tests share the settings on disk, which init()
 * resets before a test function runs, and a tray answer that cleanup() withdraws afterwards.
 * Within a test the order counts: a tree is shown before rows are expanded, made current or
 * filtered.
 */
#include "apiclient.h"
#include "apiworker.h"
#include "dialoganswerer.h"
#include "dialogs.h"
#include "forkedchild.h"
#include "icons.h"
#include "mainwindow.h"
#include "poller.h"
#include "scriptedserver.h"
#include "settings.h"
#include "standinserver.h"
#include "testmain.h"
#include "tokenstore.h"
#include "tray.h"
#include "treecases.h"
#include "treemodel.h"
#include "treepane.h"
#include "version.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>
#include <mutex>

namespace {

// A file that can't be opened and a file that holds no JSON object both give an empty object, so a
// caller that must notice a missing data file checks isEmpty().
QJsonObject readJson(const QString &name)
{
    // The directory macro is joined to "/" by the compiler, so the build must define it as a
    // string literal.
    QFile file(QStringLiteral(TEVRA_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Malformed text gives an empty object without an error. The argument must end in a null
// character, because it is turned into a QByteArray by its length up to there.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Works on its own copy of the document, so the caller's tree can be shown again later to bring
// the host back. Just the "hosts" array is thinned: checks and ports that name the host stay in
// the document, without a host to belong to.
QJsonObject withoutHost(QJsonObject tree, int hostId)
{
    QJsonArray hosts;
    for (const QJsonValue &host : tree.value("hosts").toArray()) {
        if (host.toObject().value("id").toInt() != hostId)
            hosts.append(host);
    }
    tree.insert("hosts", hosts);
    return tree;
}

using Window = testsupport::WindowFixture;

// The key is read from column 0 whichever cell is given. An invalid index gives an empty string,
// which is how the tests compare "no current row".
QString keyOf(const QModelIndex &index)
{
    return index.siblingAtColumn(0).data(treemodel::KeyRole).toString();
}

// Pre-order walk over the rows the view can show (those the filter keeps).
void walkView(const QAbstractItemModel *model, const QModelIndex &parent,
              const std::function<void(const QModelIndex &)> &visit)
{
    // The visitor must not add or remove rows, since the walk keeps indexes of the rows it is
    // inside. The recursion goes one call deeper per level, which is why the test with 100000
    // nested groups steps through the model by hand instead.
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        visit(index);
        walkView(model, index, visit);
    }
}

// The first row with the key in walk order, or an invalid index when the filter hides it or it is
// absent. Rows under collapsed parents are found too. The result is a plain index that a refresh
// may make stale, so tests look a row up again after showing a tree.
QModelIndex indexOf(const QTreeView *tree, const QString &key)
{
    QModelIndex found;
    walkView(tree->model(), {}, [&](const QModelIndex &index) {
        // The walk can't be stopped early, so the validity check is what keeps a later duplicate
        // from replacing the first hit.
        if (!found.isValid() && keyOf(index) == key)
            found = index;
    });
    return found;
}

// Differs from indexOf only for keys that occur twice. With withDuplicateKeys, "h:10" gives the
// entry under g:3 here and the one under g:2 there.
QModelIndex lastIndexOf(const QTreeView *tree, const QString &key)
{
    QModelIndex found;
    walkView(tree->model(), {}, [&](const QModelIndex &index) {
        if (keyOf(index) == key)
            found = index;
    });
    return found;
}

// "g:1/g:2" for a row under g:2 under g:1.
QString ancestorKeys(QModelIndex index)
{
    // Starts at the parent, so the row's own key is left out and a top-level row gives an empty
    // string. Prepending while climbing puts the topmost group first.
    QStringList keys;
    for (index = index.parent(); index.isValid(); index = index.parent())
        keys.prepend(keyOf(index));
    return keys.join(QLatin1Char('/'));
}

// A second entry for host 10 (under Lager), and a port of host 10 with the id
// of a port of sw-core: rows that share keys.
QJsonObject withDuplicateKeys(QJsonObject tree)
{
    // The result has two rows "h:10", under g:2 and g:3, and two rows "sp:7", under hosts 10 and
    // 12. Port keys carry just the port id, so the same id on two hosts collides, while check keys
    // such as "p:10:101" include the host.
    QJsonArray hosts = tree.value("hosts").toArray();
    hosts.append(QJsonObject{{"id", 10}, {"name", "web1-kopia"}, {"group_id", 3}});
    tree.insert("hosts", hosts);
    QJsonArray ports = tree.value("ports").toArray();
    ports.append(QJsonObject{{"host_id", 10}, {"port_id", 7}, {"name", "uplink"}});
    tree.insert("ports", ports);
    return tree;
}

// Lists what the filter lets through, not what is painted: rows under a collapsed parent are
// included. The whole small tree therefore counts 11 rows (3 groups, 3 hosts, 3 checks, 2 ports)
// even with nothing open.
QStringList shownKeys(const QTreeView *tree)
{
    QStringList keys;
    walkView(tree->model(), {}, [&](const QModelIndex &index) { keys << keyOf(index); });
    return keys;
}

// The view is asked about each row by itself, so a row that is open inside a collapsed group is
// listed, and so is a row without children that was expanded.
QStringList expandedKeys(const QTreeView *tree)
{
    QStringList keys;
    walkView(tree->model(), {}, [&](const QModelIndex &index) {
        if (tree->isExpanded(index))
            keys << keyOf(index);
    });
    return keys;
}

// Rows with children that the view shows collapsed.
QStringList collapsedParents(const QTreeView *tree)
{
    // An empty list means that whatever can be opened is open, which is the state the tests expect
    // while a filter is on.
    QStringList keys;
    walkView(tree->model(), {}, [&](const QModelIndex &index) {
        if (tree->model()->hasChildren(index) && !tree->isExpanded(index))
            keys << keyOf(index);
    });
    return keys;
}

// Parents need not be opened first, because indexOf also finds rows inside collapsed ones. A key
// that occurs twice is expanded at its first row. A missing key records a test failure and leaves
// this helper, after which the calling test goes on.
void expandByHand(QTreeView *tree, const QStringList &keys)
{
    for (const QString &key : keys) {
        const QModelIndex index = indexOf(tree, key);
        QVERIFY2(index.isValid(), qPrintable(key));
        tree->expand(index);
    }
}

// QIcon has no comparison of its own, so icons are compared as pixels. One size and one pixel
// format on both sides make the image comparison depend on the picture alone.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Activation is answered by the window system later, hence the wait. Tests that send keys or ask
// for the focus widget need it, since QApplication::focusWidget() is null while no window of the
// program is active. Calling this for a second widget takes the activation away from the first.
void showActive(QWidget *widget)
{
    widget->show();
    widget->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(widget));
}

// Looked up by object name and owned by the window. Renaming the control makes this return null,
// which callers dereference without a check.
QCheckBox *problemsSwitch(const Window &w)
{
    return w.window->findChild<QCheckBox *>(QStringLiteral("problemsOnly"));
}

// Searched from the viewport, because the note is laid over the rows as a child of it. Null when
// there is no such label.
QLabel *noMatchesNote(const Window &w)
{
    return w.tree()->viewport()->findChild<QLabel *>(QStringLiteral("noMatchesNote"));
}

// Whether the note that nothing matches is up, over the tree's viewport, with its text.
bool noMatchesShown(const Window &w)
{
    // isVisibleTo() asks whether the note would show if the window were shown, so this also works
    // for a window that a test never put on screen. The position is tested as well: a visible
    // label whose centre lies outside the viewport doesn't count.
    const QLabel *note = noMatchesNote(w);
    return note && note->isVisibleTo(w.window.get()) && note->text() == QStringLiteral("Inga träffar") &&
           w.tree()->viewport()->rect().contains(note->geometry().center());
}

// Rows with rows in the view that it shows expanded.
QStringList expandedParents(const QTreeView *tree)
{
    // Unlike expandedKeys this skips rows without children in the view. Together with
    // collapsedParents it splits the rows that have children into two lists.
    QStringList keys;
    walkView(tree->model(), {}, [&](const QModelIndex &index) {
        if (tree->model()->hasChildren(index) && tree->isExpanded(index))
            keys << keyOf(index);
    });
    return keys;
}

// What a filter leaves the operator with.
struct FilterOutcome
{
    QStringList shown;
    QStringList expanded;
    QStringList collapsed;
    // Empty when there is no current row.
    QString current;
    bool noMatches = false;
};

FilterOutcome filterOutcome(const Window &w)
{
    // The values are matched to the fields by position, and the first three have the same type:
    // reordering the fields would swap lists without an error from the compiler.
    return {shownKeys(w.tree()), expandedParents(w.tree()), collapsedParents(w.tree()),
            keyOf(w.tree()->currentIndex()), noMatchesShown(w)};
}

// The texts the search field holds while `typed` is typed into it from empty, '\b' standing for
// Backspace; the empty text first.
QStringList textsWhileTyping(const QString &typed)
{
    // For "web\b\b\b" the list is "", "w", "we", "web", "we", "w", "". The last entry is the text
    // the field ends with, which the typing test uses as its final filter.
    QStringList texts{QString()};
    QString text;
    for (const QChar c : typed) {
        if (c == QLatin1Char('\b'))
            text.chop(1);
        else
            text += c;
        texts << text;
    }
    return texts;
}

// Sends real key events, for which QLineEdit emits textEdited; setText() does not emit it. The
// window filters typed text in slices and text set from code at once, so the typing tests must
// come through here. The character has to exist in Latin-1.
void typeKey(QLineEdit *field, QChar c)
{
    if (c == QLatin1Char('\b'))
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClick(field, c.toLatin1());
}

// The small tree with the check Disk in warning under a host and a group that are ok.
QJsonObject treeWithWarningUnderOk()
{
    // The JSON classes are values: the changed check has to be put back into the array, and the
    // array back into the tree, or the change is lost. Index 1 is the check "p:10:101", which
    // depends on the order in the data file. Its host h:10 and group g:2 stay ok, so it is a
    // problem below rows that are none.
    QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QJsonArray plugins = tree.value("plugins").toArray();
    QJsonObject disk = plugins[1].toObject();
    disk.insert("status", "warning");
    plugins[1] = disk;
    tree.insert("plugins", plugins);
    return tree;
}

// The tests read and compare this file directly, so the path has to be the one the program's
// settings are written to.
QString settingsPath()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/TevraGUI.ini");
}

// A file that is missing or unreadable gives an empty array. A test that compares two readings
// first checks that the earlier one isn't empty, or two missing files would pass as unchanged.
QByteArray settingsBytes()
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// When the status requests arrived, noted on the server's thread as each comes in.
class StatusRequestTimes
{
public:
    // Runs on the server's thread while the test reads from its own, so both sides take the lock.
    void add(qint64 ms)
    {
        std::lock_guard<std::mutex> locker(mutex);
        times.push_back(ms);
    }
    // Copies the list while the lock is held, so the caller can index the result while further
    // requests come in.
    QList<qint64> all() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return QList<qint64>(times.cbegin(), times.cend());
    }
    int count() const { return int(all().size()); }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex;
    // A plain vector: a copy is a copy, not a share of the server thread's list.
    std::vector<qint64> times;
};

// Answers status requests with `status` (others with an empty object) and notes when they came.
std::shared_ptr<StatusRequestTimes> serveStatus(ScriptedServer &http, int status, const QByteArray &body)
{
    // Shared between the handler and the caller, so the list lives until both have let go of it,
    // whichever of the server and the test finishes first.
    auto times = std::make_shared<StatusRequestTimes>();
    http.setHandler([times, status, body](const RecordedRequest &request) {
        if (request.path != QLatin1String("/api/status"))
            return ScriptedReply::json(200, QByteArray("{}"));
        // The time is on the server's own clock, which a test can read with elapsedMs() to compare
        // against.
        times->add(request.receivedMs);
        return ScriptedReply::json(status, body);
    });
    return times;
}

// Answers the settings dialog once the window's exec() shows it.
void whenSettingsOpen(std::function<void(SettingsDialog *)> answer)
{
    // The settings dialog runs its own event loop inside the click that opens it, so the test's
    // next line isn't reached until the dialog closes. The answer therefore comes from a timer
    // that has to be started before the click. The timer has no parent and removes itself once it
    // has found the dialog.
    auto *look = new QTimer;
    look->setInterval(5);
    QObject::connect(look, &QTimer::timeout, [look, answer] {
        // The cast gives null while there is no modal widget or while it is of another class; the
        // timer then just looks again 5 ms later.
        auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the answer runs: an answer that lets events through would otherwise be
        // called a second time for the same dialog.
        look->stop();
        look->deleteLater();
        answer(dialog);
    });
    look->start();
}

// Sets every control of the dialog away from what it showed, then presses `button`.
void changeEverything(SettingsDialog *dialog, QDialogButtonBox::StandardButton button)
{
    // The switch and the font are changed relative to what they show, the two numbers to fixed
    // values. The 5 s for the refresh differs from the default of 15 and from the 20 that the
    // cancelling test stores.
    auto *soft = dialog->findChild<QCheckBox *>(QStringLiteral("softAlarmBox"));
    soft->setChecked(!soft->isChecked());
    auto *font = dialog->findChild<QFontComboBox *>(QStringLiteral("fontBox"));
    font->setCurrentIndex(font->currentIndex() == 0 ? 1 : 0);
    dialog->findChild<QSpinBox *>(QStringLiteral("fontSizeBox"))->setValue(15);
    dialog->findChild<QSpinBox *>(QStringLiteral("refreshBox"))->setValue(5);
    // Comes last, because the click ends the dialog. The dialog object still exists when click()
    // returns, so an answer may read its controls afterwards.
    dialog->findChild<QDialogButtonBox *>()->button(button)->click();
}

// The application font as the test found it, back after the test.
struct FontKeeper
{
    // Runs on early returns from a failed check as well. Declare the keeper before the window, so
    // that it takes its copy before anything can change the font and is destroyed after the
    // window.
    ~FontKeeper() { QApplication::setFont(font); }
    const QFont font = QApplication::font();
};

// The window of a client signed in as admin to the stand-in server, polling it as the program does. The
// server is forked, not started through the toolkit, so the thread sanitizer keeps seeing this thread's
// locks.
struct StandInWindow
{
    // The order is forced: the server writes the token file as it starts, the client needs the
    // server's address and that token, and the window needs the client. False means that one of
    // the first two steps failed; api and window are then still null.
    bool start(const QStringList &serverOptions)
    {
        const QString tokenFile = dir.filePath(QStringLiteral("token"));
        if (!server.startForked(serverOptions + QStringList{"--issue-token", "admin:" + tokenFile}, 7))
            return false;
        QFile token(tokenFile);
        if (!token.open(QIODevice::ReadOnly))
            return false;
        // trimmed() drops a line end in the file, which would otherwise become part of the token.
        api = std::make_unique<ApiClient>(server.baseUrl, QString::fromUtf8(token.readAll()).trimmed());
        window = std::make_unique<MainWindow>(api.get(), QJsonObject{{"roles", QJsonArray{"admin"}}},
                                              appversion::clientVersion());
        // Counted on this thread: the window is the receiver, so the poller's signal is queued to it.
        QObject::connect(window->findChild<PollerThread *>(), &PollerThread::treeRead, window.get(),
                         [this] { ++treesReceived; });
        return true;
    }
    QTreeView *tree() const { return window->findChild<QTreeView *>(QStringLiteral("tree")); }
    QLineEdit *search() const { return window->findChild<QLineEdit *>(QStringLiteral("searchEdit")); }
    QStandardItemModel *model() const
    {
        // Unchecked casts: the view's model must be the filtering proxy and the model under it a
        // QStandardItemModel. Tests use the source to see rows that the filter hides.
        return static_cast<QStandardItemModel *>(
            static_cast<QSortFilterProxyModel *>(tree()->model())->sourceModel());
    }

    // F5 where the operator's keyboard focus is, then until the tree it brought is shown.
    void refreshByKey()
    {
        // Read before the key is pressed. A tree that an ordinary poll delivers in the meantime
        // counts as well, so the wait ends with the first tree received after this point.
        const int before = treesReceived;
        QWidget *focus = QApplication::focusWidget();
        // Without a focus widget the key goes to the tree instead of to a null pointer.
        QTest::keyClick(focus ? focus : tree(), Qt::Key_F5);
        QTRY_VERIFY(treesReceived > before);
        // While filtering, the refreshed rows are filtered in slices after the refresh.
        QTRY_VERIFY(!treemodel::refreshUnderWay(model()) && !window->filterUnderWay());
    }

    // Until the first tree the poller brought is shown.
    void waitForFirstTree()
    {
        // The arrival of a tree isn't enough: its rows are merged and filtered in later turns of
        // the event loop, so the second wait is needed before rows are read.
        QTRY_VERIFY(treesReceived > 0);
        QTRY_VERIFY(!treemodel::refreshUnderWay(model()) && !window->filterUnderWay());
    }

    // Members are destroyed from the bottom up: first the window with its poller, then the client
    // it uses, then the server, and last the directory with the token file.
    QTemporaryDir dir;
    testsupport::StandInServer server;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MainWindow> window;
    int treesReceived = 0;
};

// The row the view shows as its n-th visible row, counting from the top.
QModelIndex nthVisibleRow(QTreeView *tree, int n)
{
    // Counts from zero, so n = 2 is the third row. indexBelow() skips rows inside collapsed
    // parents. With too few rows the result is invalid, and callers check it.
    QModelIndex index = tree->model()->index(0, 0);
    for (int i = 0; i < n && index.isValid(); ++i)
        index = tree->indexBelow(index);
    return index;
}

// "Flaggor" is as wide as the header's own fitting to its contents makes it, over every row of the tree.
void verifyFlagsFitContents(QTreeView *tree)
{
    // A second view on the same model serves as the measure, so the rows of the window's view
    // aren't opened by the check. It takes over the font, since the width depends on it.
    QTreeView measuring;
    measuring.setModel(tree->model());
    measuring.setFont(tree->font());
    // With -1 the header takes every row into account rather than a limited number around the
    // visible area. That still covers just rows that are laid out, hence expandAll() below.
    measuring.header()->setResizeContentsPrecision(-1);
    measuring.expandAll();
    // The function is public in the base class but protected in QTreeView, hence the cast. The
    // column must also hold its own heading, so the larger of the two widths counts.
    const int fitted = std::max(static_cast<QAbstractItemView &>(measuring).sizeHintForColumn(4),
                                measuring.header()->sectionSizeHint(4));
    // Fixed, although the width equals the fitted one: the window sets it, and the header doesn't
    // work it out by itself.
    QCOMPARE(tree->header()->sectionResizeMode(4), QHeaderView::Fixed);
    QCOMPARE(tree->header()->sectionSize(4), fitted);
}

// The small tree with a check that carries flags: acknowledged by a long name, and do not disturb.
QJsonObject treeWithFlags()
{
    // Index 2 is the check "p:11:110", the last row of the tree. The long name makes the flags the
    // widest text of their column, in a row that is far down.
    QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QJsonArray plugins = tree.value("plugins").toArray();
    QJsonObject postgres = plugins[2].toObject();
    postgres.insert("acknowledged", true);
    postgres.insert("acknowledged_by_name", "Anna-Karin Lindqvist Berggren");
    postgres.insert("dnd", true);
    plugins[2] = postgres;
    tree.insert("plugins", plugins);
    return tree;
}

// Plays the operator who aims in the tree's context menu: once the menu shows, `whileOpen` runs; after
// `openMs` more the rows are noted and the menu closes without a choice.
class AimingOperator : public QObject
{
public:
    // Must exist before the menu is opened: the right click returns only after the menu has
    // closed, so a timer already running has to watch it and close it.
    AimingOperator(const QTreeView *tree, int openMs, std::function<void()> whileOpen = {})
        : tree(tree), openMs(openMs), whileOpen(std::move(whileOpen))
    {
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, &AimingOperator::look);
        poll.start();
    }

    // Stays empty until the menu is about to close, so a test can wait for it to fill as the sign
    // that the operator is done.
    QStringList rowsWhileOpen;
    bool menuSeen = false;

private:
    // Called every 5 ms from the menu's own event loop. The first call that sees the menu starts
    // the clock and runs whileOpen, later calls wait until openMs have passed, and the last one
    // notes the rows and closes the menu. With 800 ms a tree asked for at the start has time to
    // arrive while the menu is still open.
    void look()
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        if (!menuSeen) {
            // Set before whileOpen runs, so that a timer tick arriving inside it doesn't start it
            // again.
            menuSeen = true;
            open.start();
            if (whileOpen)
                whileOpen();
            return;
        }
        if (open.elapsed() < openMs)
            return;
        // Noted before the menu closes, because closing it is what lets a waiting tree change the
        // rows.
        rowsWhileOpen = shownKeys(tree);
        poll.stop();
        menu->close();
    }

    const QTreeView *tree;
    int openMs;
    std::function<void()> whileOpen;
    QElapsedTimer open;
    QTimer poll;
};

// IconHidden and NoTrayOnDesktop both leave the operator no icon to bring the window back with,
// once because the icon is hidden and once because the desktop has no place for it.
enum class Closing { IconHidden, NoTrayOnDesktop, QuitChosen, TrayOnDesktop };

} // namespace

// Needed to carry the enum through the QVariant columns of a test table. The macro specialises a
// Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Closing)

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again for each row of its table, so
    // settings that one row stores don't reach the next.
    void init() { testsupport::resetConfig(); }
    // Takes back the answer a test gave for whether the desktop has a tray. It runs after a failed
    // test too.
    void cleanup() { TevraTray::setDesktopHasTray(std::nullopt); }

    void construction();
    // Qt Test pairs these slots by name: rolesDecideActing_data() fills the table and
    // rolesDecideActing() runs once per row. Renaming one of them alone breaks the pair.
    void rolesDecideActing_data();
    void rolesDecideActing();
    void statusLine_data();
    void statusLine();
    void windowIconFollowsStatus_data();
    void windowIconFollowsStatus();
    void documentsFromPollerAndRefreshButton();
    void treeWaitsForOpenMenu_data();
    void treeWaitsForOpenMenu();
    void pollErrorShownForTenSeconds();
    void lostLoginDeletesTokenWarnsAndQuits();
    void closingTheWindow_data();
    void closingTheWindow();
    void bringToTopShowsWindow_data();
    void bringToTopShowsWindow();
    void settingsAcceptedAreApplied();
    void settingsCancelledChangeNothing();

    void columnWidthsAndHeaderState();
    void flagsShownWholeOutOfSight();
    void expandedAndCurrentRowsSurviveRefresh();
    void collapsedGroupStaysCollapsedWithHostInside();
    void vanishedRowComesBackExpanded();
    void rowsOpenedToShowCurrentAreNotRemembered();
    void currentRowGoneOrFilteredOut();
    void keyAtAnyColumn();
    void duplicateKeysBothExpanded();
    void currentRowAfterRefresh_data();
    void currentRowAfterRefresh();
    void rowWithoutRowsExpandedByHand();

    void filterShowsMatchesWithAncestorsExpanded_data();
    void filterShowsMatchesWithAncestorsExpanded();
    void filterFollowsChangedTexts_data();
    void filterFollowsChangedTexts();
    void clearingFilterRestoresRememberedRows_data();
    void clearingFilterRestoresRememberedRows();

    void problemsSwitchWithSearch_data();
    void problemsSwitchWithSearch();
    void clearingSwitchAndSearchRestoresRememberedRows_data();
    void clearingSwitchAndSearchRestoresRememberedRows();
    void problemsSwitchKeptInSettings_data();
    void problemsSwitchKeptInSettings();
    void problemsKeyTogglesSwitch_data();
    void problemsKeyTogglesSwitch();
    void noMatchesSaidInView_data();
    void noMatchesSaidInView();
    void noMatchesFollowsRefreshes();

    void escapeClearsSearchAndFocusesTree_data();
    void escapeClearsSearchAndFocusesTree();
    void returnInSearchFocusesTree();
    void findShortcutSelectsSearch();
    void refreshKeyPollsAtOnce_data();
    void refreshKeyPollsAtOnce();
    void quitKeyEndsRun_data();
    void quitKeyEndsRun();

    void chartsOpenWithoutBlockingAndGoOnClose();

    void refreshShowsWhatAFreshWindowShows_data();
    void refreshShowsWhatAFreshWindowShows();
    void deepGroupChainShownAndTornDown();

    void problemsSwitchAfterSearchAndChart();
    void searchClickAndRefreshKeepCurrent();
    void pollsThatChangeEveryTimeKeepRows();
    void quitWhileRefreshUndelivered();

    void typedFilterEndsAsOnePass_data();
    void typedFilterEndsAsOnePass();
    void textSetAfterClearButtonFiltersAtOnce();
};

// The fixture's server has no documents to give, so the labels show what the constructor alone
// puts there: no time, no counts, and the server version it was handed.
void TestMainWindow::construction()
{
    Window w({}, QStringLiteral("1.2"));
    QCOMPARE(w.window->windowTitle(), QStringLiteral("Tevra – %1").arg(w.http.baseUrl()));
    QCOMPARE(w.window->size(), QSize(1150, 720));
    const auto *tabs = w.window->findChild<QTabWidget *>();
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Översikt"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Larmlogg"));
    QVERIFY(tabs->widget(0)->isAncestorOf(w.tree()));
    QVERIFY(!w.window->findChild<QToolBar *>()->isMovable());
    QCOMPARE(w.search()->placeholderText(), QStringLiteral("Sök enhet, grupp eller check…"));
    QVERIFY(w.search()->isClearButtonEnabled());
    QCOMPARE(w.window->findChild<QPushButton *>(QStringLiteral("refreshButton"))->text(),
             QStringLiteral("Uppdatera nu"));
    QCOMPARE(w.window->findChild<QPushButton *>(QStringLiteral("settingsButton"))->text(),
             QStringLiteral("Inställningar…"));
    QVERIFY(w.label("timeLabel").isEmpty());
    QVERIFY(w.label("countLabel").isEmpty());
    QCOMPARE(w.label("versionLabel"),
             QStringLiteral("klient %1 · server 1.2").arg(appversion::clientVersion()));

    // An empty version is shown as "?", not as a gap after the word "server".
    Window unknownServer({}, QString());
    QCOMPARE(unknownServer.label("versionLabel"),
             QStringLiteral("klient %1 · server ?").arg(appversion::clientVersion()));
}

// A role counts when it is exactly "admin" or "operator" as a string inside an array. Spelling
// with a capital, a bare string in place of the array, and "admin" as a member name inside an
// object all give no right to act.
void TestMainWindow::rolesDecideActing_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("canAct");
    QTest::newRow("admin") << QByteArray(R"({"roles":["admin"]})") << true;
    QTest::newRow("operator among others") << QByteArray(R"({"roles":["viewer","operator"]})") << true;
    QTest::newRow("Admin with a capital is no admin")
        << QByteArray(R"({"roles":["viewer","Admin"]})") << false;
    QTest::newRow("no roles member") << QByteArray(R"({"username":"x"})") << false;
    QTest::newRow("roles not an array") << QByteArray(R"({"roles":"admin"})") << false;
    QTest::newRow("elements not strings") << QByteArray(R"({"roles":[1,null,{"admin":true}]})") << false;
}

void TestMainWindow::rolesDecideActing()
{
    QFETCH(QByteArray, user);
    QFETCH(bool, canAct);
    Window w(QJsonDocument::fromJson(user).object());
    QCOMPARE(w.window->userCanAct(), canAct);
}

void TestMainWindow::statusLine_data()
{
    // Missing parts are treated in two ways. Time and version keep what the earlier document said,
    // while counters fall back to zero, even when "summary" is missing altogether.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("server");
    // Every row follows a first document with time T0, version 0.9 and counts 1 2 3 4 10.
    QTest::newRow("full document")
        << QByteArray(R"({"status":"warning","server_version":"2.1","server_time":"2026-01-05 10:00:00",
                         "summary":{"critical":1,"warning":2,"stale":3,"ok":40,"total":46}})")
        << QStringLiteral("servertid 2026-01-05 10:00:00")
        << QStringLiteral("1 kritiska · 2 varningar · 3 stale · 40 ok av 46") << QStringLiteral("2.1");
    QTest::newRow("empty object keeps time and version, zero counts")
        << QByteArray("{}") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("0.9");
    QTest::newRow("version as a number")
        << QByteArray(R"({"server_version":2})") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("2");
    // Null counts as absent and keeps 0.9. An empty string or an array is a version that was sent
    // but can't be read, and shows "?".
    QTest::newRow("version null is ignored")
        << QByteArray(R"({"server_version":null})") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("0.9");
    QTest::newRow("version empty shows unknown")
        << QByteArray(R"({"server_version":""})") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("?");
    QTest::newRow("version as an array is empty")
        << QByteArray(R"({"server_version":[2]})") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("?");
    QTest::newRow("time as a number is not shown")
        << QByteArray(R"({"server_time":1736071200})") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("0.9");
    QTest::newRow("time empty is not shown")
        << QByteArray(R"({"server_time":""})") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("0.9");
    // The time keeps the spaces around it. The version doesn't: the row with 64 digits sends it
    // between two spaces and expects it without them.
    QTest::newRow("time shown as sent")
        << QByteArray(R"({"server_time":"  idag 10:00 "})") << QStringLiteral("servertid   idag 10:00 ")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("0.9");
    // Both texts come from the server, so the labels must not interpret them. The tags are
    // expected letter for letter, and the test also checks that the labels are set to plain text.
    QTest::newRow("markup in time and version stays text")
        << QByteArray(
               R"({"server_time":"<b>10:00</b>","server_version":"<a href='https://evil.example'>9</a>"})")
        << QStringLiteral("servertid <b>10:00</b>")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0")
        << QStringLiteral("<a href='https://evil.example'>9</a>");
    // The limit is 64 characters after trimming. This row sends 66 with the spaces and is
    // accepted; the next sends 65 digits and shows "?".
    QTest::newRow("version of the longest length")
        << QByteArray(R"({"server_version":" )" + QByteArray(64, '7') + R"( "})")
        << QStringLiteral("servertid T0") << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0")
        << QString(64, QLatin1Char('7'));
    QTest::newRow("version too long to be one is unknown")
        << QByteArray(R"({"server_version":")" + QByteArray(65, '7') + R"("})")
        << QStringLiteral("servertid T0") << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0")
        << QStringLiteral("?");
    // A counter has to be a whole number that fits an int. 3.5, the string "3" and null read as 0,
    // and so does 2147483648, one more than the largest int. -2 is a valid int and is shown as it
    // is.
    QTest::newRow("odd counters read as zero")
        << QByteArray(R"({"summary":{"critical":3.5,"warning":"3","stale":null,"ok":2147483648,"total":-2}})")
        << QStringLiteral("servertid T0") << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av -2")
        << QStringLiteral("0.9");
    QTest::newRow("summary not an object")
        << QByteArray(R"({"summary":[5,5,5]})") << QStringLiteral("servertid T0")
        << QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 0") << QStringLiteral("0.9");
}

// The first document gives each label a known value, so that a kept value can be told from one
// that was never set.
void TestMainWindow::statusLine()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, time);
    QFETCH(QString, counts);
    QFETCH(QString, server);
    Window w;
    w.window->onStatus(parse(R"({"server_time":"T0","server_version":"0.9",
                                 "summary":{"critical":1,"warning":2,"stale":3,"ok":4,"total":10}})"));
    QCOMPARE(w.label("timeLabel"), QStringLiteral("servertid T0"));
    w.window->onStatus(QJsonDocument::fromJson(document).object());
    QCOMPARE(w.label("timeLabel"), time);
    QCOMPARE(w.label("countLabel"), counts);
    QCOMPARE(w.label("versionLabel"),
             QStringLiteral("klient %1 · server %2").arg(appversion::clientVersion(), server));
    // Checked on all three labels, since each shows something that comes from the server.
    for (const char *name : {"timeLabel", "countLabel", "versionLabel"})
        QCOMPARE(w.window->findChild<QLabel *>(QLatin1String(name))->textFormat(), Qt::PlainText);
}

void TestMainWindow::windowIconFollowsStatus_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("shownAs");
    QTest::newRow("critical") << QByteArray(R"({"status":"critical"})") << QStringLiteral("critical");
    QTest::newRow("warning") << QByteArray(R"({"status":"warning"})") << QStringLiteral("warning");
    QTest::newRow("missing reads as ok") << QByteArray("{}") << QStringLiteral("ok");
    QTest::newRow("not a string reads as ok") << QByteArray(R"({"status":5})") << QStringLiteral("ok");
}

void TestMainWindow::windowIconFollowsStatus()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, shownAs);
    Window w;
    const QImage expected = iconImage(icons::tevraIcon(shownAs, 64));
    // Guards the test itself: if the two icons looked the same, the comparison at the end would
    // pass without the window having changed anything.
    QVERIFY(expected != iconImage(icons::tevraIcon(QStringLiteral("unknown"), 64)));
    // Puts a different icon in place first, so the row where a missing status reads as ok can't
    // pass on an icon left over from construction.
    w.window->onStatus(parse(R"({"status":"unknown"})"));
    w.window->onStatus(QJsonDocument::fromJson(document).object());
    QCOMPARE(iconImage(w.window->windowIcon()), expected);
}

// Follows documents the whole way: HTTP server, poller thread, queued signal, labels, rows and
// window icon.
void TestMainWindow::documentsFromPollerAndRefreshButton()
{
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(!tree.isEmpty());
    Window w;
    // The first cycle has met the failing server before documents are served,
    // however soon the poller's thread got going.
    QTRY_COMPARE(w.http.requestCount(), 1);
    // Replaces the failing replies from here on. Paths other than the two documents get 404, so a
    // request the poller shouldn't need would not be served by accident.
    w.http.setHandler([tree](const RecordedRequest &request) {
        if (request.path == QLatin1String("/api/status"))
            return ScriptedReply::json(
                200, QByteArray(R"({"status":"critical","summary":{"critical":2,"ok":7,"total":9}})"));
        if (request.path == QLatin1String("/api/tree/status"))
            return ScriptedReply::json(200, tree);
        return ScriptedReply::json(404, QByteArray("{}"));
    });
    // The window was built on a failing server; its next cycle comes at once.
    w.window->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
    // Waits in two steps, because status and tree are separate requests and the rows are filled in
    // after the tree has arrived.
    QTRY_COMPARE(w.label("countLabel"), QStringLiteral("2 kritiska · 0 varningar · 0 stale · 7 ok av 9"));
    QTRY_COMPARE(shownKeys(w.tree()).size(), 11);
    QCOMPARE(iconImage(w.window->windowIcon()), iconImage(icons::tevraIcon(QStringLiteral("critical"), 64)));

    // With the default interval of 15 s, a prompt new cycle can only come from the button.
    QCOMPARE(w.http.requestCount(), 3);
    const int before = w.http.requestCount();
    QElapsedTimer clock;
    clock.start();
    w.window->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
    QTRY_VERIFY(w.http.requestCount() >= before + 2);
    // The limit lies well under the 15 s interval, so a regular cycle can't be mistaken for the
    // one the button asked for.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void TestMainWindow::treeWaitsForOpenMenu_data()
{
    QTest::addColumn<bool>("askedWhileOpen");
    QTest::newRow("tree polled while the menu is open") << true;
    QTest::newRow("tree still worked out when the menu opens") << false;
}

// Rows must not move under an operator who is aiming in a context menu: a tree that arrives
// meanwhile is held until the menu closes. The new document lacks the last check, "p:11:110", so
// the moment it takes effect can be seen as 11 rows becoming 10.
void TestMainWindow::treeWaitsForOpenMenu()
{
    QFETCH(bool, askedWhileOpen);
    const QJsonObject before = readJson(QStringLiteral("tree_small.json"));
    QJsonObject after = before;
    QJsonArray plugins = after.value("plugins").toArray();
    plugins.removeLast();
    after.insert("plugins", plugins);
    Window w(QJsonObject{{"roles", QJsonArray{"operator"}}});
    w.window->show();
    // Lets the failing first cycle pass, so that refreshNow() below starts a cycle which meets the
    // documents.
    QTRY_COMPARE(w.http.requestCount(), 1);
    // The handler keeps its own copy of the tree and replaces the earlier one whole. Other paths
    // get a status document, so the cycle goes on to ask for the tree.
    const auto serve = [&w](const QJsonObject &tree) {
        w.http.setHandler([tree](const RecordedRequest &request) {
            if (request.path == QLatin1String("/api/tree/status"))
                return ScriptedReply::json(200, tree);
            return ScriptedReply::json(200, QByteArray(R"({"status":"ok"})"));
        });
    };
    serve(before);
    w.poller()->refreshNow();
    QTRY_COMPARE(shownKeys(w.tree()).size(), 11);
    // Eleven rows can be in place while the refresh is still finishing. Starting on the menu
    // before its end would mix the first refresh with the one under test.
    QTRY_VERIFY(!treemodel::refreshUnderWay(static_cast<QStandardItemModel *>(
        static_cast<QSortFilterProxyModel *>(w.tree()->model())->sourceModel())));
    const QStringList rowsBefore = shownKeys(w.tree());
    serve(after);

    const QModelIndex host = indexOf(w.tree(), QStringLiteral("h:12"));
    QVERIFY(host.isValid());
    // visualRect() is empty for a row inside a collapsed parent, so the ancestors are opened
    // before the click position is taken.
    for (QModelIndex parent = host.parent(); parent.isValid(); parent = parent.parent())
        w.tree()->expand(parent);
    const QPoint at = w.tree()->visualRect(host).center();
    const auto rightClick = [&w, at] {
        // The position is given twice, relative to the viewport and on the screen. sendEvent() is
        // synchronous, so it comes back after the menu the event opened has closed.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, w.tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w.tree()->viewport(), &event);
    };
    int trees = 0;
    QObject::connect(w.poller(), &PollerThread::treeRead, w.window.get(), [&trees] { ++trees; });
    if (askedWhileOpen) {
        AimingOperator aiming(w.tree(), 800, [&w] { w.poller()->refreshNow(); });
        rightClick();
        QVERIFY(aiming.menuSeen);
        // The signal was delivered while the menu was open, so the rows stood still although the
        // new tree was there, not because it came late.
        QCOMPARE(trees, 1);
        QCOMPARE(aiming.rowsWhileOpen, rowsBefore);
    } else {
        // Right behind the window's own handling of the tree, whose comparison runs on meanwhile.
        AimingOperator aiming(w.tree(), 800);
        QMetaObject::Connection opening =
            QObject::connect(w.poller(), &PollerThread::treeRead, w.window.get(), [&] {
                // Disconnected first, so that just this one tree opens a menu.
                QObject::disconnect(opening);
                rightClick();
            });
        w.poller()->refreshNow();
        // The click happens inside the signal's delivery, so the test waits for the operator to
        // finish: rowsWhileOpen is filled just before the menu is closed.
        QTRY_VERIFY(aiming.menuSeen && !aiming.rowsWhileOpen.isEmpty());
        QCOMPARE(trees, 1);
        QCOMPARE(aiming.rowsWhileOpen, rowsBefore);
    }
    // The next cycle is 15 s away: only the tree that waited can change the rows now.
    QTRY_VERIFY(!shownKeys(w.tree()).contains(QStringLiteral("p:11:110")));
    QCOMPARE(shownKeys(w.tree()).size(), rowsBefore.size() - 1);
}

// Uses its own server, so the reply is in place before the window starts to poll and the very
// first cycle brings the error text to the status bar.
void TestMainWindow::pollErrorShownForTenSeconds()
{
    ScriptedServer http;
    http.setDefaultReply(ScriptedReply::json(500, QByteArray(R"({"error":"Databasen svarar inte"})")));
    ApiClient api(http.baseUrl(), QStringLiteral("test-token"));
    MainWindow window(&api, {}, appversion::clientVersion());
    QTRY_COMPARE(window.statusBar()->currentMessage(), QStringLiteral("Fel: Databasen svarar inte"));
    QElapsedTimer shown;
    // Starts when the test notices the message, a little after it appeared. The bounds of 9 and
    // 12.5 s around ten allow for that, and the 14 s timeout lies beyond them so that a late
    // message fails with its measured time.
    shown.start();
    QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().isEmpty(), 14000);
    QVERIFY2(shown.elapsed() > 9000 && shown.elapsed() < 12500, qPrintable(QString::number(shown.elapsed())));
    // No second cycle ran, so the message went away by itself and wasn't replaced by a new one.
    QCOMPARE(http.requestCount(), 1);
}

// A reply of 401 ends the session: the stored token is deleted, one warning is shown, and the run
// ends with exit code 0. The token is saved first, so that its absence at the end means something.
void TestMainWindow::lostLoginDeletesTokenWarnsAndQuits()
{
    settings::saveToken(QStringLiteral("withdrawn-token"));
    ScriptedServer http;
    http.setDefaultReply(ScriptedReply::json(401, QByteArray(R"({"error":"Ogiltig token"})")));
    ApiClient api(http.baseUrl(), QStringLiteral("withdrawn-token"));
    MainWindow window(&api, {}, appversion::clientVersion());
    window.show();
    // Has to exist before the event loop starts. The warning is modal, and without someone to
    // answer it the run would stop there until the time limit.
    testsupport::DialogAnswerer boxes;
    bool gaveUp = false;
    const int exitCode = testsupport::runEventLoop(15000, gaveUp);

    QVERIFY(!gaveUp);
    QCOMPARE(exitCode, 0);
    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("Tevra"));
    QCOMPARE(
        boxes.seen()[0].text,
        QStringLiteral("Inloggningen har gått ut eller återkallats.\nStarta om GUI:t och logga in igen."));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    // The next start must ask for a login again instead of using the token the server has refused.
    QVERIFY(settings::loadToken().isEmpty());
    QVERIFY(!window.isVisible());
    QVERIFY(!window.findChild<PollerThread *>()->isRunning());
    // One request in all: the poller stopped at the refusal and didn't repeat the token.
    QCOMPARE(http.requestCount(), 1);
}

void TestMainWindow::closingTheWindow_data()
{
    QTest::addColumn<Closing>("closing");
    QTest::addColumn<bool>("endsRun");
    QTest::newRow("window closed without a tray icon") << Closing::IconHidden << true;
    QTest::newRow("desktop without a tray: closing ends the run") << Closing::NoTrayOnDesktop << true;
    QTest::newRow("quit chosen") << Closing::QuitChosen << true;
    QTest::newRow("tray on the desktop: closing hides, polling goes on") << Closing::TrayOnDesktop << false;
}

// The rule under test: closing the window ends the run unless a tray icon remains to bring it
// back. With the icon shown on a desktop that has a tray, closing just hides the window and the
// poller keeps running.
void TestMainWindow::closingTheWindow()
{
    QFETCH(Closing, closing);
    QFETCH(bool, endsRun);
    Window w;
    auto *tray = w.window->findChild<TevraTray *>();
    QVERIFY(tray->isVisible());
    // Given before the window closes, because that is when it matters. The row with the hidden
    // icon has a tray on its desktop, so the icon alone decides there.
    TevraTray::setDesktopHasTray(closing != Closing::NoTrayOnDesktop);
    w.window->show();
    // Posted so that it runs inside the event loop. Asking the application to quit before its loop
    // has started would have no effect.
    QTimer::singleShot(0, w.window.get(), [&w, tray, closing] {
        if (closing == Closing::QuitChosen) {
            w.window->quitApp();
            return;
        }
        if (closing == Closing::IconHidden)
            tray->setVisible(false);
        w.window->close();
    });
    bool gaveUp = false;
    // A run that should end gets 10 s to do so. The one that should go on is watched for 1.5 s,
    // after which the loop gives up with exit code 99.
    const int exitCode = testsupport::runEventLoop(endsRun ? 10000 : 1500, gaveUp);
    QCOMPARE(gaveUp, !endsRun);
    QCOMPARE(exitCode, endsRun ? 0 : 99);
    QVERIFY(!w.window->isVisible());
    QCOMPARE(w.window->findChild<PollerThread *>()->isRunning(), !endsRun);
}

void TestMainWindow::bringToTopShowsWindow_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("hidden behind the tray") << "hidden";
    QTest::newRow("minimised") << "minimised";
    QTest::newRow("behind another window") << "behind";
}

// Each starting state leaves the window without the activation: hidden by its own close handling,
// minimised, or covered by a second active window. bringToTop() has to undo whichever it finds.
void TestMainWindow::bringToTopShowsWindow()
{
    QFETCH(QString, before);
    Window w;
    QWidget other;
    if (before == "hidden") {
        TevraTray::setDesktopHasTray(true);
        showActive(w.window.get());
        // close() returns false because the window refuses the close event and hides instead.
        QVERIFY(!w.window->close());
        QVERIFY(!w.window->isVisible());
        showActive(&other);
    } else if (before == "minimised") {
        w.window->showMinimized();
    } else {
        showActive(w.window.get());
        showActive(&other);
    }
    QVERIFY(QApplication::activeWindow() != w.window.get());

    w.window->bringToTop();
    QVERIFY(w.window->isVisible());
    QVERIFY(!w.window->isMinimized());
    // Waited for, since the window system hands over the activation after the call has returned.
    QTRY_COMPARE(QApplication::activeWindow(), w.window.get());
}

void TestMainWindow::settingsAcceptedAreApplied()
{
    // Declared first, so that it has the old font before the dialog applies a new one and puts it
    // back last.
    FontKeeper keepFont;
    ScriptedServer http;
    const auto statusTimes = serveStatus(http, 200, R"({"status":"ok"})");
    ApiClient api(http.baseUrl(), QStringLiteral("test-token"));
    MainWindow window(&api, {}, appversion::clientVersion());
    QTRY_COMPARE(statusTimes->count(), 1);

    // From the default of 15 s to 5 s; everything else changed too.
    QString family;
    // Set up before the button is pressed, because click() doesn't return until the dialog has
    // closed.
    whenSettingsOpen([&family, &window](SettingsDialog *dialog) {
        QCOMPARE(dialog->parentWidget(), &window);
        changeEverything(dialog, QDialogButtonBox::Ok);
        family = dialog->findChild<QFontComboBox *>(QStringLiteral("fontBox"))->currentFont().family();
    });
    window.findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
    // On the server's clock, the same one the request times are noted on, so the two can be
    // subtracted.
    const qint64 acceptedAt = http.elapsedMs();
    QVERIFY(!family.isEmpty());

    // Reads the file itself instead of asking the program's settings functions, so that a value
    // they merely hold in memory wouldn't pass. The soft alarm reads "true" because the reset
    // settings had it off and the dialog's answer flipped it.
    QSettings stored(settingsPath(), QSettings::IniFormat);
    QCOMPARE(stored.value("alarm_on_soft").toString(), QStringLiteral("true"));
    QCOMPARE(stored.value("font_family").toString(), family);
    QCOMPARE(stored.value("font_size").toInt(), 15);
    QCOMPARE(stored.value("refresh_seconds").toInt(), 5);
    QCOMPARE(QApplication::font().family(), family);
    QCOMPARE(QApplication::font().pointSize(), 15);

    // A cycle at once, and the next one after the new interval.
    QTRY_COMPARE(statusTimes->count(), 2);
    const qint64 extra = statusTimes->all().at(1);
    QVERIFY2(extra - acceptedAt < 2000, qPrintable(QString::number(extra - acceptedAt)));
    QTRY_COMPARE_WITH_TIMEOUT(statusTimes->count(), 3, 12000);
    // The new interval is 5 s. The bounds of 4.5 and 9 s leave room for a slow machine but exclude
    // the old interval of 15 s.
    const qint64 gap = statusTimes->all().at(2) - extra;
    QVERIFY2(gap > 4500 && gap < 9000, qPrintable(QString::number(gap)));
}

// Values are stored beforehand so that there is a file to compare byte for byte. After Cancel the
// file, the application font and the polling must be as they were.
void TestMainWindow::settingsCancelledChangeNothing()
{
    FontKeeper keepFont;
    settings::setRefreshSeconds(20);
    settings::setFont(QStringLiteral("Serif"), 9);
    const QByteArray before = settingsBytes();
    QVERIFY(!before.isEmpty());
    ScriptedServer http;
    const auto statusTimes = serveStatus(http, 503, R"({"error":"inga dokument"})");
    ApiClient api(http.baseUrl(), QStringLiteral("test-token"));
    MainWindow window(&api, {}, appversion::clientVersion());
    QTRY_COMPARE(statusTimes->count(), 1);

    bool answered = false;
    whenSettingsOpen([&answered](SettingsDialog *dialog) {
        changeEverything(dialog, QDialogButtonBox::Cancel);
        answered = true;
    });
    window.findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
    QVERIFY(answered);
    QCOMPARE(settingsBytes(), before);
    QCOMPARE(QApplication::font(), keepFont.font);
    // No cycle is asked for: the next one is 20 s away.
    QTest::qWait(2500);
    QCOMPARE(statusTimes->count(), 1);
}

// Widths and positions that the operator sets must outlast a refresh. Two columns are left to the
// window: column 2 takes the space that remains, and column 4 follows its contents.
void TestMainWindow::columnWidthsAndHeaderState()
{
    Window w;
    const QJsonObject tree = treeWithFlags();
    QVERIFY(testsupport::showTree(*w.window, tree));
    QHeaderView *header = w.tree()->header();
    QCOMPARE(header->sectionSize(0), 380);
    QCOMPARE(header->sectionSize(1), 110);
    QCOMPARE(header->sectionSize(3), 170);
    QVERIFY(!header->stretchLastSection());
    QCOMPARE(header->sectionResizeMode(2), QHeaderView::Stretch);
    verifyFlagsFitContents(w.tree());

    header->resizeSection(0, 250);
    header->resizeSection(3, 222);
    // Moves by visible position, from 3 to 1. The column keeps its logical number 3, so its width
    // is still asked for under 3 while visualIndex(3) gives 1.
    header->moveSection(3, 1);
    // Two refreshes, so that a state which survives the first but is lost or shifted by the second
    // is found too.
    for (int refresh = 0; refresh < 2; ++refresh) {
        QVERIFY(testsupport::showTree(*w.window, tree));
        QCOMPARE(header->sectionSize(0), 250);
        QCOMPARE(header->sectionSize(3), 222);
        QCOMPARE(header->visualIndex(3), 1);
        QCOMPARE(header->sectionResizeMode(2), QHeaderView::Stretch);
        verifyFlagsFitContents(w.tree());
    }
}

void TestMainWindow::flagsShownWholeOutOfSight()
{
    Window w;
    w.window->resize(900, 160); // a few rows only: the flagged check is far below the first screen
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    const QJsonObject tree = treeWithFlags();
    QVERIFY(testsupport::showTree(*w.window, tree));
    // From the top, with the rows above it open, the flagged check lies outside the viewport. That
    // matters because a width taken from the rows in sight would be too small for it.
    w.tree()->scrollToTop();
    expandByHand(w.tree(), {"g:1", "g:2", "h:10", "h:12", "g:3", "h:11"});
    const QModelIndex flagged = indexOf(w.tree(), "p:11:110");
    QVERIFY(!w.tree()->viewport()->rect().intersects(w.tree()->visualRect(flagged)));
    const QString flags = flagged.siblingAtColumn(4).data().toString();
    QVERIFY(flags.contains(QStringLiteral("Anna-Karin Lindqvist Berggren")));
    // The width of the text alone, without the cell's margins, and so a lower bound for the
    // column.
    const int needed = w.tree()->fontMetrics().horizontalAdvance(flags);
    QHeaderView *header = w.tree()->header();
    // Once the view has laid out the opened rows, and after a refresh.
    QTRY_VERIFY2(header->sectionSize(4) >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(header->sectionSize(4)).arg(needed)));
    QVERIFY(testsupport::showTree(*w.window, tree));
    QTRY_VERIFY2(header->sectionSize(4) >= needed,
                 qPrintable(QStringLiteral("%1 < %2").arg(header->sectionSize(4)).arg(needed)));
    QCOMPARE(header->sectionSize(0), 380);
}

void TestMainWindow::expandedAndCurrentRowsSurviveRefresh()
{
    Window w;
    w.window->resize(500, 160); // a few rows only, so the current row needs scrolling
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    expandByHand(w.tree(), {"g:1", "g:2", "h:10", "g:3", "h:11"});
    w.tree()->setCurrentIndex(indexOf(w.tree(), "p:11:110"));
    // Moves the current row out of sight again, so that finding it in the viewport at the end
    // shows that the refresh scrolled to it.
    w.tree()->scrollToTop();

    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(expandedKeys(w.tree()), QStringList({"g:1", "g:2", "h:10", "g:3", "h:11"}));
    QCOMPARE(keyOf(w.tree()->currentIndex()), QStringLiteral("p:11:110"));
    QTRY_VERIFY(w.tree()->viewport()->rect().contains(w.tree()->visualRect(w.tree()->currentIndex())));
}

// An open host inside a closed group mustn't reopen the group at a refresh, and closing the group
// mustn't close what is inside. Opening g:1 again shows g:2 and h:10 as they were left.
void TestMainWindow::collapsedGroupStaysCollapsedWithHostInside()
{
    Window w;
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    expandByHand(w.tree(), {"g:1", "g:2", "h:10"});
    w.tree()->collapse(indexOf(w.tree(), "g:1"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(expandedKeys(w.tree()), QStringList({"g:2", "h:10"}));
    QVERIFY(!w.tree()->isExpanded(indexOf(w.tree(), "g:1")));
    w.tree()->expand(indexOf(w.tree(), "g:1"));
    QCOMPARE(expandedKeys(w.tree()), QStringList({"g:1", "g:2", "h:10"}));
}

void TestMainWindow::vanishedRowComesBackExpanded()
{
    Window w;
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    expandByHand(w.tree(), {"g:1", "g:2", "h:10"});
    QVERIFY(testsupport::showTree(*w.window, withoutHost(tree, 10)));
    QVERIFY(!indexOf(w.tree(), "h:10").isValid());
    // A second refresh without the host: what was open has to be remembered for longer than one
    // document, since the view forgets the state of a row once it is removed.
    QVERIFY(testsupport::showTree(*w.window, withoutHost(tree, 10)));
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(expandedKeys(w.tree()), QStringList({"g:1", "g:2", "h:10"}));
}

// A refresh opens the parents of the current row to show it. Those rows count as opened by the
// window, not by the operator, so they close at the next refresh once the current row has moved to
// g:3.
void TestMainWindow::rowsOpenedToShowCurrentAreNotRemembered()
{
    Window w;
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    w.tree()->setCurrentIndex(indexOf(w.tree(), "p:10:100"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(expandedKeys(w.tree()), QStringList({"g:1", "g:2", "h:10"}));
    w.tree()->setCurrentIndex(indexOf(w.tree(), "g:3"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    QVERIFY(expandedKeys(w.tree()).isEmpty());
}

// When the current row has gone from the document there is no current row afterwards; the
// selection doesn't slide to a neighbour that the operator didn't choose.
void TestMainWindow::currentRowGoneOrFilteredOut()
{
    Window w;
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    w.tree()->setCurrentIndex(indexOf(w.tree(), "p:10:100"));
    QVERIFY(testsupport::showTree(*w.window, withoutHost(tree, 10)));
    QVERIFY(!w.tree()->currentIndex().isValid());

    w.search()->setText(QStringLiteral("web"));
    // The row exists in neither the filtered view nor its reach: "web" leaves out p:11:110, so
    // asking for it has no effect. Further down h:10, which the filter shows, is accepted.
    w.window->restoreCurrent(QStringLiteral("p:11:110"));
    QVERIFY(!w.tree()->currentIndex().isValid());
    QVERIFY(testsupport::showTree(*w.window, tree));
    w.window->restoreCurrent(QStringLiteral("h:10"));
    QCOMPARE(keyOf(w.tree()->currentIndex()), QStringLiteral("h:10"));
}

// The key belongs to the row, so the columns 3 and 4 give the same answer as column 0. No row
// gives an empty key.
void TestMainWindow::keyAtAnyColumn()
{
    Window w;
    QVERIFY(testsupport::showTree(*w.window, readJson(QStringLiteral("tree_small.json"))));
    // The view asks whether a row has rows before it asks for them; both answers agree.
    walkView(w.tree()->model(), {}, [&w](const QModelIndex &index) {
        QCOMPARE(w.tree()->model()->hasChildren(index), w.tree()->model()->rowCount(index) > 0);
    });
    const QModelIndex row = indexOf(w.tree(), "p:10:101");
    QVERIFY(row.isValid());
    QCOMPARE(w.window->keyAt(row.siblingAtColumn(3)), QStringLiteral("p:10:101"));
    QCOMPARE(w.window->keyAt(row.siblingAtColumn(4)), QStringLiteral("p:10:101"));
    QVERIFY(w.window->keyAt(QModelIndex()).isEmpty());
}

// Just the first "h:10" is opened by hand. Open rows are remembered by key, so after the refresh
// both rows with that key are open, the second one inside the still closed g:3.
void TestMainWindow::duplicateKeysBothExpanded()
{
    Window w;
    const QJsonObject tree = withDuplicateKeys(readJson(QStringLiteral("tree_small.json")));
    QVERIFY(testsupport::showTree(*w.window, tree));
    expandByHand(w.tree(), {"g:1", "g:2", "h:10"});
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(expandedKeys(w.tree()), QStringList({"g:1", "g:2", "h:10", "h:10"}));
}

void TestMainWindow::currentRowAfterRefresh_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("ancestors");
    QTest::newRow("top-level group") << QStringLiteral("g:3") << QString();
    QTest::newRow("host") << QStringLiteral("h:11") << QStringLiteral("g:3");
    QTest::newRow("check") << QStringLiteral("p:11:110") << QStringLiteral("g:3/h:11");
    QTest::newRow("port") << QStringLiteral("sp:8") << QStringLiteral("g:1/h:12");
    QTest::newRow("host listed twice: the first in walk order")
        << QStringLiteral("h:10") << QStringLiteral("g:1/g:2");
    QTest::newRow("check of a host listed twice: the first in walk order")
        << QStringLiteral("p:10:101") << QStringLiteral("g:1/g:2/h:10");
    // g:2 comes before h:12 inside g:1, so the walk meets the added port below h:10 before the
    // real one of the switch.
    QTest::newRow("port id on two switches: the first in walk order")
        << QStringLiteral("sp:7") << QStringLiteral("g:1/g:2/h:10");
}

// Takes the last row with a key as current and expects the first one afterwards. For "h:10" that
// means from the entry under g:3 to the one under g:1/g:2, which the ancestor keys tell apart.
void TestMainWindow::currentRowAfterRefresh()
{
    QFETCH(QString, key);
    QFETCH(QString, ancestors);
    Window w;
    const QJsonObject tree = withDuplicateKeys(readJson(QStringLiteral("tree_small.json")));
    QVERIFY(testsupport::showTree(*w.window, tree));
    // With rows remembered the walk goes on past the first match.
    expandByHand(w.tree(), {"g:1", "g:3"});
    // The last row with the key was current; after the refresh it is the first one.
    const QModelIndex last = lastIndexOf(w.tree(), key);
    QVERIFY(last.isValid());
    w.tree()->setCurrentIndex(last);
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(keyOf(w.tree()->currentIndex()), key);
    QCOMPARE(ancestorKeys(w.tree()->currentIndex()), ancestors);
}

void TestMainWindow::rowWithoutRowsExpandedByHand()
{
    // The view lets a check be expanded although nothing is below it.
    Window w;
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    expandByHand(w.tree(), {"g:3", "p:11:110"});
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(expandedKeys(w.tree()), QStringList({"g:3", "p:11:110"}));
}

// The text is trimmed and compared without regard to case. A matching row brings the rows above
// it, so that it can be reached; a matching group or host also brings the rows below it.
void TestMainWindow::filterShowsMatchesWithAncestorsExpanded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    // "web" is in the group Webb and its host web1: the group's rows are all shown.
    const QStringList webb{"g:1", "g:2", "h:10", "p:10:100", "p:10:101"};
    QTest::newRow("web between spaces, any case") << QStringLiteral("  web ") << webb;
    QTest::newRow("upper case") << QStringLiteral("WEB") << webb;
    QTest::newRow("host by address: its checks too")
        << QStringLiteral("10.0.0.2") << QStringList({"g:3", "h:11", "p:11:110"});
    QTest::newRow("host by name: its ports too")
        << QStringLiteral("SW-CORE") << QStringList({"g:1", "h:12", "sp:7", "sp:8"});
    QTest::newRow("port by its made-up name")
        << QStringLiteral("port 8") << QStringList({"g:1", "h:12", "sp:8"});
    // The match is a check, so its host and groups appear as the way to it, but its sibling
    // p:10:100 stays hidden.
    QTest::newRow("a check shows only itself below its host")
        << QStringLiteral("disk") << QStringList({"g:1", "g:2", "h:10", "p:10:101"});
    QTest::newRow("a matching group shows all its rows")
        << QStringLiteral("ä")
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101", "h:12", "sp:7", "sp:8"});
    QTest::newRow("nothing matches") << QStringLiteral("zzz") << QStringList();
}

void TestMainWindow::filterShowsMatchesWithAncestorsExpanded()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    Window w;
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    // Text set from code is filtered before setText() returns, so the rows can be compared on the
    // next line without a wait.
    w.search()->setText(text);
    QCOMPARE(shownKeys(w.tree()), shown);
    QVERIFY(collapsedParents(w.tree()).isEmpty());
    // A refresh while filtering keeps the filter and everything expanded.
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(shownKeys(w.tree()), shown);
    QVERIFY(collapsedParents(w.tree()).isEmpty());
}

void TestMainWindow::filterFollowsChangedTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    // While "web" is searched: the group Webb with everything below it, and the group above it.
    QTest::newRow("a check deep down starts to match")
        << QStringLiteral("p:11:110") << QStringLiteral("webhook")
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101", "g:3", "h:11", "p:11:110"});
    QTest::newRow("a top-level group starts to match")
        << QStringLiteral("g:3") << QStringLiteral("Webblager")
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101", "g:3", "h:11", "p:11:110"});
    QTest::newRow("a shown top-level group starts to match")
        << QStringLiteral("g:1") << QStringLiteral("Webbnät")
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101", "h:12", "sp:7", "sp:8"});
    QTest::newRow("a hidden host starts to match")
        << QStringLiteral("h:12") << QStringLiteral("websw")
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101", "h:12", "sp:7", "sp:8"});
    QTest::newRow("a host stops matching under a group that matches")
        << QStringLiteral("h:10") << QStringLiteral("app1")
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101"});
    QTest::newRow("the group stops matching above a host that matches")
        << QStringLiteral("g:2") << QStringLiteral("Kontor")
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101"});
    QTest::newRow("a refresh with other texts")
        << QString() << QString()
        << QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101", "g:3", "h:11", "p:11:110"});
}

// Changes names while "web" is being searched and expects the filter to follow. An empty key
// selects the row of the table that sends a new document; the others change one item in the model
// directly.
void TestMainWindow::filterFollowsChangedTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    Window w;
    QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    w.search()->setText(QStringLiteral("web"));
    QCOMPARE(shownKeys(w.tree()), QStringList({"g:1", "g:2", "h:10", "p:10:100", "p:10:101"}));
    if (key.isEmpty()) {
        QJsonArray hosts = tree.value("hosts").toArray();
        // Host 10 no longer matches but stays shown, because its group Webb does. Host 11 becomes
        // "webdb" and brings g:3 and its check into view. The replaced entries rely on the order
        // of the hosts in the data file.
        hosts[0] = QJsonObject{{"id", 10}, {"name", "app1"}, {"group_id", 2}};
        hosts[2] = QJsonObject{{"id", 11}, {"name", "webdb"}, {"group_id", 3}};
        tree.insert("hosts", hosts);
        QVERIFY(testsupport::showTree(*w.window, tree));
    } else {
        // As a model change that is not a rebuild would come.
        auto *model = w.window->findChild<QStandardItemModel *>(QStringLiteral("treeModel"));
        // An invalid view index maps to an invalid source index, which is how a row the filter
        // hides is told apart below.
        const QModelIndex row = static_cast<const QSortFilterProxyModel *>(w.tree()->model())
                                    ->mapToSource(indexOf(w.tree(), key));
        if (row.isValid()) {
            model->itemFromIndex(row)->setText(text);
        } else {
            // Rows the filter hides have no view index: find them in the model.
            const QModelIndexList found = model->match(model->index(0, 0), treemodel::KeyRole, key, 1,
                                                       Qt::MatchRecursive | Qt::MatchExactly);
            QVERIFY(!found.isEmpty());
            model->itemFromIndex(found.first())->setText(text);
        }
    }
    // A changed item is taken up by the filter in a later turn of the event loop, so this is
    // waited for, unlike setText().
    QTRY_COMPARE(shownKeys(w.tree()), shown);
}

void TestMainWindow::clearingFilterRestoresRememberedRows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("byHand");
    QTest::addColumn<QStringList>("expanded");
    // In walk order. g:3 is missing because the test closes it again, while h:11 inside it stays
    // open.
    const QStringList remembered{"g:1", "h:12", "h:11"};
    QTest::newRow("nothing touched while filtering") << QStringLiteral("web") << QStringList() << remembered;
    // Closing a row by hand counts even while a filter is on: g:1 stays closed after the search is
    // cleared.
    QTest::newRow("group collapsed by hand while filtering")
        << QStringLiteral("sw") << QStringList({"collapse g:1"}) << QStringList({"h:12", "h:11"});
    // The filter has already opened h:10, and expanding an open row changes nothing. It is
    // collapsed first so that the second step is a real action by hand, which is then remembered.
    QTest::newRow("host expanded by hand while filtering")
        << QStringLiteral("web") << QStringList({"collapse h:10", "expand h:10"})
        << QStringList({"g:1", "h:10", "h:12", "h:11"});
}

void TestMainWindow::clearingFilterRestoresRememberedRows()
{
    QFETCH(QString, text);
    QFETCH(QStringList, byHand);
    QFETCH(QStringList, expanded);
    Window w;
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    QVERIFY(testsupport::showTree(*w.window, tree));
    // h:11 stays remembered under its collapsed group.
    expandByHand(w.tree(), {"g:1", "h:12", "g:3", "h:11"});
    w.tree()->collapse(indexOf(w.tree(), "g:3"));

    w.search()->setText(text);
    // A refresh under the filter must not take the rows the filter opened for rows the operator
    // opened, or they would stay open after clearing.
    QVERIFY(testsupport::showTree(*w.window, tree));
    for (const QString &step : byHand) {
        const QStringList parts = step.split(' ');
        const QModelIndex index = indexOf(w.tree(), parts[1]);
        QVERIFY2(index.isValid(), qPrintable(step));
        // Steps are written as "collapse g:1" or "expand h:10": the first word chooses the
        // direction and the second is the key.
        w.tree()->setExpanded(index, parts[0] == QLatin1String("expand"));
    }
    w.search()->clear();
    QCOMPARE(shownKeys(w.tree()).size(), 11);
    QCOMPARE(expandedKeys(w.tree()), expanded);
}

void TestMainWindow::problemsSwitchWithSearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    // Not ok: g:1, h:12, sp:8 (warning), p:10:101 (warning under ok h:10 and g:2), g:3, h:11, p:11:110.
    QTest::newRow("no search text: the problems with every row above them")
        << QString()
        << QStringList({"g:1", "g:2", "h:10", "p:10:101", "h:12", "sp:8", "g:3", "h:11", "p:11:110"});
    QTest::newRow("a problem that matches, under rows that are ok")
        << QStringLiteral("disk") << QStringList({"g:1", "g:2", "h:10", "p:10:101"});
    QTest::newRow("matching rows that are ok show only the problems below them")
        << QStringLiteral("web") << QStringList({"g:1", "g:2", "h:10", "p:10:101"});
    QTest::newRow("a host that is ok shows its problem checks")
        << QStringLiteral("web1") << QStringList({"g:1", "g:2", "h:10", "p:10:101"});
    QTest::newRow("a host with a problem shows its problem ports")
        << QStringLiteral("sw-core") << QStringList({"g:1", "h:12", "sp:8"});
    // The search alone would show p:10:100, but that check is ok. No match is left, so the rows
    // above it go as well.
    QTest::newRow("a check that is ok is hidden") << QStringLiteral("HTTP") << QStringList();
    QTest::newRow("problems that match or lie below a match, above rows that neither match nor count")
        << QStringLiteral("e")
        << QStringList({"g:1", "g:2", "h:10", "p:10:101", "h:12", "sp:8", "g:3", "h:11", "p:11:110"});
    QTest::newRow("a matching group shows its problems")
        << QStringLiteral("  LAGER ") << QStringList({"g:3", "h:11", "p:11:110"});
    QTest::newRow("a port that matches") << QStringLiteral("port") << QStringList({"g:1", "h:12", "sp:8"});
}

// A row has to pass both filters to be shown for its own sake. "web" matches the group Webb and so
// reaches both checks of h:10, but just the one in warning, p:10:101, stays.
void TestMainWindow::problemsSwitchWithSearch()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    const QJsonObject tree = treeWithWarningUnderOk();
    // Either order of switching and typing gives the same rows.
    for (const bool switchFirst : {true, false}) {
        // The first round's switch is kept in the settings.
        testsupport::resetConfig();
        Window w;
        QCOMPARE(problemsSwitch(w)->text(), QStringLiteral("Endast problem"));
        QVERIFY(!problemsSwitch(w)->isChecked());
        QVERIFY(testsupport::showTree(*w.window, tree));
        if (switchFirst)
            problemsSwitch(w)->click();
        w.search()->setText(text);
        if (!switchFirst)
            problemsSwitch(w)->click();
        QCOMPARE(shownKeys(w.tree()), shown);
        QVERIFY(collapsedParents(w.tree()).isEmpty());
        // A refresh keeps the rows and everything expanded.
        QVERIFY(testsupport::showTree(*w.window, tree));
        QCOMPARE(shownKeys(w.tree()), shown);
        QVERIFY(collapsedParents(w.tree()).isEmpty());
    }
}

void TestMainWindow::clearingSwitchAndSearchRestoresRememberedRows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("textFirst");
    QTest::addColumn<QStringList>("byHand");
    QTest::addColumn<QStringList>("expanded");
    const QStringList remembered{"g:1", "h:12", "h:11"};
    QTest::newRow("switch alone") << QString() << false << QStringList() << remembered;
    QTest::newRow("search cleared first, then the switch")
        << QStringLiteral("e") << true << QStringList() << remembered;
    QTest::newRow("switch cleared first, then the search")
        << QStringLiteral("sw") << false << QStringList() << remembered;
    QTest::newRow("group collapsed by hand while switched on")
        << QString() << false << QStringList({"collapse g:1"}) << QStringList({"h:12", "h:11"});
    // The same two steps as for the search: the switch has opened h:10 by itself, so it must be
    // closed before opening it counts as the operator's doing.
    QTest::newRow("host expanded by hand while switched on")
        << QString() << false << QStringList({"collapse h:10", "expand h:10"})
        << QStringList({"g:1", "h:10", "h:12", "h:11"});
}

// Switch and search are two filters over one memory of open rows. That memory must come back when
// the last of them is cleared, whichever goes first, and not already when one of them is.
void TestMainWindow::clearingSwitchAndSearchRestoresRememberedRows()
{
    QFETCH(QString, text);
    QFETCH(bool, textFirst);
    QFETCH(QStringList, byHand);
    QFETCH(QStringList, expanded);
    Window w;
    const QJsonObject tree = treeWithWarningUnderOk();
    QVERIFY(testsupport::showTree(*w.window, tree));
    // h:11 stays remembered under its collapsed group.
    expandByHand(w.tree(), {"g:1", "h:12", "g:3", "h:11"});
    w.tree()->collapse(indexOf(w.tree(), "g:3"));

    problemsSwitch(w)->click();
    w.search()->setText(text);
    QVERIFY(testsupport::showTree(*w.window, tree));
    for (const QString &step : byHand) {
        const QStringList parts = step.split(' ');
        const QModelIndex index = indexOf(w.tree(), parts[1]);
        QVERIFY2(index.isValid(), qPrintable(step));
        w.tree()->setExpanded(index, parts[0] == QLatin1String("expand"));
    }
    if (!text.isEmpty()) {
        // Either one alone still filters and shows everything it keeps open.
        if (textFirst)
            w.search()->clear();
        else
            problemsSwitch(w)->click();
        // Fewer than the 11 rows of the whole tree, so the remaining filter is still at work.
        QVERIFY(shownKeys(w.tree()).size() < 11);
        QVERIFY(collapsedParents(w.tree()).isEmpty());
    }
    // Clears the filter that is left. Without a search text the switch was the only one on.
    if (textFirst || text.isEmpty())
        problemsSwitch(w)->click();
    else
        w.search()->clear();
    QVERIFY(!problemsSwitch(w)->isChecked());
    QCOMPARE(shownKeys(w.tree()).size(), 11);
    QCOMPARE(expandedKeys(w.tree()), expanded);
}

void TestMainWindow::problemsSwitchKeptInSettings_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("left on") << true;
    QTest::newRow("left off") << false;
}

void TestMainWindow::problemsSwitchKeptInSettings()
{
    QFETCH(bool, stored);
    // For the other row nothing is stored: the settings were just reset, and off is the default.
    if (stored)
        settings::setProblemsOnly(true);
    const QStringList problems{"g:1", "h:12", "sp:8", "g:3", "h:11", "p:11:110"};
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    {
        Window w;
        QCOMPARE(problemsSwitch(w)->isChecked(), stored);
        // The first tree opens on the problems, all of them in sight.
        QVERIFY(testsupport::showTree(*w.window, tree));
        QCOMPARE(shownKeys(w.tree()).size(), stored ? problems.size() : 11);
        // With the switch on, the filter opens what it shows. With it off nothing has been opened
        // in a new window, so there are collapsed parents.
        QCOMPARE(collapsedParents(w.tree()).isEmpty(), stored);
        if (stored)
            QCOMPARE(shownKeys(w.tree()), problems);
        problemsSwitch(w)->click();
        // Stored at the click, not when the window closes.
        QCOMPARE(settings::problemsOnly(), !stored);
    }
    Window next;
    QCOMPARE(problemsSwitch(next)->isChecked(), !stored);
}

void TestMainWindow::problemsKeyTogglesSwitch_data()
{
    QTest::addColumn<bool>("typing");
    QTest::newRow("in the tree") << false;
    QTest::newRow("while typing a search") << true;
}

void TestMainWindow::problemsKeyTogglesSwitch()
{
    QFETCH(bool, typing);
    Window w;
    showActive(w.window.get());
    QVERIFY(testsupport::showTree(*w.window, readJson(QStringLiteral("tree_small.json"))));
    QCOMPARE(problemsSwitch(w)->text(), QStringLiteral("Endast problem"));
    QCOMPARE(problemsSwitch(w)->toolTip(), QStringLiteral("Visa bara rader som inte är ok (Alt+E)"));
    QWidget *focus = typing ? static_cast<QWidget *>(w.search()) : w.tree();
    focus->setFocus();
    QCOMPARE(QApplication::focusWidget(), focus);
    // The small tree as it is on disk, where the check Disk is ok: g:2 and h:10 are therefore
    // absent, unlike in the tests that use the changed tree.
    const QStringList problems{"g:1", "h:12", "sp:8", "g:3", "h:11", "p:11:110"};
    for (const bool on : {true, false}) {
        // Sent to the widget with the focus, since the shortcut has to work from the tree and from
        // the search field alike.
        QTest::keyClick(focus, Qt::Key_E, Qt::AltModifier);
        QCOMPARE(problemsSwitch(w)->isChecked(), on);
        QCOMPARE(settings::problemsOnly(), on);
        QCOMPARE(shownKeys(w.tree()).size(), on ? problems.size() : 11);
        if (on)
            QCOMPARE(shownKeys(w.tree()), problems);
    }
    // The key is no letter for the search, and the focus stays where the operator works.
    QCOMPARE(w.search()->text(), QString());
    QCOMPARE(QApplication::focusWidget(), focus);
}

void TestMainWindow::noMatchesSaidInView_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("problemsOnly");
    QTest::addColumn<QJsonObject>("tree");
    QTest::addColumn<bool>("said");
    const QJsonObject small = readJson(QStringLiteral("tree_small.json"));
    // A site without a single problem: one group, one host and the first check of the small tree,
    // with the ports taken out.
    QJsonObject allOk = small;
    allOk.insert("groups", QJsonArray{QJsonObject{{"id", 1}, {"name", "Nät"}, {"status", "ok"}}});
    allOk.insert("hosts",
                 QJsonArray{QJsonObject{{"id", 10}, {"name", "web1"}, {"group_id", 1}, {"status", "ok"}}});
    allOk.insert("plugins", QJsonArray{small.value("plugins").toArray().at(0)});
    allOk.insert("ports", QJsonArray());
    QTest::newRow("a search that matches nothing") << QStringLiteral("zzz") << false << small << true;
    QTest::newRow("the problems switch on a site that is all ok") << QString() << true << allOk << true;
    QTest::newRow("a search and the switch, no match that is a problem")
        << QStringLiteral("HTTP") << true << small << true;
    QTest::newRow("a search that matches") << QStringLiteral("web") << false << small << false;
    QTest::newRow("no filter, rows shown") << QString() << false << small << false;
    // The empty object stands for "no tree has come". Rows that are missing because nothing has
    // been received aren't a search without result, so the note stays away.
    QTest::newRow("a filter before any tree came: nothing to match yet")
        << QStringLiteral("zzz") << true << QJsonObject() << false;
}

void TestMainWindow::noMatchesSaidInView()
{
    QFETCH(QString, text);
    QFETCH(bool, problemsOnly);
    QFETCH(QJsonObject, tree);
    QFETCH(bool, said);
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    if (!tree.isEmpty())
        QVERIFY(testsupport::showTree(*w.window, tree));
    // Before any filter is set there must be no note, with or without a tree.
    QVERIFY(!noMatchesShown(w));
    if (problemsOnly)
        problemsSwitch(w)->click();
    w.search()->setText(text);
    QCOMPARE(noMatchesShown(w), said);
    if (tree.isEmpty())
        return;
    // A refresh that brings the same rows says the same.
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(noMatchesShown(w), said);
    // Gone once rows are shown again.
    w.search()->clear();
    if (problemsOnly)
        problemsSwitch(w)->click();
    QVERIFY(!noMatchesShown(w));
    QVERIFY(shownKeys(w.tree()).size() > 0);
}

void TestMainWindow::noMatchesFollowsRefreshes()
{
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QVERIFY(testsupport::showTree(*w.window, tree));
    w.search()->setText(QStringLiteral("db1"));
    // "db1" matches host 11 alone, so removing that one host from the next document empties the
    // view.
    QVERIFY(!noMatchesShown(w));
    // The refresh takes the one match away, the next brings it back.
    QVERIFY(testsupport::showTree(*w.window, withoutHost(tree, 11)));
    QVERIFY(shownKeys(w.tree()).isEmpty());
    QVERIFY(noMatchesShown(w));
    QVERIFY(testsupport::showTree(*w.window, tree));
    QCOMPARE(shownKeys(w.tree()), QStringList({"g:3", "h:11", "p:11:110"}));
    QVERIFY(!noMatchesShown(w));
    // A match that only a changed row text takes away, outside a refresh.
    auto *model = w.window->findChild<QStandardItemModel *>(QStringLiteral("treeModel"));
    const QModelIndex host =
        static_cast<const QSortFilterProxyModel *>(w.tree()->model())->mapToSource(indexOf(w.tree(), "h:11"));
    QVERIFY(host.isValid());
    // Changes the item behind the view. The note has to follow such a change too, not just new
    // documents.
    model->itemFromIndex(host)->setText(QStringLiteral("db2"));
    QTRY_VERIFY(shownKeys(w.tree()).isEmpty());
    QVERIFY(noMatchesShown(w));
}

void TestMainWindow::escapeClearsSearchAndFocusesTree_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("currentAfter");
    QTest::newRow("no current row: the first row becomes current") << QString() << QStringLiteral("g:1");
    QTest::newRow("current row kept") << QStringLiteral("h:10") << QStringLiteral("h:10");
}

void TestMainWindow::escapeClearsSearchAndFocusesTree()
{
    QFETCH(QString, current);
    QFETCH(QString, currentAfter);
    Window w;
    showActive(w.window.get());
    QVERIFY(testsupport::showTree(*w.window, readJson(QStringLiteral("tree_small.json"))));
    if (!current.isEmpty())
        w.tree()->setCurrentIndex(indexOf(w.tree(), current));
    w.search()->setFocus();
    QTest::keyClicks(w.search(), QStringLiteral("web"));
    // The group Webb, the group above it, the host and its two checks: g:1, g:2, h:10, p:10:100
    // and p:10:101.
    QCOMPARE(shownKeys(w.tree()).size(), 5);

    QTest::keyClick(w.search(), Qt::Key_Escape);
    QVERIFY(w.search()->text().isEmpty());
    QCOMPARE(shownKeys(w.tree()).size(), 11);
    QCOMPARE(QApplication::focusWidget(), w.tree());
    // Escape has just moved the focus to the tree, where arrow keys need a current row to start
    // from. One that exists is kept; otherwise the first row becomes current.
    QCOMPARE(keyOf(w.tree()->currentIndex()), currentAfter);
    QVERIFY(w.window->isVisible());
}

// Return keeps the filter, unlike Escape, and makes the first row shown current. For "db1" that is
// g:3, the group above the match, not the match itself.
void TestMainWindow::returnInSearchFocusesTree()
{
    Window w;
    showActive(w.window.get());
    QVERIFY(testsupport::showTree(*w.window, readJson(QStringLiteral("tree_small.json"))));
    w.search()->setFocus();
    QTest::keyClicks(w.search(), QStringLiteral("db1"));
    QTest::keyClick(w.search(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), w.tree());
    QCOMPARE(w.search()->text(), QStringLiteral("db1"));
    QCOMPARE(keyOf(w.tree()->currentIndex()), QStringLiteral("g:3"));
}

void TestMainWindow::findShortcutSelectsSearch()
{
    Window w;
    showActive(w.window.get());
    w.search()->setText(QStringLiteral("sw-core"));
    w.tree()->setFocus();
    QCOMPARE(QApplication::focusWidget(), w.tree());
    // Taken from the platform's binding for "find" instead of being written out, so the test sends
    // the keys that apply where it runs.
    const QKeyCombination find = QKeySequence(QKeySequence::Find)[0];
    QTest::keyClick(w.tree(), find.key(), find.keyboardModifiers());
    QCOMPARE(QApplication::focusWidget(), w.search());
    // The old text is selected whole, so the next typed letter replaces it. The tests that search
    // repeatedly depend on that.
    QCOMPARE(w.search()->selectedText(), QStringLiteral("sw-core"));
}

void TestMainWindow::refreshKeyPollsAtOnce_data()
{
    QTest::addColumn<bool>("typing");
    QTest::newRow("in the tree") << false;
    QTest::newRow("while typing a search") << true;
}

void TestMainWindow::refreshKeyPollsAtOnce()
{
    QFETCH(bool, typing);
    Window w;
    showActive(w.window.get());
    // The first cycle fails on the status document and the poller then sleeps its 15 s.
    QTRY_COMPARE(w.window->statusBar()->currentMessage(), QStringLiteral("Fel: inga dokument i detta test"));
    QCOMPARE(w.http.requestCount(), 1);
    QWidget *focus = typing ? static_cast<QWidget *>(w.search()) : w.tree();
    focus->setFocus();
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(focus, Qt::Key_F5);
    QTRY_COMPARE(w.http.requestCount(), 2);
    // Far below the 15 s the poller would sleep, so the second request is the one F5 asked for.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(w.http.requests().last().path, QStringLiteral("/api/status"));
    // F5 must act as a shortcut in the search field too, without leaving anything in it.
    QVERIFY(w.search()->text().isEmpty());
}

void TestMainWindow::quitKeyEndsRun_data()
{
    QTest::addColumn<bool>("typing");
    QTest::newRow("in the tree") << false;
    QTest::newRow("while typing a search") << true;
}

// The tray icon is visible, so closing the window might merely hide it. The quit key has to end
// the run all the same, with the icon gone and the poller stopped.
void TestMainWindow::quitKeyEndsRun()
{
    QFETCH(bool, typing);
    Window w;
    showActive(w.window.get());
    QVERIFY(w.tray()->isVisible());
    QWidget *focus = typing ? static_cast<QWidget *>(w.search()) : w.tree();
    focus->setFocus();
    // Posted, so that the key arrives once the event loop is running and quitting has a loop to
    // end.
    QTimer::singleShot(0, focus, [focus] { QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier); });
    bool gaveUp = false;
    QCOMPARE(testsupport::runEventLoop(10000, gaveUp), 0);
    QVERIFY(!gaveUp);
    QVERIFY(!w.window->isVisible());
    QVERIFY(!w.tray()->isVisible());
    QVERIFY(!w.poller()->isRunning());
}

void TestMainWindow::chartsOpenWithoutBlockingAndGoOnClose()
{
    Window w;
    w.window->show();
    const TargetRecord check = TargetRecord::check(5, 7, "web01 ping");
    const TargetRecord port = TargetRecord::port(5, 12, "sw01 Gi1/0/1");
    w.window->showChart(check);
    w.window->showChart(port);
    // The same check a second time opens a chart of its own; the window doesn't bring up the
    // earlier one instead.
    w.window->showChart(check);

    const QList<ChartDialog *> charts = w.window->findChildren<ChartDialog *>();
    QCOMPARE(charts.size(), 3);
    QStringList titles;
    for (ChartDialog *chart : charts) {
        QVERIFY(chart->isVisible());
        QVERIFY(!chart->isModal());
        QCOMPARE(chart->parent(), w.window.get());
        QVERIFY(chart->testAttribute(Qt::WA_DeleteOnClose));
        titles.append(chart->windowTitle());
    }
    QCOMPARE(titles, (QStringList{"Graf – web01 ping", "Graf – sw01 Gi1/0/1", "Graf – web01 ping"}));
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    // Each asks the window's server with the window's token (beside the poller's requests).
    const auto metricRequests = [&w]() {
        // The window's poller asks the same server, so its requests are left out by their path.
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : w.http.requests()) {
            if (request.path.endsWith(QLatin1String("/metrics")))
                found.append(request);
        }
        return found;
    };
    QTRY_COMPARE(metricRequests().size(), 3);
    QStringList paths;
    for (const RecordedRequest &request : metricRequests()) {
        paths.append(request.path);
        QVERIFY(request.header("Authorization") == "Bearer test-token");
    }
    // The charts ask independently of one another, so the order of arrival isn't fixed. Sorting
    // makes the comparison independent of it.
    paths.sort();
    QCOMPARE(paths, (QStringList{"/api/hosts/5/plugins/7/metrics", "/api/hosts/5/plugins/7/metrics",
                                 "/api/hosts/5/switch-ports/12/metrics"}));

    // Turns null when the dialog is destroyed. A dialog that deletes itself on close does so in a
    // later turn of the event loop, hence the wait below.
    QPointer<ChartDialog> closed = charts.first();
    closed->close();
    QTRY_VERIFY(closed.isNull());
    QCOMPARE(w.window->findChildren<ChartDialog *>().size(), 2);
    // Waits for the charts' requests to finish before the window and its server are torn down at
    // the end of the test.
    QTRY_VERIFY(ApiWorker::active().isEmpty());
}

void TestMainWindow::refreshShowsWhatAFreshWindowShows_data()
{
    testsupport::addTreeRefreshRows();
}

// After a refresh that changed rows in place, the window shows the rows, the open rows and the current
// row that a window given only the new document shows, with or without a search text.
void TestMainWindow::refreshShowsWhatAFreshWindowShows()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, after);
    QFETCH(QString, search);
    // The rows opened by hand, and the current row, in the first window are those of the other one too.
    QStringList openByHand{"g:3", "h:12", "h:20", "g:-1"};
    // Works the same way: if the first document lacked the row, the second window doesn't make it
    // current either, even when its own document has it.
    bool withCurrent = true;
    const auto prepare = [&](Window &w, const QJsonObject &first) {
        // Set before the tree, so that the first document is filtered as it arrives.
        w.search()->setText(search);
        QVERIFY(testsupport::showTree(*w.window, first));
        QStringList opened;
        // A search opens rows by itself, so nothing is opened by hand then and the shared list
        // becomes empty.
        if (search.isEmpty()) {
            for (const QString &key : std::as_const(openByHand)) {
                if (const QModelIndex index = indexOf(w.tree(), key); index.isValid()) {
                    w.tree()->expand(index);
                    opened << key;
                }
            }
        }
        openByHand = opened;
        const QModelIndex current = indexOf(w.tree(), QStringLiteral("p:12:2"));
        if (current.isValid() && withCurrent)
            w.tree()->setCurrentIndex(current);
        withCurrent = current.isValid();
    };
    Window refreshed;
    prepare(refreshed, before);
    QVERIFY(testsupport::showTree(*refreshed.window, after));
    // Lets work that the refresh has posted for later run before the view is read.
    QCoreApplication::processEvents();

    Window fresh;
    prepare(fresh, after);
    // Shows the same document once more, so both windows have been through a refresh after their
    // rows were opened and what is remembered has been applied in both.
    QVERIFY(testsupport::showTree(*fresh.window, after));
    QCoreApplication::processEvents();

    QCOMPARE(shownKeys(refreshed.tree()), shownKeys(fresh.tree()));
    QCOMPARE(expandedKeys(refreshed.tree()), expandedKeys(fresh.tree()));
    QCOMPARE(keyOf(refreshed.tree()->currentIndex()), keyOf(fresh.tree()->currentIndex()));
    QStringList texts;
    QStringList freshTexts;
    // Compares the text of all five columns, so a row that kept its key but missed a changed cell
    // is found as well.
    walkView(refreshed.tree()->model(), {}, [&](const QModelIndex &index) {
        for (int c = 0; c < 5; ++c)
            texts << index.siblingAtColumn(c).data().toString();
    });
    walkView(fresh.tree()->model(), {}, [&](const QModelIndex &index) {
        for (int c = 0; c < 5; ++c)
            freshTexts << index.siblingAtColumn(c).data().toString();
    });
    QCOMPARE(texts, freshTexts);
}

// A server can nest groups without limit: the window shows such a chain at once, keeps it while a
// search finds the bottom row (opening no more levels than the view can lay out), and closes without
// descending the chain recursively.
void TestMainWindow::deepGroupChainShownAndTornDown()
{
    const int depth = 100000;
    QByteArray json = "{\"groups\":[";
    // Group g names g + 1 as its parent and the last one names 0, which makes it the top. g:100000
    // is therefore the single top-level row, and g:1 at the bottom holds the host.
    for (int g = 1; g <= depth; ++g)
        json += (g > 1 ? ",{\"id\":" : "{\"id\":") + QByteArray::number(g) + ",\"name\":\"level " +
                QByteArray::number(g) + "\",\"parent_id\":" + QByteArray::number(g < depth ? g + 1 : 0) + '}';
    json += "],\"hosts\":[{\"id\":1,\"name\":\"bottom\",\"group_id\":1}]}";
    const QJsonObject chain = QJsonDocument::fromJson(json).object();
    QVERIFY(!chain.isEmpty());

    // Starts before the block and is read after it, so the time includes destroying the window and
    // its model.
    QElapsedTimer clock;
    clock.start();
    {
        Window w;
        w.window->show();
        QVERIFY(testsupport::showTree(*w.window, chain));
        QCoreApplication::processEvents();
        const QAbstractItemModel *view = w.tree()->model();
        // Reads single levels from the model by hand. The walking helpers would recurse 100000
        // calls deep.
        QCOMPARE(view->rowCount(), 1);
        QCOMPARE(keyOf(view->index(0, 0)), QStringLiteral("g:%1").arg(depth));
        QVERIFY(testsupport::showTree(*w.window, chain));
        QCoreApplication::processEvents();
        QCOMPARE(keyOf(view->index(0, 0)), QStringLiteral("g:%1").arg(depth));

        // The search keeps the chain above the bottom row; the window opens its first thousand levels.
        w.search()->setText(QStringLiteral("bottom"));
        QVERIFY(testsupport::showTree(*w.window, chain));
        QCoreApplication::processEvents();
        QModelIndex at = view->index(0, 0);
        // Level n holds g:(100000 - n + 1): level 1 is g:100000, level 1000 is g:99001 and still
        // open, and level 1001 is g:99000 and closed. The closed level still has its one child, so
        // the filter kept the whole way down.
        for (int level = 1; level <= 1001; ++level) {
            QCOMPARE(keyOf(at), QStringLiteral("g:%1").arg(depth - level + 1));
            QCOMPARE(view->rowCount(at), 1);
            QCOMPARE(w.tree()->isExpanded(at), level <= 1000);
            at = view->index(0, 0, at);
        }
    }
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

// The operator's way to the problems switch: a search, cleared with Escape, a chart opened with Return on
// a row and its period changed, then the switch, at an operator's pace, while the real poller brings the
// changing site.
void TestMainWindow::problemsSwitchAfterSearchAndChart()
{
    // The window starts with the switch on, so the first click turns it off. That fixes the parity
    // of the check in the loop: after round 0 the setting is false, after round 1 true.
    settings::setProblemsOnly(true);
    StandInWindow w;
    QVERIFY(w.start({"--tick", "0.2", "--tick-all"}));
    showActive(w.window.get());
    w.waitForFirstTree();
    auto *problems = w.window->findChild<QCheckBox *>(QStringLiteral("problemsOnly"));
    const QAbstractItemModel *view = w.tree()->model();
    for (int round = 0; round < 20; ++round) {
        w.tree()->setFocus();
        QTest::keyClick(w.tree(), Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(w.search(), QStringLiteral("cpu"));
        QTest::qWait(100);
        QTest::keyClick(w.search(), Qt::Key_Escape);
        QVERIFY(w.tree()->hasFocus());
        // Three steps down from the current row, so Return may land on different kinds of rows
        // from round to round. The chart is therefore looked for and not required.
        for (int down = 0; down < 3; ++down)
            QTest::keyClick(w.tree(), Qt::Key_Down);
        QTest::keyClick(w.tree(), Qt::Key_Return);
        if (auto *chart = w.window->findChild<ChartDialog *>()) {
            QTest::qWait(100);
            // Moves to the next entry of the period box while the chart may still be waiting for
            // its data.
            QTest::keyClick(chart->findChild<QComboBox *>(QStringLiteral("periodBox")), Qt::Key_Down);
            QTest::qWait(100);
            QTest::keyClick(chart, Qt::Key_Escape);
            // Waits until the dialog is really gone, or the next round could find the old one.
            QTRY_VERIFY(w.window->findChildren<ChartDialog *>().isEmpty());
            // As the window manager does when a dialog closes; the offscreen platform does not.
            showActive(w.window.get());
        }
        QTest::mouseClick(problems, Qt::LeftButton, {}, problems->rect().center());
        QCOMPARE(settings::problemsOnly(), round % 2 == 1);
        // Shown: with the switch off every row; with it on, rows not ok and the rows above them.
        if (!problems->isChecked())
            QCOMPARE(view->rowCount(), w.model()->rowCount());
        walkView(view, {}, [&](const QModelIndex &index) {
            // A row without children in the view isn't there as the way to something else, so it
            // must be a problem itself.
            if (problems->isChecked() && !view->hasChildren(index))
                QVERIFY2(index.data(treemodel::StatusRole).toString() != QLatin1String("ok"),
                         qPrintable(keyOf(index)));
        });
        QTest::qWait(300);
        QTest::keyClick(w.tree(), Qt::Key_F5);
        QTest::qWait(300);
    }
}

// A click on a row that a search found keeps that row current across the refreshes F5 asks for.
void TestMainWindow::searchClickAndRefreshKeepCurrent()
{
    StandInWindow w;
    QVERIFY(w.start({"--tick", "0.2", "--tick-all"}));
    showActive(w.window.get());
    w.waitForFirstTree();
    const QStringList terms{"cpu", "disk", "ping"};
    for (int round = 0; round < 20; ++round) {
        // A new search replaces the last one, whose row is current.
        w.tree()->setFocus();
        // Find selects the text of the last search, so the new word replaces it instead of being
        // added to it.
        QTest::keyClick(w.tree(), Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(w.search(), terms.at(round % terms.size()));
        QTest::qWait(100);
        const QModelIndex row = nthVisibleRow(w.tree(), 2);
        QVERIFY(row.isValid());
        // Kept as a key, because the index may not outlast the refreshes that follow.
        const QString clicked = keyOf(row);
        QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, w.tree()->visualRect(row).center());
        QCOMPARE(keyOf(w.tree()->currentIndex()), clicked);
        w.refreshByKey();
        QCOMPARE(keyOf(w.tree()->currentIndex()), clicked);
        // A second refresh is asked for without waiting for its tree, so the next round may begin
        // while it is still under way.
        QTest::keyClick(w.tree(), Qt::Key_F5);
        QTest::qWait(300);
        QCOMPARE(w.search()->text(), terms.at(round % terms.size()));
    }
}

// Every row's texts in column order with its key, depth first.
QStringList rowTexts(const QStandardItem *parent)
{
    // Reads the model behind the filter, so hidden rows count as well. The key comes first in each
    // string, since two rows may have the same texts.
    QStringList texts;
    for (int r = 0; r < parent->rowCount(); ++r) {
        QStringList cells{parent->child(r, 0)->data(treemodel::KeyRole).toString()};
        for (int c = 0; c < parent->columnCount(); ++c)
            cells << parent->child(r, c)->text();
        texts << cells.join(QLatin1Char('|')) << rowTexts(parent->child(r, 0));
    }
    return texts;
}

// Polls of a server whose every row shows a new time at every tick change the rows in place: no row
// leaves the model, the open and current rows stay, and the rows are those of the last document.
void TestMainWindow::pollsThatChangeEveryTimeKeepRows()
{
    StandInWindow w;
    QVERIFY(w.start({"--generate", "3,400,10,1", "--tick", "0.2", "--tick-all", "--control"}));
    showActive(w.window.get());
    w.waitForFirstTree();
    const QModelIndex group = w.tree()->model()->index(0, 0);
    const QModelIndex host = w.tree()->model()->index(0, 0, group);
    w.tree()->expand(group);
    w.tree()->expand(host);
    // The indexes taken above are used up to here without a turn of the event loop in between, so
    // no poll can have changed the rows under them.
    w.tree()->setCurrentIndex(w.tree()->model()->index(1, 0, host));
    const QStringList open = expandedKeys(w.tree());
    const QString current = keyOf(w.tree()->currentIndex());
    QVERIFY(!current.isEmpty());
    // The address of the item, compared later to see that the same object is still in place. A row
    // that was removed and added again could have the same key, but not be the same item that
    // never left.
    const QStandardItem *currentItem = w.model()->itemFromIndex(
        static_cast<QSortFilterProxyModel *>(w.tree()->model())->mapToSource(w.tree()->currentIndex()));
    // Both signals are watched on the model behind the filter: a filter may hide and show rows
    // without any row being replaced.
    QSignalSpy removed(w.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(w.model(), &QAbstractItemModel::modelReset);
    const QStringList first = rowTexts(w.model()->invisibleRootItem());

    for (int round = 0; round < 3; ++round) {
        QTest::qWait(250);
        w.refreshByKey();
    }
    QCOMPARE(removed.count() + reset.count(), 0);
    QCOMPARE(expandedKeys(w.tree()), open);
    QCOMPARE(keyOf(w.tree()->currentIndex()), current);
    QCOMPARE(
        w.model()->itemFromIndex(
            static_cast<QSortFilterProxyModel *>(w.tree()->model())->mapToSource(w.tree()->currentIndex())),
        currentItem);
    // Confirms that the rows did change during the rounds, without which the checks above would
    // show nothing.
    QVERIFY(rowTexts(w.model()->invisibleRootItem()) != first);
    // With the server's clock stopped, the rows of one more poll are those of its document read whole.
    w.api->request("POST", QStringLiteral("/_control/pause"));
    w.refreshByKey();
    // The order matters: clock stopped, then one more poll, then a direct read. The polled
    // document and the one read here then have the same contents, and rows changed in place can be
    // compared with rows built from nothing.
    QStandardItemModel fresh;
    treemodel::buildTreeModel(w.api->treeStatus(), &fresh);
    QCOMPARE(rowTexts(w.model()->invisibleRootItem()), rowTexts(fresh.invisibleRootItem()));
}

// Quitting while a refresh is still being worked out ends the run: teardown never waits on itself.
void TestMainWindow::quitWhileRefreshUndelivered()
{
    // Declared before the server, so the directory with the token file outlives it.
    QTemporaryDir dir;
    const QString tokenFile = dir.filePath(QStringLiteral("token"));
    testsupport::StandInServer server;
    QVERIFY(server.startForked({"--generate", "10,2000,8,1", "--issue-token", "admin:" + tokenFile}, 3));
    // Started by fork and exec: the thread sanitizer loses track of the locks of a thread that starts a
    // QProcess, and reports races in every refresh of the tests after this one.
    for (int run = 0; run < 3; ++run) {
        // The probe is a program of its own, since a teardown that waits on itself would hang the
        // test run. As a child process it can be killed after 30 s, which the result then reports
        // as -1.
        testsupport::ForkedChild probe;
        const int exitCode = probe.runToEnd({QByteArrayLiteral(TEVRA_TEARDOWN_PROBE_BIN),
                                             server.baseUrl.toUtf8(), QFile::encodeName(tokenFile)},
                                            30000);
        QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("the run ended with %1 (-1: killed, still running "
                                                          "30 s after quitting)")
                                               .arg(exitCode)));
    }
}

void TestMainWindow::typedFilterEndsAsOnePass_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("problemsOnly");
    QTest::addColumn<QString>("current");
    // Turns of the event loop between two keys, each one slice of a pass of one row.
    QTest::addColumn<int>("turns");
    // After how many keys a refresh arrives that turns the check Disk to warning; -1 for none.
    QTest::addColumn<int>("refreshAfter");
    // The numbers of turns differ so that the next key meets the running pass at different stages,
    // from not started (0) to well under way or finished (8).
    for (const int turns : {0, 1, 2, 3, 5, 8})
        QTest::addRow("web, %d turns between keys", turns)
            << QStringLiteral("web") << false << QStringLiteral("h:10") << turns << -1;
    QTest::newRow("current row hidden by the filter")
        << QStringLiteral("db") << false << QStringLiteral("h:10") << 2 << -1;
    QTest::newRow("a word and problems only")
        << QStringLiteral("e") << true << QStringLiteral("p:11:110") << 1 << -1;
    QTest::newRow("no match: the note") << QStringLiteral("zzz") << false << QString() << 1 << -1;
    // Each '\b' is a Backspace, so the field ends up empty and the rows that were open before
    // typing must be back.
    QTest::newRow("typed and taken back: the remembered rows")
        << QStringLiteral("web\b\b\b") << false << QStringLiteral("h:12") << 2 << -1;
    // The refresh comes after the second key, with "di" in the field and two more keys to follow.
    QTest::newRow("a refresh while typing") << QStringLiteral("disk") << true << QString() << 2 << 2;
    // The refresh comes with the third and last key and without a turn in between, so the pass for
    // "web" and the new document start together.
    QTest::newRow("a refresh with the last key")
        << QStringLiteral("web") << true << QStringLiteral("h:10") << 0 << 3;
}

// Keys typed while the filter works in slices of one row, each key taking over from the pass under way
// at another point of its work: between keys the view shows the rows of a text the field held (none of
// a mix), and once typing stops it shows what one pass for the whole text shows.
void TestMainWindow::typedFilterEndsAsOnePass()
{
    QFETCH(QString, typed);
    QFETCH(bool, problemsOnly);
    QFETCH(QString, current);
    QFETCH(int, turns);
    QFETCH(int, refreshAfter);
    const QJsonObject tree = readJson(QStringLiteral("tree_small.json"));
    const QJsonObject refreshed = treeWithWarningUnderOk();
    const QStringList texts = textsWhileTyping(typed);
    // Brings each of the three windows to the same starting point: tree, open rows, current row,
    // switch. The current row is set while it is still visible; the filter may hide it later.
    const auto prepare = [&](Window &w) {
        QVERIFY(testsupport::showTree(*w.window, tree));
        expandByHand(w.tree(), {"g:1", "h:12"});
        if (!current.isEmpty())
            w.tree()->setCurrentIndex(indexOf(w.tree(), current));
        // The switch is kept in the settings from one window to the next.
        if (problemsSwitch(w)->isChecked() != problemsOnly)
            problemsSwitch(w)->click();
    };

    // The rows of each text the field holds, each filtered whole.
    QSet<QStringList> rowsOfTexts;
    {
        Window each;
        prepare(each);
        for (const QString &text : texts) {
            // Text set from code is filtered in full before the call returns, so these are the
            // finished rows of that text. For "web" the set covers "", "w", "we" and "web".
            each.search()->setText(text);
            rowsOfTexts.insert(shownKeys(each.tree()));
        }
    }
    Window once;
    once.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(once.window.get()));
    prepare(once);
    // The refresh comes before the filter here and in the middle of typing below; the outcome must
    // be the same.
    if (refreshAfter >= 0)
        QVERIFY(testsupport::showTree(*once.window, refreshed));
    once.search()->setText(texts.last());
    const FilterOutcome expected = filterOutcome(once);

    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    prepare(w);
    // Set after prepare, so that its steps run at the usual size and the slicing starts with the
    // typing. One row per slice makes a pass take many turns of the event loop.
    w.window->findChild<TreePane *>()->setRowsPerSlice(1);
    const QSignalSpy filterShown(w.window.get(), &MainWindow::filterShown);
    w.search()->setFocus();
    bool refreshing = false;
    for (int key = 0; key < typed.size(); ++key) {
        typeKey(w.search(), typed.at(key));
        // With the pass still running the next key really interrupts one, which is the point of
        // the test.
        QVERIFY2(w.window->filterUnderWay(), "a pass of one row per slice is done at once");
        // Keys are counted from one here, so refreshAfter 3 means the third key, and -1 never
        // matches.
        if (key + 1 == refreshAfter) {
            // Handed over without waiting for it to be worked in, unlike showTree.
            w.window->onTree(refreshed);
            refreshing = true;
        }
        // Zero turns means that the next key follows straight away, before the event loop has done
        // any of the filtering.
        for (int turn = 0; turn < turns; ++turn) {
            QCoreApplication::processEvents();
            // A refresh's changed rows keep the answers they had until its pass shows the new ones.
            if (!refreshing)
                QVERIFY2(rowsOfTexts.contains(shownKeys(w.tree())),
                         qPrintable(shownKeys(w.tree()).join(' ')));
        }
    }
    auto *model = w.window->findChild<QStandardItemModel *>(QStringLiteral("treeModel"));
    // Waits for both, since a refresh can bring a pass of its own after the typed one has ended.
    QVERIFY(
        QTest::qWaitFor([&] { return !w.window->filterUnderWay() && !treemodel::refreshUnderWay(model); }));
    QVERIFY(!filterShown.isEmpty());
    QCOMPARE(w.search()->text(), texts.last());
    const FilterOutcome typedOutcome = filterOutcome(w);
    // Compared field by field, so that a failure names the part that differs.
    QCOMPARE(typedOutcome.shown, expected.shown);
    QCOMPARE(typedOutcome.expanded, expected.expanded);
    QCOMPARE(typedOutcome.collapsed, expected.collapsed);
    QCOMPARE(typedOutcome.current, expected.current);
    QCOMPARE(typedOutcome.noMatches, expected.noMatches);
}

// The clear button counts as typing for the text it clears, and for nothing after it: a text set from
// code next is filtered at once, for whoever set it goes on with the rows it shows.
void TestMainWindow::textSetAfterClearButtonFiltersAtOnce()
{
    Window w;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QVERIFY(testsupport::showTree(*w.window, readJson(QStringLiteral("tree_small.json"))));
    w.window->findChild<TreePane *>()->setRowsPerSlice(1);
    w.search()->setFocus();
    typeKey(w.search(), QLatin1Char('w'));
    QVERIFY(w.window->filterUnderWay());
    // The button that QLineEdit adds for clearing is a child of the field and found by its class.
    auto *clear = w.search()->findChild<QToolButton *>();
    QVERIFY(clear);
    // The button appears with the first letter, after a moment, so it is waited for before the
    // click.
    QTRY_VERIFY(clear->isVisible());
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(w.search()->text(), QString());
    QVERIFY(QTest::qWaitFor([&] { return !w.window->filterUnderWay(); }));
    w.search()->setText(QStringLiteral("db"));
    // Holds although a slice is still one row: a slice limit applies to typed text, and this text
    // was set from code.
    QVERIFY(!w.window->filterUnderWay());
}

// Provides the program's main function for this test class. The generated moc code is included
// after it because the class is declared in this source and not in a header.
TEVRA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
