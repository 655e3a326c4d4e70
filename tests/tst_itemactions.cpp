/*
 * Drives the actions on tree rows from the user's side and checks what reaches the server, the
 * dialogs, the status bar and the tray. Most tests build a real main window against a scripted
 * local server, right-click a row and let two helpers play the user: one reads and clicks the
 * context menu, the other answers dialogs. Menu, dialog and request all run inside the right-click
 * call, so the helpers must exist and hold their answers before it, and results can be read as
 * soon as it returns. Menu contents are also tested as plain functions of kind, status, ids and
 * rights. The last test runs against a separate server process, started before anything else and
 * shared through the suite object.
 */
#include "apiclient.h"
#include "busywatch.h"
#include "dialoganswerer.h"
#include "dialogs.h"
#include "itemactions.h"
#include "mainwindow.h"
#include "scriptedserver.h"
#include "settings.h"
#include "testmain.h"
#include "tokenstore.h"
#include "tray.h"
#include "treemodel.h"
#include "version.h"
#include "windowfixture.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <sys/prctl.h>

#include <csignal>
#include <functional>
#include <memory>

// Test data columns hold their values as metatypes. The macro has to stand at global scope,
// outside the unnamed namespace below.
Q_DECLARE_METATYPE(ScriptedReply)

using itemactions::Action;
using itemactions::MenuEntry;
using Kind = TargetRecord::Kind;
Q_DECLARE_METATYPE(Kind)

namespace {

// Stands for a separator in the expected lists, since a separator has no text to compare.
const QString Separator = QStringLiteral("—");
// Nothing in these suites waits for a poll of its own: the window's interval
// is the default 15 s, so a cycle within this bound was asked for.
constexpr int WellWithinOneIntervalMs = 5000;

// A missing file or a document that is no object gives an empty object, not a failure here. A
// window served such a tree doesn't get the row that ready() waits for, so the test fails there
// after 10 s.
QJsonObject readJson(const QString &name)
{
    QFile file(QStringLiteral(TEVRA_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// No role gives an empty list, not a list holding an empty string.
QJsonObject user(const QString &role)
{
    return QJsonObject{{"roles", role.isEmpty() ? QJsonArray() : QJsonArray{role}}};
}

// The key is stored in column 0, so an index in another column is moved there first.
QString keyOf(const QModelIndex &index)
{
    return index.siblingAtColumn(0).data(treemodel::KeyRole).toString();
}

// Searches depth first, a row before its children, so the first match from the top wins; no match
// gives an invalid index. The result is a plain index that a change of the model can make stale,
// which is why the tests look rows up again after each refresh.
QModelIndex findRow(const QAbstractItemModel *model, const QModelIndex &parent, const QString &key)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (keyOf(index) == key)
            return index;
        const QModelIndex below = findRow(model, index, key);
        if (below.isValid())
            return below;
    }
    return {};
}

QModelIndex indexOf(const QTreeView *tree, const QString &key)
{
    return findRow(tree->model(), {}, key);
}

QTreeView *treeOf(const MainWindow &window)
{
    return window.findChild<QTreeView *>(QStringLiteral("tree"));
}

// Where a right click on the row lands, in the viewport's coordinates; the row
// is opened and scrolled to first, as a user would. An empty key: the empty
// area below the last row.
QPoint pointOn(QTreeView *tree, const QString &key)
{
    // This spot is empty only as long as the rows don't fill the viewport; menuOnRows checks that
    // with indexAt().
    if (key.isEmpty())
        return QPoint(tree->viewport()->width() / 2, tree->viewport()->height() - 2);
    const QModelIndex index = indexOf(tree, key);
    // An unknown key gives the null point, which menuOnRows checks for. act() does not, so a wrong
    // key there would click at (0, 0).
    if (!index.isValid())
        return {};
    // visualRect() is empty for a row under a closed parent and moves with scrolling, so opening
    // and scrolling must both come before it is read.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        tree->expand(parent);
    tree->scrollTo(index);
    return tree->visualRect(index).center();
}

// A right click, as the platform turns it into a context menu event for the view.
void rightClick(QTreeView *tree, const QPoint &pos)
{
    // The viewport receives the event, and positions count from its corner. sendEvent() delivers
    // directly, so this returns only when the menu, if there is one, has closed and the chosen
    // action has run.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree->viewport(), &event);
}

// A double click as the platform delivers it: the second press comes as the double click.
void doubleClickAt(QTreeView *tree, const QPoint &pos)
{
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, pos);
}

// Plays the user's part with the context menu: reads it and picks an entry
// (or closes it). Menus run inside the window's calls, so it looks every few
// milliseconds; dialogs are the dialog answerer's.
class MenuUser : public QObject
{
public:
    // An empty entry closes the menu without choosing.
    explicit MenuUser(QString entry = {}, std::function<void()> beforeChoosing = {})
        : entry(std::move(entry)), beforeChoosing(std::move(beforeChoosing))
    {
        // The timer keeps firing inside the event loop that an open menu runs, which is how this
        // object gets a turn while the test itself is blocked in the right click.
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, this, &MenuUser::look);
        poll.start();
    }

    // Counts over the whole life of this object, while the two lists below are refilled for each
    // menu.
    int menus = 0;
    QStringList entries;  // of the last menu; separators as "—"
    QStringList disabled; // entries shown disabled

private:
    void look()
    {
        // The cast drops popups that are no menus, such as the list of a combo box. A menu stays
        // open over several ticks, so comparing with `handled` keeps it from being counted and
        // clicked twice.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible() || menu == handled)
            return;
        handled = menu;
        ++menus;
        entries.clear();
        disabled.clear();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            entries << (action->isSeparator() ? Separator : action->text());
            if (!action->isEnabled())
                disabled << action->text();
            // A separator's text is empty, so without the separator test the default empty entry
            // would pick one instead of closing the menu.
            if (!action->isSeparator() && action->text() == entry)
                chosen = action;
        }
        // An entry that isn't in the menu also ends here. The menu closes and the test fails on
        // the missing request or dialog, instead of hanging in an open menu.
        if (!chosen) {
            menu->close();
            return;
        }
        // Runs while the menu is still open, so a test can change the tree beneath it before the
        // choice is made.
        if (beforeChoosing)
            beforeChoosing();
        // A timer does not fire again while its own slot runs: clicking from
        // here would leave this user blind to whatever the chosen entry opens.
        const QPoint at = menu->actionGeometry(chosen).center();
        // The menu is the timer's context object, so the click is dropped if the menu is destroyed
        // first. The position is copied, as this function has returned by then.
        QTimer::singleShot(0, menu, [menu, at] { QTest::mouseClick(menu, Qt::LeftButton, {}, at); });
    }

    QString entry;
    std::function<void()> beforeChoosing;
    QTimer poll;
    // Becomes null when the menu is destroyed, so a later menu created at the same address still
    // counts as a new one.
    QPointer<QMenu> handled;
};

using testsupport::DialogAnswerer;

// The do-not-disturb dialog filled in: the length by its index in the presets.
DialogAnswerer::Reply dndReply(int length, const QString &reason)
{
    // The presets' order matters to the tests: the expected request bodies take index 0 as
    // minutes=60, index 1 as minutes=240 and index 4 as no minutes at all. The fields are found by
    // their object names.
    return DialogAnswerer::Reply::accepted()
        .set(QStringLiteral("lengthBox"), DndDialog::Presets.at(length).first)
        .set(QStringLiteral("reasonEdit"), reason);
}

// What the dialogs of one class showed: an input dialog's or a box's text, else the title.
QStringList shown(const DialogAnswerer &answerer, const char *className)
{
    QStringList texts;
    for (const DialogAnswerer::Seen &seen : answerer.seen()) {
        if (seen.className == QLatin1String(className))
            texts << (seen.text.isEmpty() ? seen.title : seen.text);
    }
    return texts;
}

QStringList prompts(const DialogAnswerer &answerer)
{
    return shown(answerer, "QInputDialog");
}

QStringList dndTitles(const DialogAnswerer &answerer)
{
    return shown(answerer, "DndDialog");
}

QStringList boxes(const DialogAnswerer &answerer)
{
    return shown(answerer, "QMessageBox");
}

// These two paths make up a poll cycle. Whatever else arrives counts as an action, so a path added
// to the polling must be added here too, or the tests that expect no request or exactly one will
// fail.
bool isPoll(const RecordedRequest &request)
{
    return request.path == QLatin1String("/api/status") || request.path == QLatin1String("/api/tree/status");
}

// A window whose polls get a small fixed tree; every other request is
// answered with `actionReply`.
struct Window
{
    explicit Window(const QString &role, const ScriptedReply &actionReply = ScriptedReply::json(200, "{}"),
                    const QJsonObject &tree = readJson(QStringLiteral("tree_small.json")))
    {
        // The handler must be in place before the window exists, as the window's first cycle may
        // start at once and would otherwise meet a server without the tree.
        serve(tree, actionReply);
        api = std::make_unique<ApiClient>(http.baseUrl(), QStringLiteral("test-token"));
        window = std::make_unique<MainWindow>(api.get(), user(role), appversion::clientVersion());
        window->resize(900, 700);
        window->show();
    }

    // The polls from now on get `tree`.
    void serve(const QJsonObject &tree, const ScriptedReply &actionReply)
    {
        // The handler outlives this call, so it captures tree and reply by value. Calling serve()
        // again replaces both, which is how a test changes the tree under an open window.
        http.setHandler([tree, actionReply](const RecordedRequest &request) {
            if (request.path == QLatin1String("/api/status"))
                return ScriptedReply::json(200, QByteArray(R"({"status":"critical"})"));
            if (request.path == QLatin1String("/api/tree/status"))
                return ScriptedReply::json(200, tree);
            return actionReply;
        });
    }

    // Waits for the first cycle's tree.
    bool ready() const
    {
        // The port sp:8 is in tree_small.json. A test that serves a tree without it has to wait
        // for a row of its own.
        return QTest::qWaitFor([this] { return indexOf(tree(), QStringLiteral("sp:8")).isValid(); }, 10000);
    }

    QTreeView *tree() const { return treeOf(*window); }

    // A cycle asks for this path, so a count that has risen since an earlier reading means another
    // cycle has run.
    int statusRequests() const
    {
        int count = 0;
        for (const RecordedRequest &request : http.requests())
            count += request.path == QLatin1String("/api/status") ? 1 : 0;
        return count;
    }

    // In order of arrival. A chart's requests would be listed here as well, since they aren't
    // polls.
    QList<RecordedRequest> actionRequests() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : http.requests()) {
            if (!isPoll(request))
                found.append(request);
        }
        return found;
    }

    // Right-clicks the row while `user` plays along.
    void act(const QString &key) { rightClick(tree(), pointOn(tree(), key)); }

    QString message() const { return window->statusBar()->currentMessage(); }

    // Members are destroyed in reverse order: the window first, then the client whose pointer it
    // was given, and the server last. Another order would leave the window with a dangling client.
    ScriptedServer http;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MainWindow> window;
};

// The connection closes in the middle of the answer.
ScriptedReply cutOff()
{
    // The body is 6 bytes long while the header announces 40, so the client has to see a broken
    // transfer and not a short answer with bad JSON. Assigning the headers replaces those that
    // json() set.
    ScriptedReply reply = ScriptedReply::json(200, QByteArray(R"({"ok":)"));
    reply.headers = {{"Content-Length", "40"}, {"Connection", "close"}};
    return reply;
}

// A closed chart stays in this list until it is deleted, which happens later from the event loop.
QList<ChartDialog *> charts(const MainWindow &window)
{
    return window.findChildren<ChartDialog *>();
}

} // namespace

// QtTest calls each function ending in _data first and then runs its partner once per row. The
// window tests build their own window and server in each run; the server process, its address and
// the token files are shared by the suite.
class TestItemActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // The server process runs until it is stopped. Waiting for its end keeps the QProcess from
    // being destroyed while the process still runs.
    void cleanupTestCase()
    {
        standIn.kill();
        standIn.waitForFinished(5000);
    }
    // QtTest calls this before each test function and again before each of its data rows.
    void init() { testsupport::resetConfig(); }

    void menuTable_data();
    void menuTable();
    void menuOnRows_data();
    void menuOnRows();
    void menuNeedsIds_data();
    void menuNeedsIds();
    void menuOnRowsWithoutIds_data();
    void menuOnRowsWithoutIds();
    void actionWithoutIdsSendsNothing_data();
    void actionWithoutIdsSendsNothing();

    void actionRequests_data();
    void actionRequests();
    void cancelledDialogSendsNothing_data();
    void cancelledDialogSendsNothing();
    void nameless_data();
    void nameless();
    void failureShowsWarning_data();
    void failureShowsWarning();
    void doneMessageShownForFiveSeconds();
    void busyWhileSent_data();
    void busyWhileSent();
    void recordOutlivesRebuild();
    void actionsFollowRenamedRow_data();
    void actionsFollowRenamedRow();
    void hostedWithoutWindow_data();
    void hostedWithoutWindow();

    void returnTogglesHostAndOpensChart();
    void doubleClick();

    void acknowledgeAgainstStandInServer();

private:
    bool startStandIn();

    QProcess standIn;
    QString standInUrl;
    // Holds the token files named on the server's command line. The directory is removed with this
    // object, after cleanupTestCase() has stopped the server.
    QTemporaryDir tokens;
};

void TestItemActions::initTestCase()
{
    // Started before anything here has threads: a fork with threads running
    // is more than the thread sanitizer follows.
    QVERIFY(startStandIn());
}

// The acknowledge entry depends on the exact status word: the four in the first loop offer it,
// while "Critical" or " critical" count as unknown words and don't. Ports have no recheck entry.
// Without the right to act only the chart is left, with no separator before it.
void TestItemActions::menuTable_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("canAct");
    QTest::addColumn<QStringList>("entries");

    const QStringList alarmed{"Kvittera…", "Avkvittera", "Stör ej…", "Kör recheck", Separator, "Graf…"};
    const QStringList quiet{"Avkvittera", "Stör ej…", "Kör recheck", Separator, "Graf…"};
    for (const char *status : {"warning", "unknown", "critical", "stale"})
        QTest::newRow(qPrintable(QStringLiteral("check %1").arg(status)))
            << Kind::Check << status << true << alarmed;
    for (const char *status : {"ok", "pending", "ignored", "none", "", "Critical", "CRITICAL", " critical"})
        QTest::newRow(qPrintable(QStringLiteral("check '%1': nothing to acknowledge").arg(status)))
            << Kind::Check << status << true << quiet;
    QTest::newRow("port critical") << Kind::Port << "critical" << true
                                   << QStringList{"Kvittera…", "Avkvittera", "Stör ej…", Separator, "Graf…"};
    QTest::newRow("port ok") << Kind::Port << "ok" << true
                             << QStringList{"Avkvittera", "Stör ej…", Separator, "Graf…"};
    QTest::newRow("check critical, no right") << Kind::Check << "critical" << false << QStringList{"Graf…"};
    QTest::newRow("port warning, no right") << Kind::Port << "warning" << false << QStringList{"Graf…"};
    QTest::newRow("host") << Kind::Host << "critical" << true
                          << QStringList{"Kör recheck (alla checkar)", "Stör ej hela enheten…"};
    QTest::newRow("host ok") << Kind::Host << "ok" << true
                             << QStringList{"Kör recheck (alla checkar)", "Stör ej hela enheten…"};
    QTest::newRow("host, no right") << Kind::Host << "critical" << false << QStringList();
    QTest::newRow("group") << Kind::Group << "critical" << true << QStringList();
    QTest::newRow("no kind") << Kind::None << "critical" << true << QStringList();
}

void TestItemActions::menuTable()
{
    QFETCH(Kind, kind);
    QFETCH(QString, status);
    QFETCH(bool, canAct);
    QFETCH(QStringList, entries);
    // This overload takes a kind and no ids, so only status and rights decide here; menuNeedsIds
    // covers the ids.
    const QList<MenuEntry> made = itemactions::menuEntries(kind, status, canAct);
    QStringList texts;
    for (const MenuEntry &entry : made) {
        // A separator has no text, and every other entry has one.
        QCOMPARE(entry.action == Action::Separator, entry.text.isEmpty());
        texts << (entry.action == Action::Separator ? Separator : entry.text);
    }
    QCOMPARE(texts, entries);

    // Each text triggers its own action.
    const QMap<QString, Action> triggers{{"Kvittera…", Action::Acknowledge},
                                         {"Avkvittera", Action::Unacknowledge},
                                         {"Stör ej…", Action::Dnd},
                                         {"Kör recheck", Action::Recheck},
                                         {"Graf…", Action::Chart},
                                         {"Kör recheck (alla checkar)", Action::RecheckHost},
                                         {"Stör ej hela enheten…", Action::Dnd}};
    // QMap::value() gives a default action for an unknown text, but the comparison of the texts
    // above has already ruled such a text out. The two do-not-disturb texts share one action,
    // while the two recheck texts have one each.
    for (const MenuEntry &entry : made) {
        if (entry.action != Action::Separator)
            QCOMPARE(entry.action, triggers.value(entry.text));
    }
}

// The same rules seen through the window: role and status now come from the session's user and the
// served tree. "Admin" with a capital gives no right to act, just as no role does.
void TestItemActions::menuOnRows_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("entries"); // empty: no menu at all

    QTest::newRow("operator, check ok")
        << "operator"
        << "p:10:100" << QStringList{"Avkvittera", "Stör ej…", "Kör recheck", Separator, "Graf…"};
    QTest::newRow("operator, check critical")
        << "operator"
        << "p:11:110"
        << QStringList{"Kvittera…", "Avkvittera", "Stör ej…", "Kör recheck", Separator, "Graf…"};
    QTest::newRow("admin, port warning")
        << "admin"
        << "sp:8" << QStringList{"Kvittera…", "Avkvittera", "Stör ej…", Separator, "Graf…"};
    QTest::newRow("no role, check critical") << ""
                                             << "p:11:110" << QStringList{"Graf…"};
    QTest::newRow("Admin is no role, port") << "Admin"
                                            << "sp:8" << QStringList{"Graf…"};
    QTest::newRow("operator, host") << "operator"
                                    << "h:11"
                                    << QStringList{"Kör recheck (alla checkar)", "Stör ej hela enheten…"};
    QTest::newRow("no role, host") << ""
                                   << "h:11" << QStringList();
    QTest::newRow("operator, group") << "operator"
                                     << "g:3" << QStringList();
    QTest::newRow("operator, empty area") << "operator"
                                          << "" << QStringList();
}

void TestItemActions::menuOnRows()
{
    QFETCH(QString, role);
    QFETCH(QString, key);
    QFETCH(QStringList, entries);
    Window w(role);
    QVERIFY(w.ready());
    MenuUser user;
    DialogAnswerer dialogs;
    const QPoint pos = pointOn(w.tree(), key);
    QVERIFY(!pos.isNull());
    // Guards the empty-area row: were the point on a row after all, the missing menu would prove
    // nothing about empty space.
    if (key.isEmpty())
        QVERIFY(!w.tree()->indexAt(pos).isValid());
    w.act(key);
    // A menu runs inside the call; none shown means none comes later either.
    QCOMPARE(user.menus, entries.isEmpty() ? 0 : 1);
    QCOMPARE(user.entries, entries);
    QVERIFY(user.disabled.isEmpty());
    QVERIFY(dialogs.seen().isEmpty());
    QVERIFY(w.actionRequests().isEmpty());
}

// An entry appears only when the ids its request needs are above 0. A check needs both its ids for
// everything. A port needs just its own id to be acknowledged or silenced, but its host's too for
// the chart, so port(0, 8) keeps three entries and loses both the chart and the separator before
// it.
void TestItemActions::menuNeedsIds_data()
{
    QTest::addColumn<TargetRecord>("target");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("entries"); // empty: no menu at all

    const QStringList allOfCheck{"Kvittera…", "Avkvittera", "Stör ej…", "Kör recheck", Separator, "Graf…"};
    const QStringList allOfPort{"Kvittera…", "Avkvittera", "Stör ej…", Separator, "Graf…"};
    const QStringList allOfHost{"Kör recheck (alla checkar)", "Stör ej hela enheten…"};
    // A missing id is 0 in a record.
    const auto check = [](int host, int plugin) { return TargetRecord::check(host, plugin, "HTTP"); };
    const auto port = [](int host, int portId) { return TargetRecord::port(host, portId, "ge-0/0/1"); };
    const auto host = [](int id) { return TargetRecord::host(id, "db1"); };
    QTest::newRow("check with both ids") << check(10, 100) << "critical" << allOfCheck;
    QTest::newRow("check on host 0") << check(0, 100) << "critical" << QStringList();
    QTest::newRow("check with id 0") << check(10, 0) << "critical" << QStringList();
    QTest::newRow("check with id 0, nothing to acknowledge") << check(10, 0) << "ok" << QStringList();
    QTest::newRow("check with a negative id") << check(-10, 100) << "critical" << QStringList();
    QTest::newRow("port with both ids") << port(12, 8) << "warning" << allOfPort;
    QTest::newRow("port whose ids read as 0") << port(0, 0) << "warning" << QStringList();
    QTest::newRow("port with id 0") << port(12, 0) << "warning" << QStringList();
    // The port's own actions name only the port; its chart is found under its host.
    QTest::newRow("port without host id")
        << port(0, 8) << "warning" << QStringList{"Kvittera…", "Avkvittera", "Stör ej…"};
    QTest::newRow("port on host 0, nothing to acknowledge")
        << port(0, 8) << "ok" << QStringList{"Avkvittera", "Stör ej…"};
    QTest::newRow("host with an id") << host(11) << "critical" << allOfHost;
    QTest::newRow("host with id 0") << host(0) << "critical" << QStringList();
    QTest::newRow("host with a negative id") << host(-1) << "critical" << QStringList();
}

void TestItemActions::menuNeedsIds()
{
    QFETCH(TargetRecord, target);
    QFETCH(QString, status);
    QFETCH(QStringList, entries);
    QStringList texts;
    for (const MenuEntry &entry : itemactions::menuEntries(target, status, true))
        texts << (entry.action == Action::Separator ? Separator : entry.text);
    // Here the list is made from a whole record, so its ids count besides kind and status.
    QCOMPARE(texts, entries);
    // Without the right to act only the chart is left, and it needs its ids too.
    const bool chart = entries.contains(QStringLiteral("Graf…"));
    QStringList viewerTexts;
    for (const MenuEntry &entry : itemactions::menuEntries(target, status, false))
        viewerTexts << entry.text;
    // The expected list tells whether the ids allow a chart. For port(0, 8) they don't, so a
    // viewer gets no entry at all, although somebody with the right to act gets three.
    QCOMPARE(viewerTexts, chart ? QStringList{"Graf…"} : QStringList());
}

void TestItemActions::menuOnRowsWithoutIds_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("entries"); // empty: no menu at all
    // A missing id reads as 0 in the key: the host becomes h:0, check 5 lands under it as p:0:5,
    // and the port without any id becomes sp:0. Only sp:9 has the id its own actions need.
    QTest::newRow("host without id") << "h:0" << QStringList();
    QTest::newRow("check on that host") << "p:0:5" << QStringList();
    QTest::newRow("port without any id") << "sp:0" << QStringList();
    QTest::newRow("port without host id") << "sp:9" << QStringList{"Kvittera…", "Avkvittera", "Stör ej…"};
}

void TestItemActions::menuOnRowsWithoutIds()
{
    QFETCH(QString, key);
    QFETCH(QStringList, entries);
    // A host the server sent without its id, and rows that lack theirs.
    const QJsonObject tree = QJsonDocument::fromJson(R"({
        "groups": [],
        "hosts": [{"name": "sw-x", "address": "10.0.0.7", "status": "critical"}],
        "plugins": [{"plugin_id": 5, "name": "Ping", "status": "critical"}],
        "ports": [{"name": "ge-0/0/0", "status": "critical"},
                  {"port_id": 9, "name": "ge-0/0/9", "status": "critical"}]
    })")
                                 .object();
    Window w(QStringLiteral("admin"), ScriptedReply::json(200, "{}"), tree);
    // ready() can't be used here, since this tree has no port 8.
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(w.tree(), key).isValid(), 10000);
    MenuUser user;
    DialogAnswerer dialogs;
    w.act(key);
    QCOMPARE(user.menus, entries.isEmpty() ? 0 : 1);
    QCOMPARE(user.entries, entries);
    QVERIFY(dialogs.seen().isEmpty());
    QVERIFY(w.actionRequests().isEmpty());
}

// The functions are called on the window directly, because the menu doesn't offer these actions
// for such records. Each row names the word that must begin the warning.
void TestItemActions::actionWithoutIdsSendsNothing_data()
{
    using Act = std::function<void(MainWindow &, const TargetRecord &)>;
    QTest::addColumn<Act>("act");
    QTest::addColumn<TargetRecord>("target");
    QTest::addColumn<QString>("label");

    const Act acknowledge = [](MainWindow &window, const TargetRecord &target) {
        window.acknowledge(target);
    };
    const Act unacknowledge = [](MainWindow &window, const TargetRecord &target) {
        window.unacknowledge(target);
    };
    const Act dnd = [](MainWindow &window, const TargetRecord &target) { window.dnd(target); };
    const Act recheck = [](MainWindow &window, const TargetRecord &target) { window.recheck(target); };
    const Act recheckHost = [](MainWindow &window, const TargetRecord &target) {
        window.recheckHost(target);
    };
    const Act chart = [](MainWindow &window, const TargetRecord &target) { window.showChart(target); };
    QTest::newRow("acknowledge a port whose ids read as 0")
        << acknowledge << TargetRecord::port(0, 0, "ge-0/0/0") << "Kvittensen";
    QTest::newRow("acknowledge a check without check id")
        << acknowledge << TargetRecord::check(3, 0, "Ping") << "Kvittensen";
    QTest::newRow("un-acknowledge a check on host 0")
        << unacknowledge << TargetRecord::check(0, 4, "") << "Avkvitteringen";
    QTest::newRow("do-not-disturb a host without id") << dnd << TargetRecord::host(0, "sw-x") << "Stör ej";
    QTest::newRow("do-not-disturb a port with a negative id")
        << dnd << TargetRecord::port(12, -8, "") << "Stör ej";
    // The group's id of 3 is a valid number, yet the action is refused: a group is no target for
    // it.
    QTest::newRow("do-not-disturb a group") << dnd << TargetRecord::group(3, "") << "Stör ej";
    QTest::newRow("recheck a check with a negative id")
        << recheck << TargetRecord::check(10, -100, "") << "Recheck";
    QTest::newRow("recheck a host with id 0") << recheckHost << TargetRecord::host(0, "") << "Recheck";
    QTest::newRow("chart of a port without host id")
        << chart << TargetRecord::port(0, 9, "ge-0/0/9") << "Grafen";
}

// Covers the check inside the actions, behind the one in the menu. A record without usable ids
// must give exactly one warning and no dialog, request, chart or status message. The ids are
// checked before any prompt, so nobody fills in a dialog in vain.
void TestItemActions::actionWithoutIdsSendsNothing()
{
    using Act = std::function<void(MainWindow &, const TargetRecord &)>;
    QFETCH(Act, act);
    QFETCH(TargetRecord, target);
    QFETCH(QString, label);
    Window w(QStringLiteral("operator"));
    QVERIFY(w.ready());
    // Any prompt or dialog would be accepted as it comes, so only the check of the ids stops the request.
    DialogAnswerer dialogs;
    act(*w.window, target);
    // A chart would ask for its labels in the background; a moment lets such a request arrive.
    QTest::qWait(300);
    QCOMPARE(w.actionRequests().size(), 0);
    QVERIFY(charts(*w.window).isEmpty());
    QVERIFY(prompts(dialogs).isEmpty());
    QVERIFY(dndTitles(dialogs).isEmpty());
    QCOMPARE(boxes(dialogs),
             QStringList{QStringLiteral("%1 misslyckades: Raden saknar giltigt id").arg(label)});
    QVERIFY(w.message().isEmpty());
}

// One row per action and kind of target, with the exact path and body on the wire. The comment
// column fills the acknowledge prompt, length and reason fill the do-not-disturb dialog, and an
// empty dialog column means that none may open.
void TestItemActions::actionRequests_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("dialog"); // the prompt's label or the dialog's title
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("label");

    const QByteArray json = "application/json";
    const QByteArray form = "application/x-www-form-urlencoded";
    // The blanks around the typed comment are trimmed before it is sent.
    QTest::newRow("acknowledge a check")
        << "p:11:110"
        << "Kvittera…"
        << "  tittar på det " << 0 << ""
        << "Kvittera Postgres.\nKommentar (valfri):"
        << "/api/hosts/11/plugins/110/acknowledge" << QByteArray(R"({"comment":"tittar på det"})") << json
        << "Kvittensen";
    // An empty comment leaves the field out, so the body is {} and not a comment with an empty
    // text. The port has no name in this tree and is called "port 8" in the prompt.
    QTest::newRow("acknowledge a port, empty comment")
        << "sp:8"
        << "Kvittera…"
        << "" << 0 << ""
        << "Kvittera port 8.\nKommentar (valfri):"
        << "/api/switch-ports/8/acknowledge" << QByteArray("{}") << json << "Kvittensen";
    // Clearing asks nothing and sends a POST without body or content type.
    QTest::newRow("un-acknowledge a check")
        << "p:10:100"
        << "Avkvittera"
        << "" << 0 << ""
        << ""
        << "/api/hosts/10/plugins/100/acknowledge/clear" << QByteArray() << QByteArray() << "Avkvitteringen";
    QTest::newRow("un-acknowledge a port")
        << "sp:7"
        << "Avkvittera"
        << "" << 0 << ""
        << ""
        << "/api/switch-ports/7/acknowledge/clear" << QByteArray() << QByteArray() << "Avkvitteringen";
    // Preset 1 becomes minutes=240. The reason is trimmed and then percent-encoded as UTF-8, where
    // ä is the two bytes C3 A4.
    QTest::newRow("do-not-disturb a check, 4 hours, with a reason")
        << "p:10:101"
        << "Stör ej…"
        << "" << 1 << " driftsättning "
        << "Stör ej – Disk"
        << "/api/dnd"
        << QByteArray("scope=plugin&host_id=10&plugin_id=101&minutes=240&reason=drifts%C3%A4ttning") << form
        << "Stör ej";
    // Until further notice is expressed by leaving minutes out; an empty reason is left out as
    // well.
    QTest::newRow("do-not-disturb a port until further notice")
        << "sp:8"
        << "Stör ej…"
        << "" << 4 << ""
        << "Stör ej – port 8"
        << "/api/dnd" << QByteArray("scope=port&port_id=8") << form << "Stör ej";
    QTest::newRow("do-not-disturb a whole host, the first length")
        << "h:11"
        << "Stör ej hela enheten…"
        << "" << 0 << ""
        << "Stör ej – db1"
        << "/api/dnd" << QByteArray("scope=host&host_id=11&minutes=60") << form << "Stör ej";
    QTest::newRow("recheck a check") << "p:10:100"
                                     << "Kör recheck"
                                     << "" << 0 << ""
                                     << ""
                                     << "/api/hosts/10/plugins/100/recheck" << QByteArray() << QByteArray()
                                     << "Recheck";
    QTest::newRow("recheck a host") << "h:12"
                                    << "Kör recheck (alla checkar)"
                                    << "" << 0 << ""
                                    << ""
                                    << "/api/hosts/12/recheck" << QByteArray() << QByteArray() << "Recheck";
}

void TestItemActions::actionRequests()
{
    QFETCH(QString, key);
    QFETCH(QString, entry);
    QFETCH(QString, comment);
    QFETCH(int, length);
    QFETCH(QString, reason);
    QFETCH(QString, dialog);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, label);

    Window w(QStringLiteral("operator"), ScriptedReply::json(200, QByteArray(R"({"ok":true})")));
    QVERIFY(w.ready());
    // Read before the action, so that the cycle the action asks for raises the count.
    const int polled = w.statusRequests();
    MenuUser user(entry);
    DialogAnswerer dialogs;
    // The test is case-sensitive and looks at the start, so "Avkvittera" doesn't match. Entries
    // that open no dialog leave the queued reply unused.
    dialogs.enqueue(entry.startsWith(QStringLiteral("Kvittera")) ? DialogAnswerer::Reply::text(comment)
                                                                 : dndReply(length, reason));
    w.act(key);

    QCOMPARE(user.menus, 1);
    // Joining both lists checks two things at once: the expected dialog opened with the right
    // target in it, and none of the other class did.
    QCOMPARE(prompts(dialogs) + dndTitles(dialogs), dialog.isEmpty() ? QStringList() : QStringList{dialog});
    QVERIFY2(dialogs.problems().isEmpty(), qPrintable(dialogs.problems().join('\n')));
    // Read without waiting, because the request is made and answered before act() returns.
    const QList<RecordedRequest> sent = w.actionRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].method, QByteArray("POST"));
    QCOMPARE(sent[0].path, path);
    QVERIFY(sent[0].query.isEmpty());
    QCOMPARE(sent[0].body, body);
    // An expected empty value means that the request has no such header.
    QCOMPARE(sent[0].header("Content-Type"), contentType);
    QCOMPARE(sent[0].header("Authorization"), QByteArray("Bearer test-token"));
    QVERIFY(boxes(dialogs).isEmpty());
    QCOMPARE(w.message(), QStringLiteral("%1 utförd").arg(label));
    // The poller was asked for a cycle at once.
    QTRY_VERIFY_WITH_TIMEOUT(w.statusRequests() > polled, WellWithinOneIntervalMs);
}

// The rows cover each way a user can back out: the comment prompt, the do-not-disturb dialog for
// each kind of target, and the menu itself.
void TestItemActions::cancelledDialogSendsNothing_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("entry");
    QTest::newRow("comment prompt cancelled") << "p:11:110"
                                              << "Kvittera…";
    QTest::newRow("port do-not-disturb cancelled") << "sp:8"
                                                   << "Stör ej…";
    QTest::newRow("check do-not-disturb cancelled") << "p:10:100"
                                                    << "Stör ej…";
    QTest::newRow("host do-not-disturb cancelled") << "h:10"
                                                   << "Stör ej hela enheten…";
    QTest::newRow("menu closed without a choice") << "p:11:110"
                                                  << "";
}

void TestItemActions::cancelledDialogSendsNothing()
{
    QFETCH(QString, key);
    QFETCH(QString, entry);
    Window w(QStringLiteral("admin"));
    QVERIFY(w.ready());
    MenuUser user(entry);
    DialogAnswerer dialogs;
    // Filled in first, then cancelled.
    DialogAnswerer::Reply cancel = entry.startsWith(QStringLiteral("Kvittera"))
                                       ? DialogAnswerer::Reply::text(QStringLiteral("skickas inte"))
                                       : dndReply(2, QStringLiteral("skickas inte"));
    // The reply still carries its texts, so the fields hold input that must be dropped on cancel.
    cancel.accept = false;
    dialogs.enqueue(cancel);
    w.act(key);
    QCOMPARE(user.menus, 1);
    // With an empty entry the menu closes without a choice, so no dialog may follow.
    QCOMPARE(dialogs.seen().size(), entry.isEmpty() ? 0 : 1);
    QVERIFY(dialogs.problems().isEmpty());
    // The request would have been made inside the call.
    QVERIFY(w.actionRequests().isEmpty());
    QVERIFY(w.message().isEmpty());
}

void TestItemActions::nameless_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("check") << Kind::Check;
    QTest::newRow("port") << Kind::Port;
}

// With an empty name the dialogs show "?" in its place. All three ids are set so that either kind
// passes the id check and gets as far as its dialog.
void TestItemActions::nameless()
{
    QFETCH(Kind, kind);
    Window w(QStringLiteral("operator"));
    DialogAnswerer dialogs;
    // One rejection for each of the two dialogs; both are turned down, so nothing is sent.
    dialogs.enqueue(DialogAnswerer::Reply::rejected());
    dialogs.enqueue(DialogAnswerer::Reply::rejected());
    TargetRecord target{kind, ""};
    target.hostId = 3;
    target.pluginId = 4;
    target.portId = 5;
    w.window->acknowledge(target);
    w.window->dnd(target);
    QCOMPARE(prompts(dialogs), QStringList{QStringLiteral("Kvittera ?.\nKommentar (valfri):")});
    QCOMPARE(dndTitles(dialogs), QStringList{QStringLiteral("Stör ej – ?")});
    QVERIFY(w.actionRequests().isEmpty());
}

// The text after the label comes from the best source there is: the server's error text, else the
// HTTP status when the answer has none, else a fixed text for an answer that isn't JSON. A
// transfer that breaks off adds the network's own wording, so that row compares only the start.
void TestItemActions::failureShowsWarning_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("text"); // a trailing "…" compares only what comes before it

    QTest::newRow("recheck, server error")
        << "p:10:100"
        << "Kör recheck" << ScriptedReply::json(500, QByteArray(R"({"error":"Databasen svarar inte"})"))
        << "Recheck misslyckades: Databasen svarar inte";
    QTest::newRow("acknowledge, login refused")
        << "p:11:110"
        << "Kvittera…" << ScriptedReply::json(401, QByteArray(R"({"error":"Ogiltig token"})"))
        << "Kvittensen misslyckades: Ogiltig token";
    QTest::newRow("acknowledge, no right")
        << "sp:8"
        << "Kvittera…" << ScriptedReply::json(403, QByteArray("{}")) << "Kvittensen misslyckades: HTTP 403";
    QTest::newRow("do-not-disturb, no answer")
        << "h:12"
        << "Stör ej hela enheten…" << cutOff() << "Stör ej misslyckades: Kan inte nå servern: …";
    QTest::newRow("un-acknowledge, answer not JSON")
        << "sp:7"
        << "Avkvittera" << ScriptedReply::raw(200, "text/html", "<html>")
        << "Avkvitteringen misslyckades: Ogiltigt svar från servern";
}

void TestItemActions::failureShowsWarning()
{
    QFETCH(QString, key);
    QFETCH(QString, entry);
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, text);
    // Stored first so that the check near the end can tell whether the 401 row made the action
    // remove it.
    settings::saveToken(QStringLiteral("test-token"));
    Window w(QStringLiteral("operator"), reply);
    QVERIFY(w.ready());
    MenuUser user(entry);
    DialogAnswerer dialogs;
    // The comment prompt or dialog is accepted as it comes, and so is the warning.
    w.act(key);
    // Taken after the failed action: a cycle it had asked for would reach the server during the
    // wait below and raise the count.
    const int polled = w.statusRequests();

    QCOMPARE(w.actionRequests().size(), 1);
    QCOMPARE(boxes(dialogs).size(), 1);
    // The last dialog seen is the warning; the prompt of the same action, if it has one, came
    // before it.
    const DialogAnswerer::Seen box = dialogs.seen().last();
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Tevra"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The server's text is shown as it came, never read as markup.
    QCOMPARE(box.format, Qt::PlainText);
    // chopped(1) takes off the ellipsis, which marks an open end and isn't part of the message.
    if (text.endsWith(QStringLiteral("…")))
        QVERIFY2(box.text.startsWith(text.chopped(1)), qPrintable(box.text));
    else
        QCOMPARE(box.text, text);
    QVERIFY(w.message().isEmpty());
    // A refused login is the poller's to handle; the action leaves the token alone.
    QCOMPARE(settings::loadToken(), QStringLiteral("test-token"));
    // Nothing asked for a cycle: with a 15 s interval none comes meanwhile.
    QTest::qWait(1500);
    QCOMPARE(w.statusRequests(), polled);
}

// The clock starts after the call returns, when the message is already up, hence the margin below
// 5 s. The wait of 9 s is longer than the upper bound of 7 s, so a message that stays slightly too
// long fails on the bound, with the measured time in the output.
void TestItemActions::doneMessageShownForFiveSeconds()
{
    Window w(QStringLiteral("operator"));
    QVERIFY(w.ready());
    w.window->recheckHost(TargetRecord::host(11, ""));
    QElapsedTimer shown;
    shown.start();
    QCOMPARE(w.message(), QStringLiteral("Recheck utförd"));
    QTRY_VERIFY_WITH_TIMEOUT(w.message().isEmpty(), 9000);
    QVERIFY2(shown.elapsed() > 4500 && shown.elapsed() < 7000, qPrintable(QString::number(shown.elapsed())));
}

// Each action that sends a request has a row, and two rows fail, because the busy state must end
// after an error too.
void TestItemActions::busyWhileSent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("label");

    QTest::newRow("acknowledge") << "p:11:110"
                                 << "Kvittera…" << 200 << "Kvittensen";
    QTest::newRow("un-acknowledge") << "p:10:100"
                                    << "Avkvittera" << 200 << "Avkvitteringen";
    QTest::newRow("do-not-disturb") << "h:12"
                                    << "Stör ej hela enheten…" << 200 << "Stör ej";
    QTest::newRow("recheck a check") << "p:10:100"
                                     << "Kör recheck" << 200 << "Recheck";
    QTest::newRow("recheck a host") << "h:12"
                                    << "Kör recheck (alla checkar)" << 200 << "Recheck";
    QTest::newRow("acknowledge fails") << "p:11:110"
                                       << "Kvittera…" << 500 << "Kvittensen";
    QTest::newRow("recheck fails") << "p:10:100"
                                   << "Kör recheck" << 500 << "Recheck";
}

void TestItemActions::busyWhileSent()
{
    QFETCH(QString, key);
    QFETCH(QString, entry);
    QFETCH(int, status);
    QFETCH(QString, label);
    // The same body goes out with status 200 as with 500, so the rows with 200 also show that the
    // HTTP status decides success, not an error field in the answer.
    ScriptedReply held = ScriptedReply::json(status, QByteArray(R"({"error":"Databasen svarar inte"})"));
    // Holds only the action's answer back; polls are answered as usual. The delay gives the watch
    // time to look while the request is still out.
    held.delayMs = 300;
    Window w(QStringLiteral("operator"), held);
    QVERIFY(w.ready());
    MenuUser user(entry);
    DialogAnswerer dialogs;
    dialogs.enqueue(entry.startsWith(QStringLiteral("Kvittera")) ? DialogAnswerer::Reply::text(QString())
                                                                 : dndReply(0, QString()));
    // Must exist before act(), which doesn't return until the request is finished.
    testsupport::BusyWatch watch([&w] { return w.message(); });
    w.act(key);

    QCOMPARE(w.actionRequests().size(), 1);
    // Exactly one text may appear while busy, so neither an older message nor the final one
    // overlaps with the sending.
    QCOMPARE(watch.textsWhileBusy(), QStringList{label + QStringLiteral(" skickas…")});
    QVERIFY(!testsupport::BusyWatch::cursorOverridden());
    // After a failure the sending text is taken down and nothing replaces it, since the warning
    // box has told the user.
    QCOMPARE(w.message(), status == 200 ? label + QStringLiteral(" utförd") : QString());
    QCOMPARE(boxes(dialogs).size(), status == 200 ? 0 : 1);
}

void TestItemActions::recordOutlivesRebuild()
{
    Window w(QStringLiteral("operator"));
    QVERIFY(w.ready());
    QJsonObject withoutDb = readJson(QStringLiteral("tree_small.json"));
    QJsonArray hosts;
    // Only the host is taken out; its check stays in the plugin list but has no host row to stand
    // under, so its row disappears too.
    for (const QJsonValue &host : withoutDb.value("hosts").toArray()) {
        if (host.toObject().value("id").toInt() != 11)
            hosts.append(host);
    }
    withoutDb.insert("hosts", hosts);
    // A tree without the row comes while the menu is open; it is shown once the menu closes. The server
    // no longer has the row either, so the tree the action's refresh brings, which may come first and
    // take the place of the one that waited, lacks it too.
    MenuUser user(QStringLiteral("Kör recheck"), [&] {
        w.http.setHandler([withoutDb](const RecordedRequest &request) {
            if (request.path == QLatin1String("/api/tree/status"))
                return ScriptedReply::json(200, withoutDb);
            return ScriptedReply::json(200, QByteArray("{}"));
        });
        // Hands the tree to the window directly, as waiting for a poll would leave the moment of
        // arrival to chance.
        w.window->onTree(withoutDb);
    });
    w.act(QStringLiteral("p:11:110"));
    // Proves that the new tree was really shown; otherwise the path below would say nothing about
    // a vanished row.
    QTRY_VERIFY(!indexOf(w.tree(), QStringLiteral("p:11:110")).isValid());
    const QList<RecordedRequest> sent = w.actionRequests();
    QCOMPARE(sent.size(), 1);
    // The ids are still those of the row that was clicked, although that row is gone from the
    // tree.
    QCOMPARE(sent[0].path, QStringLiteral("/api/hosts/11/plugins/110/recheck"));
}

// The new names are chosen to expose shortcuts. "db7" is as long as "db1", so a comparison of
// lengths would miss it. "db1  (x)" contains the two blanks and bracket that join name and address
// in a label, so cutting the label at them would give the wrong name.
void TestItemActions::actionsFollowRenamedRow_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("idField"); // the field and value of the row's element
    QTest::addColumn<int>("id");
    QTest::addColumn<QJsonObject>("fields"); // the row's element in the next tree takes these
    QTest::addColumn<QString>("label");      // the row's text once that tree is shown
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    const QString dndHost = QStringLiteral("Stör ej hela enheten…");
    const QByteArray hostDnd = "scope=host&host_id=11&minutes=60";
    QTest::newRow("a host renamed to a name as long")
        << "h:11"
        << "hosts"
        << "id" << 11 << QJsonObject{{"name", "db7"}} << "db7  (10.0.0.2)" << dndHost << "Stör ej – db7"
        << "/api/dnd" << hostDnd;
    QTest::newRow("a host's address changes, its name kept")
        << "h:11"
        << "hosts"
        << "id" << 11 << QJsonObject{{"address", "10.0.0.22"}} << "db1  (10.0.0.22)" << dndHost
        << "Stör ej – db1"
        << "/api/dnd" << hostDnd;
    QTest::newRow("a host renamed to a name that looks like a label")
        << "h:11"
        << "hosts"
        << "id" << 11 << QJsonObject{{"name", "db1  (x)"}} << "db1  (x)  (10.0.0.2)" << dndHost
        << "Stör ej – db1  (x)"
        << "/api/dnd" << hostDnd;
    QTest::newRow("a check renamed to a name as long")
        << "p:11:110"
        << "plugins"
        << "plugin_id" << 110 << QJsonObject{{"name", "Postgr3s"}} << "Postgr3s"
        << "Kvittera…"
        << "Kvittera Postgr3s.\nKommentar (valfri):"
        << "/api/hosts/11/plugins/110/acknowledge" << QByteArray("{}");
    QTest::newRow("a port given a name") << "sp:8"
                                         << "ports"
                                         << "port_id" << 8 << QJsonObject{{"name", "ge-0/0/2"}} << "ge-0/0/2"
                                         << "Kvittera…"
                                         << "Kvittera ge-0/0/2.\nKommentar (valfri):"
                                         << "/api/switch-ports/8/acknowledge" << QByteArray("{}");
}

// A row renamed by a refresh, the row itself staying, is acted on under its new name and its own ids.
void TestItemActions::actionsFollowRenamedRow()
{
    QFETCH(QString, key);
    QFETCH(QString, list);
    QFETCH(QString, idField);
    QFETCH(int, id);
    QFETCH(QJsonObject, fields);
    QFETCH(QString, label);
    QFETCH(QString, entry);
    QFETCH(QString, dialog);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    const ScriptedReply done = ScriptedReply::json(200, QByteArray(R"({"ok":true})"));
    Window w(QStringLiteral("operator"), done);
    QVERIFY(w.ready());
    // A persistent index follows its row through changes and turns invalid if the row is removed,
    // so it can later tell an updated row from a replaced one.
    const QPersistentModelIndex shown = indexOf(w.tree(), key);
    QVERIFY(shown.isValid());
    // The old text must differ from the new one, or the wait below would succeed before the
    // refresh has come.
    QVERIFY(shown.data().toString() != label);

    QJsonObject renamed = readJson(QStringLiteral("tree_small.json"));
    QJsonArray elements = renamed.value(list).toArray();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // JSON values are copies, so the changed element has to be written back into the array,
        // and the array into the document. insert() overwrites a field that exists and adds one
        // that doesn't, as with the port that had no name.
        QJsonObject element = elements[i].toObject();
        if (element.value(idField).toInt() == id)
            for (auto field = fields.constBegin(); field != fields.constEnd(); ++field)
                element.insert(field.key(), field.value());
        elements[i] = element;
    }
    renamed.insert(list, elements);
    // Has to come before the click, or the refresh could still fetch the old tree.
    w.serve(renamed, done);
    QTest::mouseClick(w.window->findChild<QPushButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
    QTRY_COMPARE(shown.data().toString(), label);
    // Changed in place: the row the view showed is the one acted on.
    QCOMPARE(indexOf(w.tree(), key), QModelIndex(shown));

    MenuUser user(entry);
    DialogAnswerer dialogs;
    dialogs.enqueue(entry.startsWith(QStringLiteral("Kvittera")) ? DialogAnswerer::Reply::text(QString())
                                                                 : dndReply(0, QString()));
    w.act(key);
    QCOMPARE(user.menus, 1);
    QCOMPARE(prompts(dialogs) + dndTitles(dialogs), QStringList{dialog});
    QVERIFY2(dialogs.problems().isEmpty(), qPrintable(dialogs.problems().join('\n')));
    const QList<RecordedRequest> sent = w.actionRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].path, path);
    QCOMPARE(sent[0].body, body);
}

// The three outcomes for a host of the actions: a request that succeeds asks for a refresh and
// leaves a message, one that fails does neither, and a chart sends nothing but is announced by a
// signal.
void TestItemActions::hostedWithoutWindow_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("status"); // of the server's answer to the action
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<bool>("chart");
    QTest::addColumn<QString>("message");
    QTest::newRow("recheck taken") << "Kör recheck" << 200 << 1 << 1 << false << "Recheck utförd";
    QTest::newRow("recheck failed") << "Kör recheck" << 500 << 1 << 0 << false << "";
    QTest::newRow("chart") << "Graf…" << 200 << 0 << 0 << true << "";
}

void TestItemActions::hostedWithoutWindow()
{
    QFETCH(QString, entry);
    QFETCH(int, status);
    QFETCH(int, requests);
    QFETCH(int, refreshes);
    QFETCH(bool, chart);
    QFETCH(QString, message);
    // No main window: a plain widget with a status bar of its own hosts the actions.
    ScriptedServer http;
    // No main window means no polls, so each request counted below comes from an action.
    http.setHandler([status](const RecordedRequest &) { return ScriptedReply::json(status, "{}"); });
    ApiClient api(http.baseUrl(), QStringLiteral("test-token"));
    QWidget host;
    auto *bar = new QStatusBar(&host);
    // Owned by the widget. The client is declared before the widget and so is destroyed after it,
    // which keeps the pointer given here valid to the end.
    auto *actions = new ItemActions(&api, true, &host, bar);
    host.show();
    QSignalSpy refreshWanted(actions, &ItemActions::refreshWanted);
    QSignalSpy chartWanted(actions, &ItemActions::chartWanted);
    const TargetRecord target = TargetRecord::check(10, 100, QStringLiteral("Disk"));

    QMenu menu(&host);
    actions->fillMenu(&menu, target, QStringLiteral("critical"));
    QVERIFY(!menu.isEmpty());
    MenuUser user(entry);
    DialogAnswerer dialogs;
    // Blocks until the menu user has clicked. The chosen action runs before exec() returns, with
    // its request, signal and any warning.
    menu.exec(host.mapToGlobal(QPoint(10, 10)));

    QCOMPARE(user.menus, 1);
    QCOMPARE(http.requests().size(), requests);
    QCOMPARE(refreshWanted.size(), refreshes);
    QCOMPARE(chartWanted.size(), chart ? 1 : 0);
    if (chart)
        QCOMPARE(chartWanted.first().first().value<TargetRecord>(), target);
    QCOMPARE(bar->currentMessage(), message);
    QCOMPARE(boxes(dialogs).size(), status == 200 ? 0 : 1);
}

// The window has no role on purpose: opening rows and charts needs no right to act.
void TestItemActions::returnTogglesHostAndOpensChart()
{
    Window w(QStringLiteral(""));
    QVERIFY(w.ready());
    QTreeView *tree = w.tree();
    const QJsonObject document = readJson(QStringLiteral("tree_small.json"));
    // Key presses reach the view as they would for a user only when its window is active and it
    // has the focus.
    w.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    tree->setFocus();
    // The host sits in this group, which must be open for the row to be shown.
    tree->expand(indexOf(tree, QStringLiteral("g:1")));
    // A current row in another column toggles the row all the same.
    tree->setCurrentIndex(indexOf(tree, QStringLiteral("h:12")).siblingAtColumn(2));

    QTest::keyClick(tree, Qt::Key_Return);
    QVERIFY(tree->isExpanded(indexOf(tree, QStringLiteral("h:12"))));
    // The tree memory recorded it: a rebuild opens it again.
    QVERIFY(testsupport::showTree(*w.window, document));
    QVERIFY(tree->isExpanded(indexOf(tree, QStringLiteral("h:12"))));
    QCOMPARE(keyOf(tree->currentIndex()), QStringLiteral("h:12"));

    // The Enter key of the number pad is a key code of its own and must act like Return. Closing
    // the row has to survive a rebuild just as opening it did.
    QTest::keyClick(tree, Qt::Key_Enter);
    QVERIFY(!tree->isExpanded(indexOf(tree, QStringLiteral("h:12"))));
    QVERIFY(testsupport::showTree(*w.window, document));
    QVERIFY(!tree->isExpanded(indexOf(tree, QStringLiteral("h:12"))));
    QVERIFY(charts(*w.window).isEmpty());

    // On a check or a port it opens a chart, one more each time, none modal.
    tree->setCurrentIndex(indexOf(tree, QStringLiteral("sp:8")));
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(charts(*w.window).size(), 1);
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(charts(*w.window).size(), 2);
    for (ChartDialog *chart : charts(*w.window)) {
        QVERIFY(chart->isVisible());
        QVERIFY(!chart->isModal());
        QVERIFY(chart->testAttribute(Qt::WA_DeleteOnClose));
    }
    QVERIFY(!tree->isExpanded(indexOf(tree, QStringLiteral("sp:8"))));
    charts(*w.window).first()->close();
    // Deletion on close is deferred to the event loop, so the closed chart is still counted for a
    // moment.
    QTRY_COMPARE(charts(*w.window).size(), 1);
}

void TestItemActions::doubleClick()
{
    Window w(QStringLiteral("operator"));
    QVERIFY(w.ready());
    QTreeView *tree = w.tree();
    const QPoint host = pointOn(tree, QStringLiteral("h:11"));
    doubleClickAt(tree, host);
    // The view's own double click opens a row with rows; no chart for a host.
    QVERIFY(tree->isExpanded(indexOf(tree, QStringLiteral("h:11"))));
    QVERIFY(charts(*w.window).isEmpty());

    // The host is open by now. A check has no rows below it, so here the double click opens the
    // chart.
    doubleClickAt(tree, pointOn(tree, QStringLiteral("p:11:110")));
    QCOMPARE(charts(*w.window).size(), 1);
    QVERIFY(charts(*w.window).first()->isVisible());
}

// Starts the server process and reads its address; false on any failure, which initTestCase()
// turns into a failed suite.
bool TestItemActions::startStandIn()
{
    if (!tokens.isValid())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Appended to the value already set, so options given from outside stay in force.
    env.insert(QStringLiteral("TSAN_OPTIONS"), env.value(QStringLiteral("TSAN_OPTIONS")) +
                                                   QStringLiteral(" ignore_noninstrumented_modules=1"));
    standIn.setProcessEnvironment(env);
    // Runs in the child between fork and exec. The kernel then kills the server when its parent
    // dies, so a test run that crashes before cleanupTestCase() leaves no server behind. prctl()
    // is specific to Linux.
    standIn.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    standIn.start(QStringLiteral(TEVRA_DEMO_SERVER_BIN),
                  {"--port", "0", "--control", "--seed", "5", "--tick", "3600", "--scenario",
                   QStringLiteral(TEVRA_TEST_DATA_DIR "/demoserver.json"), "--issue-token",
                   "operator:" + tokens.filePath("operator"), "--issue-token",
                   "viewer:" + tokens.filePath("viewer")});
    if (!standIn.waitForStarted(10000))
        return false;
    // Data can arrive in pieces, so a read that is ready need not hold a full line yet. The limit
    // of 10 s applies to each piece, and the end of the process ends the wait as well.
    while (!standIn.canReadLine()) {
        if (!standIn.waitForReadyRead(10000))
            return false;
    }
    // The port isn't known beforehand; the first line of output carries the full address, port
    // included.
    standInUrl = QString::fromUtf8(standIn.readLine()).trimmed();
    return standInUrl.startsWith(QLatin1String("http://127.0.0.1:"));
}

namespace {

// A file that can't be opened gives an empty token, so the trouble shows later as a login without
// rights. Trimming removes a line break at the end.
QString tokenIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// A signed-in window as start-up builds it: the session answer gives user and version.
struct SignedIn
{
    // The client is built first and asks for the session at once, because the window takes its
    // user and version from the answer. A refused login gives no user object, hence a user without
    // roles.
    SignedIn(const QString &baseUrl, const QString &token) : api(baseUrl, token)
    {
        const QJsonObject session = api.me();
        window = std::make_unique<MainWindow>(&api, session.value("user").toObject(),
                                              session.value("server_version").toString());
        window->show();
    }

    // While the row isn't there yet the index is invalid, and the two functions below then give an
    // empty text. That lets the tests call them in a wait loop from the start.
    QModelIndex row(const QString &key) const { return indexOf(treeOf(*window), key); }
    QString flags(const QString &key) const { return row(key).siblingAtColumn(4).data().toString(); }
    QString status(const QString &key) const { return row(key).data(treemodel::StatusRole).toString(); }
    TevraTray *tray() const { return window->findChild<TevraTray *>(); }

    // Declared before the window, so it is destroyed after it and the window's pointer stays
    // valid.
    ApiClient api;
    std::unique_ptr<MainWindow> window;
};

} // namespace

// Follows one alarm through the whole chain: forced on the server, seen in tree and tray,
// acknowledged through the menu, and then seen by a second user who lacks the right to act. The
// steps build on each other and on the state the server keeps between them.
void TestItemActions::acknowledgeAgainstStandInServer()
{
    // disk on web01 takes one attempt, so a failure is a hard alarm at once.
    const QString disk = QStringLiteral("p:1:2");
    ApiClient control(standInUrl, QString());
    // Comes before any window is opened, so that the alarm is already there in the first tree.
    control.request("POST", QStringLiteral("/_control/force"),
                    R"({"host_id":1,"plugin_id":2,"result":"critical"})", "application/json", {}, false);

    SignedIn operatorView(standInUrl, tokenIn(tokens.filePath("operator")));
    QTRY_COMPARE_WITH_TIMEOUT(operatorView.status(disk), QStringLiteral("critical"), 10000);
    QTRY_VERIFY(operatorView.tray()->isBlinking());
    QVERIFY(operatorView.tray()->toolTip().startsWith(QStringLiteral("Tevra – CRITICAL:")));
    // No flag may be on the row yet, or the one awaited below would prove nothing.
    QVERIFY(operatorView.flags(disk).isEmpty());

    {
        // The block ends this menu user before the next is made. Two alive at once would both
        // react to the same menu.
        MenuUser user(QStringLiteral("Kvittera…"));
        DialogAnswerer dialogs;
        dialogs.enqueue(DialogAnswerer::Reply::text(QStringLiteral("Olle tittar på disken")));
        QTreeView *tree = treeOf(*operatorView.window);
        rightClick(tree, pointOn(tree, disk));
        QCOMPARE(user.entries,
                 QStringList({"Kvittera…", "Avkvittera", "Stör ej…", "Kör recheck", Separator, "Graf…"}));
        QCOMPARE(prompts(dialogs), QStringList{"Kvittera disk.\nKommentar (valfri):"});
        QVERIFY(boxes(dialogs).isEmpty());
    }
    QCOMPARE(operatorView.window->statusBar()->currentMessage(), QStringLiteral("Kvittensen utförd"));

    // Within one poll: the flag on the row, and the tray no longer counts the alarm.
    QTRY_COMPARE_WITH_TIMEOUT(operatorView.flags(disk), QStringLiteral("✓ Sett av Olle Operatör"),
                              WellWithinOneIntervalMs);
    QTRY_VERIFY_WITH_TIMEOUT(!operatorView.tray()->isBlinking(), WellWithinOneIntervalMs);
    QVERIFY(operatorView.tray()->toolTip().startsWith(QStringLiteral("Tevra – OK: 1 kritiska")));
    // An acknowledgement quiets the tray but doesn't change the status: the row stays critical,
    // and the tooltip says OK while still counting one critical check.
    QCOMPARE(operatorView.status(disk), QStringLiteral("critical"));

    // A do-not-disturb period on a port shows on its row the same way.
    {
        MenuUser user(QStringLiteral("Stör ej…"));
        DialogAnswerer dialogs;
        dialogs.enqueue(dndReply(0, QStringLiteral("Byte av kabel")));
        QTreeView *tree = treeOf(*operatorView.window);
        rightClick(tree, pointOn(tree, QStringLiteral("sp:11")));
        QCOMPARE(dndTitles(dialogs), QStringList{"Stör ej – Gi1/0/1"});
        QVERIFY(dialogs.problems().isEmpty());
        QVERIFY(boxes(dialogs).isEmpty());
    }
    // The earlier message has to give way to this one, as both actions may fall within the time
    // the first is shown.
    QCOMPARE(operatorView.window->statusBar()->currentMessage(), QStringLiteral("Stör ej utförd"));
    QTRY_COMPARE_WITH_TIMEOUT(operatorView.flags(QStringLiteral("sp:11")),
                              QStringLiteral("🔕 Stör ej · 🔕 Byte av kabel"), WellWithinOneIntervalMs);

    // A viewer of the same server sees the acknowledgement and may only look.
    SignedIn viewerView(standInUrl, tokenIn(tokens.filePath("viewer")));
    QTRY_COMPARE_WITH_TIMEOUT(viewerView.flags(disk), QStringLiteral("✓ Sett av Olle Operatör"), 10000);
    QVERIFY(!viewerView.tray()->isBlinking());
    // Without an entry this user reads each menu and closes it again.
    MenuUser looker;
    DialogAnswerer dialogs;
    QTreeView *viewerTree = treeOf(*viewerView.window);
    rightClick(viewerTree, pointOn(viewerTree, disk));
    QCOMPARE(looker.menus, 1);
    QCOMPARE(looker.entries, QStringList{"Graf…"});
    rightClick(viewerTree, pointOn(viewerTree, QStringLiteral("h:1")));
    // Still 1: a viewer has no entries on a host, so the second right click opened no menu.
    QCOMPARE(looker.menus, 1);

    // The server refuses the viewer's action, which the warning shows.
    viewerView.window->unacknowledge(viewerView.row(disk).data(treemodel::TargetRole).value<TargetRecord>());
    // The action was called on the window directly because a viewer's menu doesn't offer it. The
    // client lets it through as the ids are valid, so the refusal and its wording come from the
    // server.
    QCOMPARE(boxes(dialogs),
             QStringList{QStringLiteral("Avkvitteringen misslyckades: Behörighet saknas: åtgärden "
                                        "kräver rollen admin eller operator")});
    QVERIFY(viewerView.window->statusBar()->currentMessage().isEmpty());
}

TEVRA_TEST_MAIN(TestItemActions)
#include "tst_itemactions.moc"
