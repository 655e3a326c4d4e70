/*
 * Feeds made-up status documents to TevraTray and checks its notices, icon colour, blinking,
 * tooltip and menus, and how it works with the main window. Many tests call updateStatus()
 * directly; others serve the document over HTTP and press the refresh button, so that it takes the
 * whole way through the poller. The order of documents matters: the first one sets the known
 * alarms without a notice, and each later one is compared with what is known by then. init()
 * builds a fresh configuration and window for every test and row, and cleanup() takes them down
 * again.
 */
#include "testmain.h"

#include "apiclient.h"
#include "mainwindow.h"
#include "poller.h"
#include "scriptedserver.h"
#include "settings.h"
#include "statusdocument.h"
#include "tray.h"
#include "windowfixture.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The colour of the icon in the dark half of a blink, the same for every state.
const QString Dark = QStringLiteral("#9ca3af");

// A key in `extra` replaces the one in `base`, which lets a row override a default: check(2, 1,
// "unknown", {{"host_name", 5}}) keeps its ids but loses its name "h2". `base` is taken by value,
// so a copy is changed.
QJsonObject merged(QJsonObject base, const QJsonObject &extra)
{
    for (auto it = extra.begin(); it != extra.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// A problem of check `plugin` on host `host`, named "h<host>" and "c<plugin>".
QJsonObject check(int host, int plugin, const QString &status, const QJsonObject &extra = {})
{
    // "hard" is left out, and a problem without it counts as hard, so these problems raise alarms
    // unless a row says otherwise. check(1, 1, ...) has the alarm key "1:1:-".
    return merged({{"host_id", host},
                   {"plugin_id", plugin},
                   {"port_id", QJsonValue::Null},
                   {"host_name", QStringLiteral("h%1").arg(host)},
                   {"plugin_name", QStringLiteral("c%1").arg(plugin)},
                   {"status", status}},
                  extra);
}

QJsonObject port(int host, int portId, const QString &status, const QJsonObject &extra = {})
{
    // There is no plugin name, so a notice falls back to the port's: port(3, 44, ...) is shown as
    // "h3 / p44". Its alarm key is "3:-:44".
    return merged({{"host_id", host},
                   {"plugin_id", QJsonValue::Null},
                   {"port_id", portId},
                   {"host_name", QStringLiteral("h%1").arg(host)},
                   {"port_name", QStringLiteral("p%1").arg(portId)},
                   {"status", status}},
                  extra);
}

// With no "summary", all counters read 0, so the tooltip can say CRITICAL next to "0 kritiska".
QJsonObject doc(const QJsonArray &problems)
{
    return {{"problems", problems}};
}

// Gives the colour as lower-case "#rrggbb", the form the expected values are written in.
QString pixelColor(const QIcon &icon)
{
    // Left of the letter, clear of the rounded corners.
    return icon.pixmap(64).toImage().pixelColor(8, 32).name();
}

// What a document announced, as "title\ntext", or empty.
QString announced(const TevraTray &tray)
{
    // The tray keeps a notice for the latest document alone: after a document that announces
    // nothing this is empty, even if the one before had a notice.
    const auto &notice = tray.latestNotification();
    return notice ? notice->title + QLatin1Char('\n') + notice->text : QString();
}

// The window with its tray; every poll fails unless a test serves documents.
struct Window : testsupport::WindowFixture
{
    // Serves `status` for every status request and an empty tree.
    void serve(const QJsonObject &status)
    {
        const QByteArray body = QJsonDocument(status).toJson(QJsonDocument::Compact);
        // The handler captures copies, the body as bytes and the counter as a shared pointer,
        // because it runs on the server's thread and must not reach into this object. The shared
        // pointer also keeps the counter alive for as long as the handler exists.
        http.setHandler([body, served = statusServed](const RecordedRequest &request) {
            if (request.path == QLatin1String("/api/status")) {
                ++*served;
                return ScriptedReply::json(200, body);
            }
            return ScriptedReply::json(200, QByteArray("{}"));
        });
    }

    // Counted on the server's thread as the answers go out.
    std::shared_ptr<std::atomic<int>> statusServed = std::make_shared<std::atomic<int>>(0);
};

// The entries of a menu by text, "--" for a separator.
QStringList entryTexts(const QMenu *menu)
{
    QStringList entries;
    const auto actions = menu->actions();
    for (const QAction *action : actions)
        entries << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return entries;
}

// Finds the submenu by its text and returns null if no entry has it. The text must match the menu
// exactly, so a reworded entry has to be changed here too.
QMenu *muteMenu(TevraTray *tray)
{
    const auto actions = tray->contextMenu()->actions();
    for (const QAction *action : actions) {
        if (action->text() == QLatin1String("Tysta aviseringar"))
            return action->menu();
    }
    return nullptr;
}

QAction *muteEntry(TevraTray *tray, const QString &text)
{
    QMenu *menu = muteMenu(tray);
    if (!menu)
        return nullptr;
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The text of the mute menu's checked entry, or empty.
QString checkedMuteEntry(TevraTray *tray)
{
    // Two checked entries would come back joined by "|" and match no expected text, so comparing
    // this one string also proves that nothing else is checked.
    QMenu *menu = muteMenu(tray);
    QStringList checked;
    for (const QAction *action : menu->actions()) {
        if (action->isChecked())
            checked << action->text();
    }
    return checked.join(QLatin1Char('|'));
}

// A clock the test moves by hand, in local time as the user reads it.
struct ManualClock
{
    // The year lies far ahead of the system's clock, so a mute set by this clock is still running
    // when a new tray first reads it by the system's. The time is shared, so moving *now also
    // moves it for a tray the clock is already attached to.
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDate(2090, 3, 10), QTime(14, 20));
    void attach(TevraTray *tray) const
    {
        tray->setClock([now = now] { return now->toUTC(); });
    }
};

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

    std::unique_ptr<Window> w;

private Q_SLOTS:
    void init()
    {
        // The configuration is cleared before the window is built, because the window picks up
        // stored switches such as "problemsOnly" when it starts.
        testsupport::resetConfig();
        w = std::make_unique<Window>();
    }
    void cleanup()
    {
        // The override of the desktop's tray is static and outlives the window, so it is withdrawn
        // here, or it would carry over into the next test. The window goes first.
        w.reset();
        TevraTray::setDesktopHasTray(std::nullopt);
    }

    void alarmRow_data();
    void alarmRow();
    void documentSequence_data();
    void documentSequence();
    void alarmOnSoftReadPerDocument();
    void alarmState_data();
    void alarmState();
    void iconColour_data();
    void iconColour();
    void tooltip_data();
    void tooltip();
    void blinkPhases();
    void blinkTimerRuns();
    void blinkShowsEachServedState();
    void windowMakesVisibleTrayAndFeedsIt();
    void menuEntries();
    void muteEntries_data();
    void muteEntries();
    void noNoticeWhileMuted_data();
    void noNoticeWhileMuted();
    void criticalOnly_data();
    void criticalOnly();
    void problemsEntryFollowsSwitch();
    void closingHidesWhilePollingGoesOn();
    void quitEntryStopsPollerAndEndsRun();
    void activation_data();
    void activation();
    void showEntryAlwaysShows_data();
    void showEntryAlwaysShows();
};

void TestTray::alarmRow_data()
{
    QTest::addColumn<QJsonObject>("problem");
    QTest::addColumn<QString>("key");
    QTest::addColumn<TargetRecord>("target");

    const TargetRecord postgres = TargetRecord::check(11, 110, "Postgres");
    QTest::newRow("check") << QJsonObject{{"host_id", 11},
                                          {"plugin_id", 110},
                                          {"port_id", QJsonValue::Null},
                                          {"plugin_name", "Postgres"}}
                           << "p:11:110" << postgres;
    QTest::newRow("string ids read as numbers")
        << QJsonObject{{"host_id", "11"}, {"plugin_id", "110"}, {"plugin_name", "Postgres"}} << "p:11:110"
        << postgres;
    // A port's row key holds the port id and no host, while the target still records host 12.
    QTest::newRow("port: named by its id alone") << QJsonObject{{"host_id", 12},
                                                                {"plugin_id", QJsonValue::Null},
                                                                {"port_id", 8},
                                                                {"port_name", "ge-0/0/8"}}
                                                 << "sp:8" << TargetRecord::port(12, 8, "ge-0/0/8");
    // A nameless port gets "port " and its id, here "port 8".
    QTest::newRow("port without a name: named as the tree names it")
        << QJsonObject{{"host_id", 12}, {"port_id", 8}} << "sp:8" << TargetRecord::port(12, 8, "port 8");
    // A plugin id of 0 counts as none. With no port either, the key is empty and the target is a
    // default TargetRecord.
    QTest::newRow("neither check nor port")
        << QJsonObject{{"host_id", 12}, {"plugin_id", 0}} << "" << TargetRecord();
    QTest::newRow("nothing given") << QJsonObject() << "" << TargetRecord();
}

void TestTray::alarmRow()
{
    QFETCH(QJsonObject, problem);
    QFETCH(QString, key);
    QFETCH(TargetRecord, target);
    const StatusProblem read = StatusProblem::fromJson(problem);
    // This key names a row and has its own form: "p:11:110" for a check whose alarm key is
    // "11:110:-".
    QCOMPARE(trayalarms::itemKey(read), key);
    QCOMPARE(trayalarms::targetRecord(read), target);
}

void TestTray::documentSequence_data()
{
    QTest::addColumn<QJsonArray>("documents");
    QTest::addColumn<bool>("alarmOnSoft");
    // Per document: "title\ntext" of its notification, or empty for none.
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<QString>("state");

    // These three serve as the known alarms in the rows below; `four` is a copy with one more, so
    // the difference between the two documents is exactly h4 / c2.
    const QJsonArray three{check(1, 1, "warning"), check(2, 1, "critical"), port(3, 44, "unknown")};
    QJsonArray four = three;
    four.append(check(4, 2, "warning"));

    // Alarms that are open when the program starts are taken as known, so there is no notice,
    // though the state is already critical.
    QTest::newRow("first document never notifies")
        << QJsonArray{doc(three)} << false << QStringList{""} << "critical";
    QTest::newRow("one new alarm is one line")
        << QJsonArray{doc(three), doc(four)} << false
        << QStringList{"", "Tevra: 1 nya larm\nh4 / c2: WARNING"} << "critical";

    // The keys sort as text, not as numbers: "100" before "12", then "3", "40", "5", "7", "9".
    // Five lines are shown, so hosts 7 and 9 make up the "2 till".
    QJsonArray seven;
    for (int host : {9, 100, 3, 40, 12, 7, 5})
        seven.append(check(host, 1, "warning"));
    QTest::newRow("seven new alarms: five lines in key text order and the rest counted")
        << QJsonArray{doc({}), doc(seven)} << false
        << QStringList{"", "Tevra: 7 nya larm\nh100 / c1: WARNING\nh12 / c1: WARNING\nh3 / c1: WARNING\n"
                           "h40 / c1: WARNING\nh5 / c1: WARNING\n… och 2 till"}
        << "warning";

    QTest::newRow("same problem twice counts once, with the later element")
        << QJsonArray{doc({}), doc({check(1, 1, "critical", {{"plugin_name", "first"}}),
                                    check(1, 1, "warning", {{"plugin_name", "later"}})})}
        << false << QStringList{"", "Tevra: 1 nya larm\nh1 / later: WARNING"} << "warning";

    // The third document repeats an alarm that is already known, so its notice is empty while the
    // state stays critical.
    QTest::newRow("an open alarm is announced once")
        << QJsonArray{doc({}), doc({check(1, 1, "critical")}), doc({check(1, 1, "critical")})} << false
        << QStringList{"", "Tevra: 1 nya larm\nh1 / c1: CRITICAL", ""} << "critical";
    // The empty document in between removes the alarm from the known ones, so its return counts as
    // new.
    QTest::newRow("an alarm that clears and returns is announced again")
        << QJsonArray{doc({check(1, 1, "critical")}), doc({}), doc({check(1, 1, "critical")})} << false
        << QStringList{"", "", "Tevra: 1 nya larm\nh1 / c1: CRITICAL"} << "critical";
    // Acknowledging has the same effect as clearing: the problem leaves the set of alarms, and is
    // new again once the mark is gone.
    QTest::newRow("an alarm acknowledged for one document returns as new")
        << QJsonArray{doc({check(1, 1, "critical")}),
                      doc({check(1, 1, "critical", {{"acknowledged", true}})}),
                      doc({check(1, 1, "critical")})}
        << false << QStringList{"", "", "Tevra: 1 nya larm\nh1 / c1: CRITICAL"} << "critical";

    const QJsonObject soft = check(1, 1, "critical", {{"hard", false}});
    // With alarms on soft off, a soft problem changes nothing at all: no notice, state ok and no
    // blinking.
    QTest::newRow("soft problem, alarms on soft off")
        << QJsonArray{doc({}), doc({soft})} << false << QStringList{"", ""} << "ok";
    QTest::newRow("soft problem, alarms on soft on")
        << QJsonArray{doc({}), doc({soft})} << true << QStringList{"", "Tevra: 1 nya larm\nh1 / c1: CRITICAL"}
        << "critical";
    QTest::newRow("hard given as a text is soft")
        << QJsonArray{doc({}), doc({check(1, 1, "critical", {{"hard", "true"}})})} << false
        << QStringList{"", ""} << "ok";
    // The two problems differ in "hard", absent in one and true in the other, and both raise an
    // alarm.
    QTest::newRow("problem without hard is always an alarm")
        << QJsonArray{doc({}), doc({check(1, 1, "critical"), check(2, 1, "warning", {{"hard", true}})})}
        << false << QStringList{"", "Tevra: 2 nya larm\nh1 / c1: CRITICAL\nh2 / c1: WARNING"} << "critical";

    // Status words are compared with case, so "Critical" is not an alarm. The bare number 42 reads
    // as an empty problem, whose empty status makes none either.
    QTest::newRow("acknowledged, silenced and other words make no alarm")
        << QJsonArray{doc({}), doc({check(1, 1, "critical", {{"acknowledged", true}}),
                                    check(2, 1, "warning", {{"dnd", true}}), check(3, 1, "Critical"),
                                    check(4, 1, "pending"), check(5, 1, "stale"), check(6, 1, "ok"),
                                    check(7, 1, "none"), QJsonValue(42)})}
        << false << QStringList{"", ""} << "ok";
    QTest::newRow("problems given as an object")
        << QJsonArray{doc({}), QJsonObject{{"problems", QJsonObject{{"a", check(1, 1, "critical")}}}}}
        << false << QStringList{"", ""} << "ok";
    // Only a JSON true silences a problem. "true" as a text and the number 1 both read as false,
    // so the alarm is raised.
    QTest::newRow("acknowledged or dnd as text still alarm")
        << QJsonArray{doc({}), doc({check(1, 1, "warning", {{"acknowledged", "true"}, {"dnd", 1}})})} << false
        << QStringList{"", "Tevra: 1 nya larm\nh1 / c1: WARNING"} << "warning";

    // The name after the slash is the plugin's if it is not empty, else the port's, else "?". The
    // first problem thus shows p44, and the other two show "?".
    QTest::newRow("names fall back to the port, then to ?")
        << QJsonArray{doc({}),
                      doc({port(1, 44, "warning", {{"plugin_name", ""}}),
                           check(2, 1, "unknown", {{"host_name", 5}, {"plugin_name", QJsonValue::Null}}),
                           check(3, 1, "critical", {{"plugin_name", ""}, {"port_name", ""}})})}
        << false << QStringList{"", "Tevra: 3 nya larm\nh1 / p44: WARNING\n? / ?: UNKNOWN\nh3 / ?: CRITICAL"}
        << "critical";

    // Notification services read the body as markup: names arrive as text.
    QTest::newRow("markup in names is escaped")
        << QJsonArray{doc({}), doc({check(1, 1, "critical",
                                          {{"host_name", "<b>web</b> & \"db\""},
                                           {"plugin_name", "<a href='https://evil.example'>x</a>"}})})}
        << false
        << QStringList{"", "Tevra: 1 nya larm\n&lt;b&gt;web&lt;/b&gt; &amp; &quot;db&quot; / "
                           "&lt;a href='https://evil.example'&gt;x&lt;/a&gt;: CRITICAL"}
        << "critical";

    QTest::newRow("unknown stands above warning")
        << QJsonArray{doc({check(1, 1, "unknown"), check(2, 1, "warning")})} << false << QStringList{""}
        << "unknown";
    // The warning has the smaller key, "1:1:-" before "2:1:-", so taking the first alarm instead
    // of ranking them would give the wrong state.
    QTest::newRow("warning first in key order still yields unknown")
        << QJsonArray{doc({check(1, 1, "warning"), check(2, 1, "unknown")})} << false << QStringList{""}
        << "unknown";
    QTest::newRow("critical stands above unknown")
        << QJsonArray{doc({check(1, 1, "warning"), check(2, 1, "unknown"), check(3, 1, "critical")})} << false
        << QStringList{""} << "critical";
}

void TestTray::documentSequence()
{
    QFETCH(QJsonArray, documents);
    QFETCH(bool, alarmOnSoft);
    QFETCH(QStringList, notices);
    QFETCH(QString, state);
    // The loop indexes both lists with the same counter, so a row must give one notice per
    // document, with an empty text where none is expected.
    QCOMPARE(documents.size(), notices.size());

    // Set before the first document, since the switch decides which problems count as alarms when
    // a document is handled.
    settings::setAlarmOnSoft(alarmOnSoft);
    TevraTray *tray = w->tray();
    for (qsizetype i = 0; i < documents.size(); ++i) {
        tray->updateStatus(documents.at(i).toObject());
        QCOMPARE(announced(*tray), notices.at(i));
        if (tray->latestNotification()) {
            QCOMPARE(tray->latestNotification()->icon, QSystemTrayIcon::Warning);
            QCOMPARE(tray->latestNotification()->millisecondsTimeout, 10000);
            // The suite has no session bus, so no notification server: the tray's own bubble shows it.
            QVERIFY(tray->latestTrayMessage());
            QCOMPARE(tray->latestTrayMessage()->title, tray->latestNotification()->title);
            QCOMPARE(tray->latestTrayMessage()->text, tray->latestNotification()->text);
        }
    }
    // The tooltip and the blinking are checked after the last document, so `state` describes the
    // end of the sequence. The state word stands in upper case in the tooltip.
    QVERIFY2(tray->toolTip().startsWith(QStringLiteral("Tevra – %1:").arg(state.toUpper())),
             qPrintable(tray->toolTip()));
    QCOMPARE(tray->isBlinking(), state != "ok");
}

void TestTray::alarmOnSoftReadPerDocument()
{
    // The same soft problem is sent three times. It is never recorded as an alarm while the switch
    // is off, so after the switch is turned on the third document finds it new and announces it,
    // with no restart of the tray.
    const QJsonObject document = doc({check(1, 1, "critical", {{"hard", false}})});
    TevraTray *tray = w->tray();
    tray->updateStatus(document);
    tray->updateStatus(document);
    QVERIFY(!tray->latestNotification());
    QVERIFY(!tray->isBlinking());

    settings::setAlarmOnSoft(true);
    tray->updateStatus(document);
    QCOMPARE(announced(*tray), QStringLiteral("Tevra: 1 nya larm\nh1 / c1: CRITICAL"));
    QVERIFY(tray->isBlinking());
}

void TestTray::alarmState_data()
{
    // The list alternates key and status word, as in "1:1:-", "warning".
    QTest::addColumn<QStringList>("keysAndWords");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("anyAlarm");

    QTest::newRow("no alarms") << QStringList() << "ok" << false;
    QTest::newRow("one warning") << QStringList{"1:1:-", "warning"} << "warning" << true;
    QTest::newRow("unknown above warning")
        << QStringList{"1:1:-", "unknown", "2:1:-", "warning"} << "unknown" << true;
    QTest::newRow("critical last in key order")
        << QStringList{"1:1:-", "warning", "2:1:-", "unknown", "3:1:-", "critical"} << "critical" << true;
    // Neither word has a rank, so the smallest key decides. "a" sorts before "b" although it is
    // listed second, which gives "pending".
    QTest::newRow("words without priority: the first in key order")
        << QStringList{"b", "stale", "a", "pending"} << "pending" << true;
}

void TestTray::alarmState()
{
    QFETCH(QStringList, keysAndWords);
    QFETCH(QString, state);
    QFETCH(bool, anyAlarm);
    QMap<QString, QString> alarms;
    // The test on i + 1 skips a last key without a word instead of reading past the end.
    for (qsizetype i = 0; i + 1 < keysAndWords.size(); i += 2)
        alarms.insert(keysAndWords.at(i), keysAndWords.at(i + 1));
    // The first half is the state's word, and the second tells whether there is any alarm at all.
    const auto result = TevraTray::alarmState(alarms);
    QCOMPARE(result.first, state);
    QCOMPARE(result.second, anyAlarm);
}

void TestTray::iconColour_data()
{
    QTest::addColumn<QJsonArray>("documents");
    QTest::addColumn<QString>("colour");

    QTest::newRow("before the first document: pending") << QJsonArray() << "#6b7280";
    // "stale" is a problem in the document but not an alarm, so the icon shows the same colour as
    // for an empty list.
    QTest::newRow("no alarms: ok") << QJsonArray{doc({check(1, 1, "stale")})} << "#15803d";
    QTest::newRow("warning") << QJsonArray{doc({check(1, 1, "warning")})} << "#b45309";
    QTest::newRow("unknown") << QJsonArray{doc({check(1, 1, "warning"), check(2, 1, "unknown")})}
                             << "#6d28d9";
    QTest::newRow("critical") << QJsonArray{doc({check(1, 1, "critical"), check(2, 1, "unknown")})}
                              << "#b91c1c";
    // Setting "dnd" ends the alarm for the icon too, though the problem itself is still critical.
    QTest::newRow("alarms gone again: ok")
        << QJsonArray{doc({check(1, 1, "critical")}), doc({check(1, 1, "critical", {{"dnd", true}})})}
        << "#15803d";
}

void TestTray::iconColour()
{
    QFETCH(QJsonArray, documents);
    QFETCH(QString, colour);
    TevraTray *tray = w->tray();
    for (const QJsonValue &document : documents)
        tray->updateStatus(document.toObject());
    // pixelColor() reads a fixed point, so the image has to be 64 by 64 real pixels for that point
    // to lie beside the letter.
    QCOMPARE(tray->icon().pixmap(64).size(), QSize(64, 64));
    QCOMPARE(pixelColor(tray->icon()), colour);
}

void TestTray::tooltip_data()
{
    QTest::addColumn<QJsonArray>("documents");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("before the first document") << QJsonArray() << "Tevra";
    QTest::newRow("empty document") << QJsonArray{QJsonObject()}
                                    << "Tevra – OK: 0 kritiska, 0 varningar, 0 ok";
    // The tooltip draws on two sources. The word comes from the alarms, here a single warning, and
    // the numbers come from the summary, so WARNING can stand beside "2 kritiska".
    QTest::newRow("counters come from the summary")
        << QJsonArray{QJsonObject{{"summary", QJsonObject{{"critical", 2}, {"warning", 5}, {"ok", 40}}},
                                  {"problems", QJsonArray{check(1, 1, "warning")}}}}
        << "Tevra – WARNING: 2 kritiska, 5 varningar, 40 ok";
    // The acknowledged problem makes no alarm, so the word is OK, while the summary still counts 1
    // critical and is shown as it came.
    QTest::newRow("only acknowledged alarms: OK, counters unchanged")
        << QJsonArray{QJsonObject{
               {"summary", QJsonObject{{"critical", 1}, {"warning", 0}, {"ok", 9}}},
               {"problems", QJsonArray{check(1, 1, "critical", {{"acknowledged", true}})}}}}
        << "Tevra – OK: 1 kritiska, 0 varningar, 9 ok";
    QTest::newRow("fraction, text and null counters read 0")
        << QJsonArray{QJsonObject{
               {"summary", QJsonObject{{"critical", 3.5}, {"warning", "3"}, {"ok", QJsonValue::Null}}}}}
        << "Tevra – OK: 0 kritiska, 0 varningar, 0 ok";
    QTest::newRow("summary not an object") << QJsonArray{QJsonObject{{"summary", QJsonArray{1, 2, 3}}}}
                                           << "Tevra – OK: 0 kritiska, 0 varningar, 0 ok";
}

void TestTray::tooltip()
{
    QFETCH(QJsonArray, documents);
    QFETCH(QString, tooltip);
    TevraTray *tray = w->tray();
    for (const QJsonValue &document : documents)
        tray->updateStatus(document.toObject());
    QCOMPARE(tray->toolTip(), tooltip);
}

void TestTray::blinkPhases()
{
    const QJsonObject alarm = doc({check(1, 1, "critical")});
    const QString red = QStringLiteral("#b91c1c");
    TevraTray *tray = w->tray();
    QVERIFY(!tray->isBlinking());

    tray->updateStatus(alarm);
    QVERIFY(tray->isBlinking());
    QCOMPARE(pixelColor(tray->icon()), red);
    // The tick is called by hand, so the phases follow one another without waiting. The event loop
    // does not run between these lines, so the real timer cannot add a tick of its own.
    tray->blinkTick();
    QCOMPARE(pixelColor(tray->icon()), Dark);
    tray->blinkTick();
    QCOMPARE(pixelColor(tray->icon()), red);

    // A document in the dark phase lights the icon at once and skips that dark phase.
    tray->blinkTick();
    QCOMPARE(pixelColor(tray->icon()), Dark);
    tray->updateStatus(doc({check(1, 1, "warning")}));
    QCOMPARE(pixelColor(tray->icon()), QStringLiteral("#b45309"));
    // This tick falls where the dark phase would have been, and the icon stays amber; it is the
    // next tick that darkens it.
    tray->blinkTick();
    QCOMPARE(pixelColor(tray->icon()), QStringLiteral("#b45309"));
    tray->blinkTick();
    QCOMPARE(pixelColor(tray->icon()), Dark);

    // The alarms go during a dark phase: blinking stops on the lit state icon.
    tray->updateStatus(doc({}));
    QVERIFY(!tray->isBlinking());
    QCOMPARE(pixelColor(tray->icon()), QStringLiteral("#15803d"));

    // Blinking that starts again begins lit, whatever phase it stopped in.
    tray->updateStatus(alarm);
    QCOMPARE(pixelColor(tray->icon()), red);
    tray->blinkTick();
    QCOMPARE(pixelColor(tray->icon()), Dark);
}

void TestTray::blinkTimerRuns()
{
    const QString red = QStringLiteral("#b91c1c");
    TevraTray *tray = w->tray();
    QElapsedTimer clock;
    // The clock starts before the document arrives, so darkAt covers at least the whole first lit
    // phase.
    clock.start();
    tray->updateStatus(doc({check(1, 1, "critical")}));
    // Here the real timer does the work. The waits allow up to five seconds each for a slow
    // machine, and the checks below then require that neither phase was shorter than half a
    // second.
    QTRY_COMPARE_WITH_TIMEOUT(pixelColor(tray->icon()), Dark, 5000);
    const qint64 darkAt = clock.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(pixelColor(tray->icon()), red, 5000);
    const qint64 litAt = clock.elapsed();
    QVERIFY2(darkAt >= 500, qPrintable(QString::number(darkAt)));
    QVERIFY2(litAt - darkAt >= 500, qPrintable(QString::number(litAt - darkAt)));

    tray->updateStatus(doc({}));
    QVERIFY(!tray->isBlinking());
}

// The icons the blink alternates are painted once per state: served documents that change the worst alarm
// must still change what each lit phase shows, and the dark phase stays dark.
void TestTray::blinkShowsEachServedState()
{
    // The reply arrives through the event loop some time after the click. Waiting for the state's
    // word in the tooltip makes sure the tray has handled this very document before the next step
    // looks at the icon.
    const auto serveWorst = [this](const QString &status, const QString &tipWord) {
        w->serve(QJsonObject{{"status", status},
                             {"summary", QJsonObject{{"critical", 1}, {"warning", 1}, {"ok", 4}}},
                             {"problems", QJsonArray{check(1, 1, status)}}});
        w->window->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
        QTRY_VERIFY(w->tray()->toolTip().startsWith(QStringLiteral("Tevra – %1:").arg(tipWord)));
    };
    // The first lit phase after a dark one comes from the blink timer, not from the document.
    const auto nextLitPhaseShows = [this](const QString &colour) {
        // Waits for dark first and for light second, so the colour compared was set by a blink and
        // not left over from the document that lit the icon.
        QTRY_COMPARE_WITH_TIMEOUT(pixelColor(w->tray()->icon()), Dark, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(pixelColor(w->tray()->icon()) != Dark, 5000);
        QCOMPARE(pixelColor(w->tray()->icon()), colour);
    };
    const QString red = QStringLiteral("#b91c1c");
    const QString amber = QStringLiteral("#b45309");
    // Red, amber and red again: a lit icon kept from an earlier state would show the wrong colour
    // in one of the steps. Amber is checked in two phases running, to see that it lasts beyond the
    // first.
    const std::vector<std::function<void()>> steps{
        [&] { serveWorst(QStringLiteral("critical"), QStringLiteral("CRITICAL")); },
        [&] { nextLitPhaseShows(red); },
        [&] { serveWorst(QStringLiteral("warning"), QStringLiteral("WARNING")); },
        [&] { nextLitPhaseShows(amber); },
        [&] { nextLitPhaseShows(amber); },
        [&] { serveWorst(QStringLiteral("critical"), QStringLiteral("CRITICAL")); },
        [&] { nextLitPhaseShows(red); },
    };
    for (const auto &step : steps) {
        step();
        // A failed check inside a lambda returns from that lambda alone. Without this test the
        // remaining steps would run on, each waiting for its timeout.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestTray::windowMakesVisibleTrayAndFeedsIt()
{
    QVERIFY(w->tray()->isVisible());
    // As a child of the window, the tray is deleted together with it.
    QCOMPARE(w->tray()->parent(), w->window.get());
    w->serve(QJsonObject{{"status", "critical"},
                         {"summary", QJsonObject{{"critical", 1}, {"warning", 0}, {"ok", 4}}},
                         {"problems", QJsonArray{check(1, 1, "critical")}}});
    // Nothing is handed to the tray here: the click must fetch the document and the window must
    // pass it on, which the tooltip then shows by its counters.
    w->window->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
    QTRY_COMPARE(w->tray()->toolTip(), QStringLiteral("Tevra – CRITICAL: 1 kritiska, 0 varningar, 4 ok"));
    QVERIFY(w->tray()->isBlinking());
}

void TestTray::menuEntries()
{
    QCOMPARE(entryTexts(w->tray()->contextMenu()),
             QStringList({"Visa Tevra", "Endast problem", "Tysta aviseringar", "--", "Avsluta"}));
    QVERIFY(w->trayEntry(QStringLiteral("Endast problem"))->isCheckable());
    QMenu *mutes = muteMenu(w->tray());
    QVERIFY(mutes);
    QCOMPARE(entryTexts(mutes),
             QStringList({"Aviseringar på", "--", "I en timme", "Till i morgon 08:00", "Tills vidare"}));
    // All entries share one exclusive group, so checking one unchecks the rest. An entry left out
    // of the group could stay checked beside another.
    QActionGroup *group = muteEntry(w->tray(), QStringLiteral("Aviseringar på"))->actionGroup();
    QVERIFY(group);
    QVERIFY(group->isExclusive());
    for (const QAction *action : mutes->actions()) {
        if (!action->isSeparator()) {
            QVERIFY(action->isCheckable());
            QCOMPARE(action->actionGroup(), group);
        }
    }
    QCOMPARE(checkedMuteEntry(w->tray()), QStringLiteral("Aviseringar på"));
}

void TestTray::muteEntries_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("tooltipLine");

    // These are local times, as the user reads them, while the expected stored value is the same
    // moment in UTC with milliseconds. The expectation is computed by utc(), so the table holds in
    // any time zone.
    const QDateTime afternoon(QDate(2090, 3, 10), QTime(14, 20));
    const QDateTime lateEvening(QDate(2090, 3, 10), QTime(23, 30));
    const QDateTime earlyMorning(QDate(2090, 3, 10), QTime(2, 0));
    const auto utc = [](const QDateTime &local) { return local.toUTC().toString(Qt::ISODateWithMs); };
    // 14:20 plus 3600 seconds is 15:20 on the same day, so the tooltip gives the time alone.
    QTest::newRow("one hour") << afternoon << "I en timme" << utc(afternoon.addSecs(3600))
                              << "Aviseringar tystade till 15:20";
    // 23:30 plus an hour is 00:30 on 11 March, another date, so "i morgon" is added.
    QTest::newRow("one hour past midnight") << lateEvening << "I en timme" << utc(lateEvening.addSecs(3600))
                                            << "Aviseringar tystade till i morgon 00:30";
    QTest::newRow("tomorrow morning")
        << afternoon << "Till i morgon 08:00" << utc(QDateTime(QDate(2090, 3, 11), QTime(8, 0)))
        << "Aviseringar tystade till i morgon 08:00";
    // At 02:00 on 10 March, 08:00 the same morning is only six hours off, but "i morgon" means the
    // next date: the mute ends at 08:00 on 11 March, 30 hours later.
    QTest::newRow("tomorrow morning, also after midnight")
        << earlyMorning << "Till i morgon 08:00" << utc(QDateTime(QDate(2090, 3, 11), QTime(8, 0)))
        << "Aviseringar tystade till i morgon 08:00";
    // A mute without an end is stored as a word in the place where the others have a time.
    QTest::newRow("until turned on") << afternoon << "Tills vidare"
                                     << "until_turned_on"
                                     << "Aviseringar tystade tills vidare";
}

void TestTray::muteEntries()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, entry);
    QFETCH(QString, stored);
    QFETCH(QString, tooltipLine);
    ManualClock clock;
    *clock.now = now;
    // The clock must be attached before an entry is triggered, because the end of the mute is
    // reckoned from the tray's clock at that moment.
    clock.attach(w->tray());
    w->tray()->updateStatus(doc({check(1, 1, "critical")}));
    const QString statusTip = QStringLiteral("Tevra – CRITICAL: 0 kritiska, 0 varningar, 0 ok");
    QCOMPARE(w->tray()->toolTip(), statusTip);

    muteEntry(w->tray(), entry)->trigger();
    // The value is read back from the settings file under its own key, which pins the stored form
    // and not just what the tray reports about itself.
    QSettings file(testsupport::configDir() + QStringLiteral("/Halvex/TevraGUI.ini"), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("notifications_muted_until")).toString(), stored);
    QCOMPARE(checkedMuteEntry(w->tray()), entry);
    QCOMPARE(w->tray()->toolTip(), statusTip + QLatin1Char('\n') + tooltipLine);
    // The next document keeps the line.
    w->tray()->updateStatus(doc({check(1, 1, "critical")}));
    QCOMPARE(w->tray()->toolTip(), statusTip + QLatin1Char('\n') + tooltipLine);

    // A new start shows the same mute.
    w.reset();
    // The old window is destroyed before the new one is made, so whatever the new tray knows about
    // the mute comes from the settings.
    w = std::make_unique<Window>();
    // By the system's clock too, the mute set decades ahead is still on.
    QCOMPARE(checkedMuteEntry(w->tray()), entry);
    // No document has come yet, so the first line is the bare name. The rest of the second line
    // depends on today's date and is left out; "till" also begins "tills vidare", so the check
    // fits all rows.
    QVERIFY(w->tray()->toolTip().startsWith(QStringLiteral("Tevra\nAviseringar tystade till")));
    // Attaching the clock again rewords the line at once, without a document: by the hand-moved
    // clock the end is today or tomorrow, as in the table.
    clock.attach(w->tray());
    QCOMPARE(checkedMuteEntry(w->tray()), entry);
    QCOMPARE(w->tray()->toolTip(), QStringLiteral("Tevra\n") + tooltipLine);

    // Turning notices back on removes the second line of the tooltip and sets the stored mute to
    // Off.
    muteEntry(w->tray(), QStringLiteral("Aviseringar på"))->trigger();
    QCOMPARE(checkedMuteEntry(w->tray()), QStringLiteral("Aviseringar på"));
    QCOMPARE(w->tray()->toolTip(), QStringLiteral("Tevra"));
    QVERIFY(settings::notificationMute(clock.now->toUTC()).kind == settings::NotificationMute::Kind::Off);
}

void TestTray::noNoticeWhileMuted_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<qint64>("laterSeconds");
    QTest::addColumn<bool>("stillMuted");

    // The clock starts at 14:20; the morning's end is 17 h 40 min away.
    const qint64 toMorning = (24 * 60 - 14 * 60 - 20 + 8 * 60) * 60;
    // 3540 seconds after 14:20 is 15:19, still inside the mute. 3600 seconds is 15:20, the end
    // itself, which no longer belongs to it.
    QTest::newRow("one hour, a minute before its end") << "I en timme" << qint64(3540) << true;
    QTest::newRow("one hour, at its end") << "I en timme" << qint64(3600) << false;
    // toMorning is (1440 - 840 - 20 + 480) * 60 = 63600 seconds, so taking 60 off gives 07:59.
    QTest::newRow("morning, a minute before 08:00") << "Till i morgon 08:00" << toMorning - 60 << true;
    QTest::newRow("morning, at 08:00") << "Till i morgon 08:00" << toMorning << false;
    QTest::newRow("until turned on, a year later") << "Tills vidare" << qint64(365) * 24 * 3600 << true;
}

void TestTray::noNoticeWhileMuted()
{
    QFETCH(QString, entry);
    QFETCH(qint64, laterSeconds);
    QFETCH(bool, stillMuted);
    const QString red = QStringLiteral("#b91c1c");
    ManualClock clock;
    TevraTray *tray = w->tray();
    clock.attach(tray);
    // An empty first document comes before the mute. Without it the critical problem below would
    // be in the first document, which is silent anyway, and the test would not show that the mute
    // works.
    tray->updateStatus(doc({}));
    muteEntry(tray, entry)->trigger();

    // Muted: no bubble, while icon and blinking go on as ever.
    tray->updateStatus(doc({check(1, 1, "critical")}));
    QVERIFY(!tray->latestNotification());
    QCOMPARE(pixelColor(tray->icon()), red);
    QVERIFY(tray->isBlinking());

    *clock.now = clock.now->addSecs(laterSeconds);
    // Host 1 was already in the previous document, so host 2 is the one new alarm.
    tray->updateStatus(doc({check(1, 1, "critical"), check(2, 1, "warning")}));
    if (stillMuted) {
        QVERIFY(!tray->latestNotification());
        QCOMPARE(checkedMuteEntry(tray), entry);
        QVERIFY(tray->toolTip().contains(QStringLiteral("Aviseringar tystade")));
        return;
    }
    // What opened during the mute is known by now: only the newer alarm is announced.
    QCOMPARE(announced(*tray), QStringLiteral("Tevra: 1 nya larm\nh2 / c1: WARNING"));
    // Handling the document was enough to end the expired mute: the check mark is back on the
    // first entry and the tooltip has lost its line.
    QCOMPARE(checkedMuteEntry(tray), QStringLiteral("Aviseringar på"));
    QVERIFY2(!tray->toolTip().contains(QStringLiteral("Aviseringar")), qPrintable(tray->toolTip()));
}

void TestTray::criticalOnly_data()
{
    QTest::addColumn<bool>("criticalOnly");
    QTest::addColumn<QJsonArray>("documents");
    // Of the last document: "title\ntext" of its notification, or empty for none.
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("colour");

    // One alarm of each kind, so that the switch has something to let through and something to
    // hold back.
    const QJsonArray mixed{check(1, 1, "warning"), check(2, 1, "critical"), port(3, 44, "unknown")};
    QTest::newRow("off: every new alarm") << false << QJsonArray{doc({}), doc(mixed)}
                                          << "Tevra: 3 nya larm\nh1 / c1: WARNING\nh2 / c1: CRITICAL\n"
                                             "h3 / p44: UNKNOWN"
                                          << "#b91c1c";
    // The number in the title counts what is announced: 1, although three alarms are new.
    QTest::newRow("on: only the critical ones, counted alone")
        << true << QJsonArray{doc({}), doc(mixed)} << "Tevra: 1 nya larm\nh2 / c1: CRITICAL"
        << "#b91c1c";
    // The switch filters notices and nothing else, so the icon still shows the colour of the
    // unknown problem.
    QTest::newRow("on: no critical, no bubble, colour still the worst")
        << true << QJsonArray{doc({}), doc({check(1, 1, "warning"), check(2, 1, "unknown")})} << ""
        << "#6d28d9";
    // The warning and the critical problem share the key "1:1:-". While only critical alarms are
    // announced, the earlier warning does not make the critical one known, so it gets a notice.
    QTest::newRow("on: a warning that turns critical is new")
        << true << QJsonArray{doc({check(1, 1, "warning")}), doc({check(1, 1, "critical")})}
        << "Tevra: 1 nya larm\nh1 / c1: CRITICAL"
        << "#b91c1c";
    // With the switch off, the key is already known from the warning, and a change of status under
    // the same key is not announced.
    QTest::newRow("off: a warning that turns critical is the same alarm")
        << false << QJsonArray{doc({check(1, 1, "warning")}), doc({check(1, 1, "critical")})} << ""
        << "#b91c1c";
    QTest::newRow("on: an open critical alarm is announced once")
        << true << QJsonArray{doc({}), doc({check(1, 1, "critical")}), doc({check(1, 1, "critical")})} << ""
        << "#b91c1c";
    QTest::newRow("on: the first document still announces nothing")
        << true << QJsonArray{doc({check(1, 1, "critical")})} << ""
        << "#b91c1c";
}

void TestTray::criticalOnly()
{
    QFETCH(bool, criticalOnly);
    QFETCH(QJsonArray, documents);
    QFETCH(QString, notice);
    QFETCH(QString, colour);
    settings::setNotifyCriticalOnly(criticalOnly);
    TevraTray *tray = w->tray();
    for (const QJsonValue &document : documents)
        tray->updateStatus(document.toObject());
    // announced() reflects the last document, so a row with several documents says nothing about
    // the notices in between.
    QCOMPARE(announced(*tray), notice);
    QCOMPARE(pixelColor(tray->icon()), colour);
    QVERIFY(tray->isBlinking());
}

void TestTray::problemsEntryFollowsSwitch()
{
    auto *box = w->window->findChild<QCheckBox *>(QStringLiteral("problemsOnly"));
    QAction *entry = w->trayEntry(QStringLiteral("Endast problem"));
    QVERIFY(box);
    QVERIFY(entry);
    QVERIFY(!entry->isChecked());

    // The menu entry, the window's check box and the stored setting must agree. This starts from
    // the entry, and the clicks on the box below go the other way.
    entry->trigger();
    QVERIFY(box->isChecked());
    QVERIFY(settings::problemsOnly());
    box->click();
    QVERIFY(!entry->isChecked());
    QVERIFY(!settings::problemsOnly());
    box->click();
    // The switch is left on for the restart that follows, where both must come up checked.
    QVERIFY(entry->isChecked());

    // A new start finds the switch and the entry on.
    w.reset();
    w = std::make_unique<Window>();
    // `box` and `entry` point into the window that has been destroyed, so both are looked up again
    // from here on.
    QVERIFY(w->window->findChild<QCheckBox *>(QStringLiteral("problemsOnly"))->isChecked());
    QVERIFY(w->trayEntry(QStringLiteral("Endast problem"))->isChecked());
    w->trayEntry(QStringLiteral("Endast problem"))->trigger();
    QVERIFY(!w->window->findChild<QCheckBox *>(QStringLiteral("problemsOnly"))->isChecked());
}

void TestTray::closingHidesWhilePollingGoesOn()
{
    // Makes the program take the desktop for one with a tray, whatever the machine running the
    // test has. Closing then hides the window instead of ending the program.
    TevraTray::setDesktopHasTray(true);
    w->serve(doc({check(1, 1, "critical")}));
    // The first cycle may have gone out before the document was served.
    w->poller()->refreshNow();
    w->window->show();
    // Blinking shows that the first served document has been handled. Host 1 must be known before
    // the next document is served, or that one would be the silent first.
    QTRY_VERIFY(w->tray()->isBlinking());
    // close() returns false when the window refuses the close event, and it is hidden all the
    // same.
    QVERIFY(!w->window->close());
    QVERIFY(!w->window->isVisible());
    QVERIFY(w->tray()->isVisible());
    QVERIFY(w->poller()->isRunning());

    // The hidden window still polls and its tray still announces.
    const int before = *w->statusServed;
    w->serve(doc({check(1, 1, "critical"), check(2, 1, "warning")}));
    w->window->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
    // The counter rising proves a new request was answered, and the notice below proves that the
    // answer reached the tray. It names host 2 alone, since host 1 was known.
    QTRY_VERIFY(*w->statusServed > before);
    QTRY_COMPARE(announced(*w->tray()), QStringLiteral("Tevra: 1 nya larm\nh2 / c1: WARNING"));
    QVERIFY(!w->window->isVisible());
}

void TestTray::quitEntryStopsPollerAndEndsRun()
{
    w->window->show();
    // The entry is triggered from a zero timer, which fires once the event loop is running; asking
    // an application to quit before its loop has started has no effect.
    QTimer::singleShot(0, w->window.get(), [this] { w->trayEntry(QStringLiteral("Avsluta"))->trigger(); });
    bool gaveUp = false;
    // The run has to end with code 0 and with gaveUp still false.
    QCOMPARE(testsupport::runEventLoop(10000, gaveUp), 0);
    QVERIFY(!gaveUp);
    QVERIFY(!w->window->isVisible());
    QVERIFY(!w->tray()->isVisible());
    QVERIFY(!w->poller()->isRunning());
}

void TestTray::activation_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("shownAfter");

    // A plain click works as a switch: it hides a window that is on screen and brings up one that
    // is not.
    QTest::newRow("click hides a visible window") << "visible" << QSystemTrayIcon::Trigger << false;
    QTest::newRow("click shows a hidden window") << "hidden" << QSystemTrayIcon::Trigger << true;
    // Qt reports a minimised window as visible, so judging by isVisible() alone would make this
    // click hide it.
    QTest::newRow("click shows a minimised window") << "minimised" << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click is ignored") << "visible" << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("middle click is ignored") << "hidden" << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("context request is ignored") << "hidden" << QSystemTrayIcon::Context << false;
}

void TestTray::activation()
{
    QFETCH(QString, before);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, shownAfter);
    MainWindow *window = w->window.get();
    if (before == "visible")
        window->show();
    else if (before == "minimised")
        window->showMinimized();
    // "minimised" is expected to be visible here as well; "hidden" is the one starting point that
    // is not.
    QTRY_COMPARE(window->isVisible(), before != "hidden");

    // The same path as the platform's click: the tray's activated signal.
    Q_EMIT w->tray()->activated(reason);
    // The signal is emitted in the window's own thread, so the effect is there on return and needs
    // no waiting.
    QCOMPARE(window->isVisible(), shownAfter);
    if (shownAfter && before != "visible") {
        // A minimised window would pass the check above, so being restored is tested separately.
        // Activation comes from the window system and may take a moment, hence the waiting
        // comparison.
        QVERIFY(!window->isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), window);
    }
}

void TestTray::showEntryAlwaysShows_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("hidden") << "hidden";
    QTest::newRow("minimised") << "minimised";
    // The difference from a click on the icon: with the window already on screen, this entry must
    // leave it there.
    QTest::newRow("visible") << "visible";
}

void TestTray::showEntryAlwaysShows()
{
    QFETCH(QString, before);
    MainWindow *window = w->window.get();
    if (before == "visible")
        window->show();
    else if (before == "minimised")
        window->showMinimized();
    // One path for all three starting points, each ending with the window shown, not minimised and
    // active.
    w->trayEntry(QStringLiteral("Visa Tevra"))->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    QTRY_COMPARE(QApplication::activeWindow(), window);
}

TEVRA_TEST_MAIN(TestTray)
#include "tst_tray.moc"
