/*
 * Checks the way an alarm takes from a status document to a bubble on the session bus, and the way
 * a click on that bubble takes back into the window. A scripted HTTP server feeds the window's
 * poller, the window's tray hands new alarms to its notifier, and a notification server owned by
 * the test records each Notify call. Tests compare those calls, then let the server close bubbles,
 * invoke actions, hold answers or leave the bus. The server must be on the bus before a window is
 * built, and a first document without alarms must be read before one whose alarms should count as
 * new.
 */
#include "notificationserver.h"

#include "desktopnotifier.h"
#include "dialoganswerer.h"
#include "icons.h"
#include "mainwindow.h"
#include "poller.h"
#include "settings.h"
#include "tray.h"
#include "treemodel.h"
#include "treepane.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <memory>

namespace {

using testsupport::NotificationServer;
using testsupport::NotifyCall;

// The recording server and the second client of the sender test both connect through this address,
// so they meet on one bus.
QString busAddress()
{
    return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
}

// An alarm of a check carries a null port_id. The host's name is derived from its id, so host 12
// is "h12", which is how the expected lines of a bubble begin.
QJsonObject check(int host, int plugin, const QString &status, const QString &name)
{
    return {{"host_id", host},
            {"plugin_id", plugin},
            {"port_id", QJsonValue::Null},
            {"host_name", QStringLiteral("h%1").arg(host)},
            {"plugin_name", name},
            {"status", status}};
}

// An alarm of a port has a null plugin_id and no plugin_name at all. That is why the bubble is
// expected to show "h3 / ?: UNKNOWN" and the prompt to say "port 8".
QJsonObject port(int host, int portId, const QString &status)
{
    return {{"host_id", host},
            {"plugin_id", QJsonValue::Null},
            {"port_id", portId},
            {"host_name", QStringLiteral("h%1").arg(host)},
            {"status", status}};
}

QJsonObject statusOf(const QJsonArray &problems)
{
    return {{"problems", problems}};
}

// An empty role gives an empty list, not a list holding an empty string; the viewer's row in
// actionsOffered_data relies on this for a user without roles.
QJsonObject roles(const QString &role)
{
    return role.isEmpty() ? QJsonObject{{"roles", QJsonArray{}}} : QJsonObject{{"roles", QJsonArray{role}}};
}

// Sixty hosts with two checks each under "Nät", then the group "Öland" with the group "Kyl" inside and in
// it the host kyl-1 with the check Temperatur (900/9001) and a port without a name (901/77): the alarms'
// rows lie far below the first screen, under collapsed groups.
QJsonObject largeTree()
{
    QJsonArray groups{QJsonObject{{"id", 1}, {"name", "Nät"}, {"status", "ok"}},
                      QJsonObject{{"id", 2}, {"name", "Öland"}, {"status", "critical"}},
                      QJsonObject{{"id", 3}, {"name", "Kyl"}, {"parent_id", 2}, {"status", "critical"}}};
    QJsonArray hosts;
    QJsonArray plugins;
    for (int host = 1; host <= 60; ++host) {
        // Names are padded to three digits, so hosts 1 to 60 become host-001 to host-060. The
        // search "host-0" therefore matches each of them and not kyl-1, which the test of a hiding
        // search needs.
        hosts.append(QJsonObject{{"id", host},
                                 {"name", QStringLiteral("host-%1").arg(host, 3, 10, QLatin1Char('0'))},
                                 {"group_id", 1},
                                 {"status", "ok"}});
        // Ids stay unique because the last digit is the check's number: host 12 gets 121 and 122.
        // The highest is 602, well below Temperatur's 9001.
        for (int plugin = 1; plugin <= 2; ++plugin)
            plugins.append(QJsonObject{
                {"host_id", host}, {"plugin_id", host * 10 + plugin}, {"name", "Ping"}, {"status", "ok"}});
    }
    hosts.append(QJsonObject{{"id", 900}, {"name", "kyl-1"}, {"group_id", 3}, {"status", "critical"}});
    plugins.append(
        QJsonObject{{"host_id", 900}, {"plugin_id", 9001}, {"name", "Temperatur"}, {"status", "critical"}});
    QJsonArray ports{QJsonObject{{"host_id", 900}, {"port_id", 77}, {"status", "warning"}}};
    return {{"groups", groups}, {"hosts", hosts}, {"plugins", plugins}, {"ports", ports}};
}

// The key is read from column 0, so an index of any column of the row will do. An invalid index
// gives an empty string, which differs from every key the tests look for.
QString keyOf(const QModelIndex &index)
{
    return index.siblingAtColumn(0).data(treemodel::KeyRole).toString();
}

// The window of a signed-in user on a scripted server, with the tray on the suite's own bus. Documents
// reach it only through its poller.
struct Window : testsupport::WindowFixture
{
    explicit Window(const QJsonObject &user = roles(QStringLiteral("operator"))) : WindowFixture(user)
    {
        // Counted on this thread, after the window's own handling of the same signal.
        QObject::connect(poller(), &PollerThread::statusReady, window.get(), [this] { ++statusesRead; });
        // The window is the context object, so the counting runs in its thread and stops when it
        // is destroyed.
        QObject::connect(poller(), &PollerThread::treeRead, window.get(), [this] { ++treesRead; });
    }

    // Serves the documents, asks the poller for them and waits until the window has read both: a cycle
    // under way may still bring the documents served before, and the window reads every answer in turn.
    void feed(const QJsonObject &status, const QJsonObject &tree = {})
    {
        // Both bodies are turned into bytes here, before the handler exists, because the handler
        // runs on the server's thread and should only copy finished data. A tree left out is
        // served as an empty object.
        const QByteArray statusBody = QJsonDocument(status).toJson(QJsonDocument::Compact);
        const QByteArray treeBody = QJsonDocument(tree).toJson(QJsonDocument::Compact);
        // The count of answers of each kind at which these documents first went out.
        auto firstStatus = std::make_shared<std::atomic<int>>(0);
        // Shared ownership is needed because the handler stays installed after feed returns and
        // may still be answering then; references to locals would dangle.
        auto firstTree = std::make_shared<std::atomic<int>>(0);
        // The handler takes a copy of the shared counters and not the window's pointer, so an
        // answer given late touches nothing that belongs to the window.
        http.setHandler(
            [statusBody, treeBody, served = served, firstStatus, firstTree](const RecordedRequest &request) {
                if (request.path == QLatin1String("/api/status")) {
                    noteFirst(*firstStatus, ++served->statuses);
                    return ScriptedReply::json(200, statusBody);
                }
                if (request.path == QLatin1String("/api/tree/status")) {
                    noteFirst(*firstTree, ++served->trees);
                    return ScriptedReply::json(200, treeBody);
                }
                // Every other request gets a plain success, an acknowledgement included.
                return ScriptedReply::json(200, QByteArray(R"({"ok":true})"));
            });
        // Asked for only after the handler is in place, so that the cycle it starts finds the new
        // documents.
        poller()->refreshNow();
        // Say two status answers went out earlier: the first with the new body is number 3, so
        // firstStatus becomes 3 and the wait ends when the window has read three. Reading a late
        // number 2 does not end it. A timeout returns from feed alone, not from the calling test.
        QTRY_VERIFY(*firstStatus > 0 && statusesRead >= *firstStatus);
        QTRY_VERIFY(*firstTree > 0 && treesRead >= *firstTree);
        // A tree document that has been read may still be on its way into the model; without this
        // wait a test could look at rows that are about to change.
        QTRY_VERIFY(!treemodel::refreshUnderWay(model()));
    }

    // Keeps the first count only. Counts start at 1, so 0 means nothing served yet: 3 replaces 0,
    // and a later 4 finds 3 instead of 0 and changes nothing.
    static void noteFirst(std::atomic<int> &first, int count)
    {
        int none = 0;
        first.compare_exchange_strong(none, count);
    }

    // The view shows a filtering proxy and the rows live in the model behind it. The casts are
    // unchecked, so they must follow if the view's chain of models changes.
    QStandardItemModel *model() const
    {
        return static_cast<QStandardItemModel *>(
            static_cast<QSortFilterProxyModel *>(tree()->model())->sourceModel());
    }
    QTabWidget *tabs() const { return window->findChild<QTabWidget *>(QStringLiteral("tabs")); }
    QCheckBox *problemsSwitch() const
    {
        return window->findChild<QCheckBox *>(QStringLiteral("problemsOnly"));
    }

    // Matching the end of the path catches both forms, /api/hosts/11/plugins/110/acknowledge and
    // /api/switch-ports/8/acknowledge.
    QList<RecordedRequest> acknowledgements() const
    {
        QList<RecordedRequest> found;
        const QList<RecordedRequest> all = http.requests();
        for (const RecordedRequest &request : all) {
            if (request.path.endsWith(QLatin1String("/acknowledge")))
                found.append(request);
        }
        return found;
    }

    // Answers given, counted on the server's thread; every one reaches the window as one document.
    struct Served
    {
        std::atomic<int> statuses{0};
        std::atomic<int> trees{0};
    };
    std::shared_ptr<Served> served = std::make_shared<Served>();
    // Plain integers suffice here and in treesRead, as only the window's thread writes and reads
    // them; the counts of answers served are atomic because the server's thread raises them.
    int statusesRead = 0;
    int treesRead = 0;
};

// The view's row of this key, among the rows the filter keeps.
QModelIndex shownRow(const QTreeView *tree, const QString &key, const QModelIndex &parent = {})
{
    const QAbstractItemModel *rows = tree->model();
    for (int row = 0; row < rows->rowCount(parent); ++row) {
        const QModelIndex index = rows->index(row, 0, parent);
        if (keyOf(index) == key)
            return index;
        const QModelIndex below = shownRow(tree, key, index);
        if (below.isValid())
            return below;
    }
    return {};
}

// The cell must lie wholly inside the viewport; one cut off at the edge does not count. A row
// under a collapsed parent has an empty rectangle and fails as well.
bool inView(const QTreeView *tree, const QModelIndex &index)
{
    return index.isValid() && tree->viewport()->rect().contains(tree->visualRect(index));
}

// Starts at the parent, so whether the row itself is open does not matter. A top-level row passes,
// and so does an invalid index, which is why callers compare the row's key first.
bool ancestorsExpanded(const QTreeView *tree, QModelIndex index)
{
    for (index = index.parent(); index.isValid(); index = index.parent()) {
        if (!tree->isExpanded(index))
            return false;
    }
    return true;
}

// Images of different formats never compare equal, so the expected icon is brought to one fixed
// format before it is held against the picture from the bus.
QImage iconImage(const QString &word)
{
    return icons::tevraIcon(word, 64).pixmap(64).toImage().convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

// Lets the answer mode be a column of a data table. It has to stand at global scope and ahead of
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(testsupport::NotificationServer::Answer)

class TestDesktopNotifier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void announcementReachesServer_data();
    void announcementReachesServer();
    void muteAndCriticalOnlyStillDecide();
    void newBubbleReplacesShownOne();
    void burstWaitsForServerAndSendsLatest();
    void actionsOffered_data();
    void actionsOffered();
    void showActionShowsRow_data();
    void showActionShowsRow();
    void acknowledgeActionSendsRequest_data();
    void acknowledgeActionSendsRequest();
    void actionsOnlyFromShownBubbleAndServer_data();
    void actionsOnlyFromShownBubbleAndServer();
    void serverLeavesAndComesBack();
    void failingServerFallsBackToTray_data();
    void failingServerFallsBackToTray();

private:
    // Until the window's notifier has seen the server on the bus.
    bool announceOnce(Window &w, const QJsonArray &problems, const QJsonObject &tree = {});

    std::unique_ptr<NotificationServer> server;
};

// Runs before each row of a data-driven test too, so recorded calls and the count of capability
// questions start afresh for every row. The previous server is already gone, since cleanup
// destroyed it.
void TestDesktopNotifier::init()
{
    testsupport::resetConfig();
    // Notices announced meanwhile by a window of the previous test must not count here.
    server = std::make_unique<NotificationServer>(busAddress());
    QVERIFY(server->appear());
}

// A test's window is a local of the test function and is destroyed before this runs, so the server
// outlives every window that talks to it.
void TestDesktopNotifier::cleanup()
{
    server.reset();
}

// Reads a first document without alarms, then one with `problems`: new alarms, announced once the window's
// notifier knows the server.
bool TestDesktopNotifier::announceOnce(Window &w, const QJsonArray &problems, const QJsonObject &tree)
{
    w.feed(statusOf({}), tree);
    // The notifier learns of the server by an answer of the bus; until then the tray's bubble would show.
    QElapsedTimer waited;
    waited.start();
    // qWait runs the event loop, without which the answer from the bus could not arrive. After
    // five seconds the loop gives up, and the return value reports the missing server.
    while (!w.tray()->findChild<DesktopNotifier *>()->isAvailable() && waited.elapsed() < 5000)
        QTest::qWait(10);
    w.feed(statusOf(problems), tree);
    // A failed wait inside feed leaves only feed, so the failure is asked for here; the caller's
    // QVERIFY then ends the test.
    return !QTest::currentTestFailed() && w.tray()->findChild<DesktopNotifier *>()->isAvailable();
}

void TestDesktopNotifier::announcementReachesServer_data()
{
    QTest::addColumn<QJsonArray>("problems");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("urgency");
    QTest::addColumn<QString>("iconWord");

    QTest::newRow("one warning: normal urgency")
        << QJsonArray{check(12, 7, "warning", "Disk")} << "Tevra: 1 nya larm"
        << "h12 / Disk: WARNING" << 1 << "warning";
    // One critical alarm decides both urgency and icon for the whole bubble. Lines follow the
    // alarm keys as text, not the order of the document: "3:-:44" sorts before "3:1:-", since a
    // hyphen precedes digits, and "4:2:-" comes last.
    QTest::newRow("a critical among them: critical urgency")
        << QJsonArray{check(3, 1, "warning", "Ping"), port(3, 44, "unknown"), check(4, 2, "critical", "Ssh")}
        << "Tevra: 3 nya larm"
        << "h3 / ?: UNKNOWN\nh3 / Ping: WARNING\nh4 / Ssh: CRITICAL" << 2 << "critical";
    QJsonArray seven;
    // Seven alarms against a limit of five lines: c1 to c5 are written out and the last line
    // counts the remaining 7 - 5 = 2.
    for (int plugin = 1; plugin <= 7; ++plugin)
        seven.append(check(5, plugin, "unknown", QStringLiteral("c%1").arg(plugin)));
    QTest::newRow("seven new: five lines and the rest counted")
        << seven << "Tevra: 7 nya larm"
        << "h5 / c1: UNKNOWN\nh5 / c2: UNKNOWN\nh5 / c3: UNKNOWN\nh5 / c4: UNKNOWN\nh5 / c5: UNKNOWN\n… och "
           "2 till"
        << 1 << "unknown";
    QTest::newRow("names read as markup are escaped")
        << QJsonArray{check(6, 1, "critical", "<b>Disk & co</b>")} << "Tevra: 1 nya larm"
        << "h6 / &lt;b&gt;Disk &amp; co&lt;/b&gt;: CRITICAL" << 2 << "critical";
}

void TestDesktopNotifier::announcementReachesServer()
{
    QFETCH(QJsonArray, problems);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(int, urgency);
    QFETCH(QString, iconWord);

    Window w;
    QVERIFY(announceOnce(w, problems));
    // The call comes over the bus some time after feed has returned, so it has to be waited for.
    QTRY_COMPARE(server->calls.size(), 1);
    const NotifyCall call = server->calls.first();
    QCOMPARE(call.appName, QStringLiteral("Tevra GUI"));
    QCOMPARE(call.summary, summary);
    QCOMPARE(call.body, body);
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.expireTimeout, 10000);
    QCOMPARE(call.urgency(), urgency);
    QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral("tevra-gui"));
    QCOMPARE(call.image(), iconImage(iconWord));
    // The same announcement, delivered once, by the server and not by the tray's own bubble.
    QCOMPARE(w.tray()->latestNotification()->title, summary);
    QVERIFY(!w.tray()->latestTrayMessage());
}

void TestDesktopNotifier::muteAndCriticalOnlyStillDecide()
{
    Window w;
    settings::setNotifyCriticalOnly(true);
    // The only alarm is a warning, so no call may result. The check comes below: had this one been
    // announced, the first recorded call would be about Ping and not Ssh.
    QVERIFY(announceOnce(w, {check(1, 1, "warning", "Ping")}));
    w.feed(statusOf({check(1, 1, "warning", "Ping"), check(1, 2, "critical", "Ssh")}));
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.first().summary, QStringLiteral("Tevra: 1 nya larm"));
    QCOMPARE(server->calls.first().body, QStringLiteral("h1 / Ssh: CRITICAL"));

    settings::setNotifyCriticalOnly(false);
    w.tray()->muteNotifications(TevraTray::MuteChoice::UntilTurnedOn);
    // Http is critical and new, and the critical-only setting is off again, so muting alone can
    // hold it back. The tray must then have no latest notification, although Ssh was announced
    // before.
    w.feed(statusOf({check(1, 3, "critical", "Http")}));
    QVERIFY(!w.tray()->latestNotification());
    // The calls so far have all been answered: one more would be here by now.
    QTest::qWait(200);
    QCOMPARE(server->calls.size(), 1);
}

void TestDesktopNotifier::newBubbleReplacesShownOne()
{
    Window w;
    QVERIFY(announceOnce(w, {check(1, 1, "warning", "Ping")}));
    QTRY_COMPARE(server->calls.size(), 1);
    const uint first = server->calls.at(0).id;
    // Zero in replacesId means that nothing is replaced, so an id of zero would make the
    // comparisons below meaningless.
    QVERIFY(first != 0);
    w.feed(statusOf({check(1, 2, "critical", "Ssh")}));
    QTRY_COMPARE(server->calls.size(), 2);
    QCOMPARE(server->calls.at(1).replacesId, first);

    // A bubble closed by the operator is not replaced: the next one is a new bubble. A close of some other
    // bubble changes nothing.
    server->close(first + 100, 2);
    w.feed(statusOf({check(1, 3, "critical", "Http")}));
    QTRY_COMPARE(server->calls.size(), 3);
    // A bubble that replaces another keeps its id, so the third call names the id of the first one
    // again.
    QCOMPARE(server->calls.at(2).replacesId, first);
    server->close(first, 2);
    // The close travels as a signal. This pause lets the notifier hear of it before the next
    // alarm; otherwise the call could still name the closed bubble.
    QTest::qWait(100);
    w.feed(statusOf({check(1, 4, "warning", "Dns")}));
    QTRY_COMPARE(server->calls.size(), 4);
    QCOMPARE(server->calls.at(3).replacesId, 0u);
}

void TestDesktopNotifier::burstWaitsForServerAndSendsLatest()
{
    // A notifier on its own, without window or poller, so that notices can follow each other with
    // no refresh between them.
    DesktopNotifier notifier(nullptr);
    QTRY_VERIFY(notifier.isAvailable());
    const auto show = [&notifier](int n) {
        DesktopNotice notice;
        notice.title = QStringLiteral("Tevra: %1 nya larm").arg(n);
        notifier.show(notice);
    };
    server->setAnswer(NotificationServer::Answer::OnRelease);
    show(1);
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.at(0).replacesId, 0u);
    // Until the server has said which bubble it showed, a new one could only stack beside it.
    show(2);
    show(3);
    QTest::qWait(200);
    QCOMPARE(server->calls.size(), 1);
    // Set before the release, because the waiting notice goes out as soon as the first answer
    // arrives and its own answer must not be held back too.
    server->setAnswer(NotificationServer::Answer::Normally);
    server->releaseAnswers();
    QTRY_COMPARE(server->calls.size(), 2);
    QCOMPARE(server->calls.at(1).summary, QStringLiteral("Tevra: 3 nya larm"));
    QCOMPARE(server->calls.at(1).replacesId, server->calls.at(0).id);
    // Leaves time for notice 2 to turn up late: it must be dropped for good, not merely sent after
    // notice 3.
    QTest::qWait(200);
    QCOMPARE(server->calls.size(), 2);
    // Capabilities are asked for once per appearance of the server, not once per notice.
    QCOMPARE(server->capabilityQuestions, 1);
}

void TestDesktopNotifier::actionsOffered_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QJsonArray>("problems");
    QTest::addColumn<QStringList>("actions");

    // Actions travel as one flat list in which each key is followed by its label, so "default",
    // "Visa" is a single action and the list of both has four entries.
    const QStringList withActions{"actions", "body", "body-markup"};
    const QStringList both{"default", "Visa", "acknowledge", "Kvittera…"};
    const QStringList showOnly{"default", "Visa"};
    QTest::newRow("operator, one check alarm")
        << "operator" << withActions << QJsonArray{check(11, 110, "critical", "Postgres")} << both;
    QTest::newRow("admin, one port alarm")
        << "admin" << withActions << QJsonArray{port(12, 8, "warning")} << both;
    QTest::newRow("viewer may look, not act")
        << "" << withActions << QJsonArray{check(11, 110, "critical", "Postgres")} << showOnly;
    QTest::newRow("two alarms: nothing to acknowledge at once")
        << "operator" << withActions
        << QJsonArray{check(11, 110, "critical", "Postgres"), port(12, 8, "warning")} << showOnly;
    // A plugin id of 0 counts as missing. No acknowledgement could be addressed with it, so only
    // the showing action is offered.
    QTest::newRow("an alarm without the ids of an acknowledgement")
        << "operator" << withActions << QJsonArray{check(11, 0, "critical", "Postgres")} << showOnly;
    QTest::newRow("server without actions")
        << "operator" << QStringList{"body", "body-markup"}
        << QJsonArray{check(11, 110, "critical", "Postgres")} << QStringList();
}

void TestDesktopNotifier::actionsOffered()
{
    QFETCH(QString, role);
    QFETCH(QStringList, capabilities);
    QFETCH(QJsonArray, problems);
    QFETCH(QStringList, actions);

    // Must come before the window is built, since its notifier asks for the capabilities when it
    // finds the server and does not ask again for each bubble.
    server->setCapabilities(capabilities);
    Window w(roles(role));
    QVERIFY(announceOnce(w, problems));
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.first().actions, actions);
    QCOMPARE(server->calls.first().summary, QStringLiteral("Tevra: %1 nya larm").arg(problems.size()));
}

void TestDesktopNotifier::showActionShowsRow_data()
{
    QTest::addColumn<QJsonArray>("problems");
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("problemsOnly");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("searchAfter");

    // Keys name a check by host and plugin, "p:900:9001", but a port by its own id alone, "sp:77".
    const QJsonArray temperature{check(900, 9001, "critical", "Temperatur")};
    QTest::newRow("a check deep below collapsed groups") << temperature << "" << false << "p:900:9001"
                                                         << "";
    QTest::newRow("a port, problems switch on and kept")
        << QJsonArray{port(900, 77, "warning")} << "" << true << "sp:77"
        << "";
    QTest::newRow("a search that hides the row is cleared")
        << temperature << "host-0" << false << "p:900:9001"
        << "";
    QTest::newRow("a search that shows the row stays") << temperature << "kyl" << true << "p:900:9001"
                                                       << "kyl";
    // The notice's first line: alarm keys in text order, "900:-:77" before "900:9001:-".
    QTest::newRow("of two alarms, the first one's row")
        << QJsonArray{check(900, 9001, "critical", "Temperatur"), port(900, 77, "warning")} << "" << false
        << "sp:77"
        << "";
}

void TestDesktopNotifier::showActionShowsRow()
{
    QFETCH(QJsonArray, problems);
    QFETCH(QString, search);
    QFETCH(bool, problemsOnly);
    QFETCH(QString, key);
    QFETCH(QString, searchAfter);

    Window w;
    w.problemsSwitch()->setChecked(problemsOnly);
    w.search()->setText(search);
    // The operator left the window hidden, on the alarm log.
    w.tabs()->setCurrentIndex(1);
    w.window->hide();
    QVERIFY(announceOnce(w, problems, largeTree()));
    // The row must not be current beforehand, or finding it current after the action would prove
    // nothing.
    QVERIFY(keyOf(w.tree()->currentIndex()) != key);
    QTRY_COMPARE(server->calls.size(), 1);

    server->invokeAction(server->calls.first().id, QStringLiteral("default"));
    QTRY_VERIFY(w.window->isVisible());
    // Checked ahead of the expansion and the position, as a matching key also proves that the
    // current index is valid.
    QTRY_COMPARE(keyOf(w.tree()->currentIndex()), key);
    QCOMPARE(w.tabs()->currentWidget(), w.window->findChild<TreePane *>());
    const QModelIndex current = w.tree()->currentIndex();
    QVERIFY(ancestorsExpanded(w.tree(), current));
    QVERIFY(inView(w.tree(), current));
    QCOMPARE(w.search()->text(), searchAfter);
    QCOMPARE(w.problemsSwitch()->isChecked(), problemsOnly);
    // Showing a row must never acknowledge its alarm.
    QVERIFY(w.acknowledgements().isEmpty());

    // The next refresh keeps the row current and open to it.
    w.feed(statusOf(problems), largeTree());
    // No retry is needed, because feed returns only after the model has finished its refresh.
    QCOMPARE(keyOf(w.tree()->currentIndex()), key);
    QVERIFY(ancestorsExpanded(w.tree(), w.tree()->currentIndex()));
}

void TestDesktopNotifier::acknowledgeActionSendsRequest_data()
{
    QTest::addColumn<QJsonObject>("problem");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("a check, with a comment")
        << check(11, 110, "critical", "Postgres") << true << "Kvittera Postgres.\nKommentar (valfri):"
        << "/api/hosts/11/plugins/110/acknowledge" << QByteArray(R"({"comment":"tittar på det"})");
    // The path holds the port's id and not its host: host 12 appears nowhere in the request.
    QTest::newRow("a port without a name: its id alone")
        << port(12, 8, "warning") << true << "Kvittera port 8.\nKommentar (valfri):"
        << "/api/switch-ports/8/acknowledge" << QByteArray(R"({"comment":"tittar på det"})");
    // The empty path and body are never compared, since the test returns early for a cancelled
    // prompt.
    QTest::newRow("the prompt cancelled")
        << check(11, 110, "critical", "Postgres") << false << "Kvittera Postgres.\nKommentar (valfri):"
        << "" << QByteArray();
}

void TestDesktopNotifier::acknowledgeActionSendsRequest()
{
    QFETCH(QJsonObject, problem);
    QFETCH(bool, confirmed);
    QFETCH(QString, prompt);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    Window w;
    QVERIFY(announceOnce(w, {problem}));
    QTRY_COMPARE(server->calls.size(), 1);
    QVERIFY(server->calls.first().actions.contains(QStringLiteral("acknowledge")));

    testsupport::DialogAnswerer answerer;
    // Queued before the action is invoked, so that a reply is ready when the prompt opens. The
    // blanks around the text are deliberate: the expected body has the comment without them.
    answerer.enqueue(confirmed ? testsupport::DialogAnswerer::Reply::text(QStringLiteral(" tittar på det "))
                               : testsupport::DialogAnswerer::Reply::rejected());
    const int statusesBefore = w.statusesRead;
    server->invokeAction(server->calls.first().id, QStringLiteral("acknowledge"));
    QTRY_COMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().first().title, QStringLiteral("Kvittera larm"));
    QCOMPARE(answerer.seen().first().text, prompt);
    QVERIFY(answerer.problems().isEmpty());
    if (!confirmed) {
        // A request that must not be sent gives nothing to wait for, so a fixed pause gives it the
        // chance to show up.
        QTest::qWait(200);
        QVERIFY(w.acknowledgements().isEmpty());
        return;
    }
    QTRY_COMPARE(w.acknowledgements().size(), 1);
    const RecordedRequest request = w.acknowledgements().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.body, body);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer test-token"));
    // As after the context menu's entry: the outcome in the status line and a refresh at once.
    QTRY_VERIFY(w.statusesRead > statusesBefore);
    // Still only the prompt: neither a second question nor a message box followed the request.
    QCOMPARE(answerer.seen().size(), 1);
}

void TestDesktopNotifier::actionsOnlyFromShownBubbleAndServer_data()
{
    QTest::addColumn<QString>("sender");

    QTest::newRow("an id the shown bubble does not have") << "unknown";
    QTest::newRow("a closed bubble's id") << "closed";
    QTest::newRow("another client on the bus, the shown id") << "other";
}

void TestDesktopNotifier::actionsOnlyFromShownBubbleAndServer()
{
    QFETCH(QString, sender);

    Window w;
    QVERIFY(announceOnce(w, {check(11, 110, "critical", "Postgres")}));
    w.feed(statusOf({check(12, 120, "critical", "Ssh")}));
    QTRY_COMPARE(server->calls.size(), 2);
    // The second call's id belongs to the bubble now on screen, and the three cases are built
    // around it.
    const uint shown = server->calls.at(1).id;
    // No replies are queued; it only records whether any dialog opened.
    testsupport::DialogAnswerer answerer;

    // A separate connection has its own unique name on the bus, so its signal can carry the right
    // id and action and differ in nothing but the sender.
    QDBusConnection other = QDBusConnection::connectToBus(busAddress(), QStringLiteral("other-client"));
    if (sender == QLatin1String("unknown")) {
        server->invokeAction(shown + 1, QStringLiteral("acknowledge"));
    } else if (sender == QLatin1String("closed")) {
        server->close(shown, 2);
        // The bus keeps the order of messages from one sender, so the notifier learns of the close
        // before this action reaches it.
        server->invokeAction(shown, QStringLiteral("acknowledge"));
    } else {
        QVERIFY(other.isConnected());
        server->invokeActionFrom(other, shown, QStringLiteral("acknowledge"));
    }
    QTest::qWait(300);
    // Connections are kept under their name, so without this a later connectToBus with the same
    // name would be given the old one.
    QDBusConnection::disconnectFromBus(other.name());
    QVERIFY(answerer.seen().isEmpty());
    QVERIFY(w.acknowledgements().isEmpty());
    QVERIFY(!w.window->isVisible());
}

void TestDesktopNotifier::serverLeavesAndComesBack()
{
    Window w;
    QVERIFY(announceOnce(w, {check(1, 1, "warning", "Ping")}));
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->capabilityQuestions, 1);

    server->leave();
    auto *notifier = w.tray()->findChild<DesktopNotifier *>();
    // The notifier hears of the departure through the bus. Feeding earlier could send the notice
    // to a server that has already left.
    QTRY_VERIFY(!notifier->isAvailable());
    w.feed(statusOf({check(1, 2, "critical", "Ssh")}));
    QVERIFY(w.tray()->latestTrayMessage());
    QCOMPARE(w.tray()->latestTrayMessage()->title, QStringLiteral("Tevra: 1 nya larm"));
    QCOMPARE(w.tray()->latestTrayMessage()->text, QStringLiteral("h1 / Ssh: CRITICAL"));

    // Back, now without actions: asked again, and its first bubble replaces nothing of the one that left.
    server->setCapabilities({QStringLiteral("body")});
    // The same server object returns, so its records go on: the next call is the second, and the
    // capability questions rise from 1 to 2.
    QVERIFY(server->appear());
    QTRY_VERIFY(notifier->isAvailable());
    w.feed(statusOf({check(1, 3, "critical", "Http")}));
    QTRY_COMPARE(server->calls.size(), 2);
    QCOMPARE(server->calls.at(1).replacesId, 0u);
    QCOMPARE(server->calls.at(1).summary, QStringLiteral("Tevra: 1 nya larm"));
    QCOMPARE(server->calls.at(1).actions, QStringList());
    QCOMPARE(server->capabilityQuestions, 2);
    // The tray's latest message is still the one about Ssh, which shows that Http went to the
    // server alone.
    QCOMPARE(w.tray()->latestTrayMessage()->text, QStringLiteral("h1 / Ssh: CRITICAL"));
}

void TestDesktopNotifier::failingServerFallsBackToTray_data()
{
    QTest::addColumn<NotificationServer::Answer>("answer");

    QTest::newRow("Notify answered with an error") << NotificationServer::Answer::WithError;
    QTest::newRow("Notify never answered") << NotificationServer::Answer::Never;
}

void TestDesktopNotifier::failingServerFallsBackToTray()
{
    QFETCH(NotificationServer::Answer, answer);

    Window w;
    // The mode affects the answers to Notify only: the notifier still becomes available, as
    // announceOnce requires, and the announcement does reach the server.
    server->setAnswer(answer);
    // Turns while the window waits for the server, unless the GUI thread is held up.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(announceOnce(w, {check(1, 1, "critical", "Ping")}));
    QTRY_COMPARE(server->calls.size(), 1);
    // The limit is generous because a server that never answers is noticed only once the notifier
    // stops waiting for it.
    QTRY_VERIFY_WITH_TIMEOUT(w.tray()->latestTrayMessage(), 10000);
    QCOMPARE(w.tray()->latestTrayMessage()->title, QStringLiteral("Tevra: 1 nya larm"));
    QCOMPARE(w.tray()->latestTrayMessage()->text, QStringLiteral("h1 / Ping: CRITICAL"));
    // A blocked GUI thread would have missed most ticks of the wait.
    QVERIFY2(ticks > clock.elapsed() / 20 / 2,
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(clock.elapsed())));

    // The server is asked again for the next announcement, as a new bubble.
    server->setAnswer(NotificationServer::Answer::Normally);
    w.feed(statusOf({check(1, 2, "warning", "Ssh")}));
    QTRY_COMPARE(server->calls.size(), 2);
    // The failed call never yielded a bubble id, so there is nothing to replace.
    QCOMPARE(server->calls.at(1).replacesId, 0u);
    QCOMPARE(server->calls.at(1).body, QStringLiteral("h1 / Ssh: WARNING"));
}

TEVRA_TEST_MAIN_ON_PRIVATE_BUS(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
