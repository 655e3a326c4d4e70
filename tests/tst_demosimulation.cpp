/*
 * Exercises scenario parsing, generated installations and the simulation's rules for checks,
 * ports, alarms, do-not-disturb entries and rollups. The free helpers load or parse a scenario.
 * The simulation tests build their own Simulation from one with a fixed seed and start time, then
 * push it forward with tick, tickAll, recheck or the force calls. No simulation is shared between
 * tests, so each one's order of calls matters only within itself. Time is always passed in as
 * milliseconds and the random draws come from the seed, so a failure repeats on the next run.
 * Functions ending in _data supply the rows that Qt Test feeds to the function of the same name.
 */
#include "documents.h"
#include "scenario.h"
#include "simulation.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr qint64 T0 = 1767225600000; // 2026-01-01 00:00:00 UTC
constexpr qint64 Minute = 60000;

// Gives back a value rather than an optional, so a broken fixture has to end the run: qFatal does
// not return, and the dereference is reached only with a loaded scenario. QVERIFY does not fit
// here, since its bare return on failure needs a void function.
Scenario fixture()
{
    QString error;
    const auto scenario = Scenario::load(QStringLiteral(TEVRA_TEST_DATA_DIR "/demoserver.json"), &error);
    if (!scenario)
        qFatal("fixture scenario: %s", qPrintable(error));
    return *scenario;
}

// A JSON syntax error is not reported as one: Qt then yields a null document, whose object is
// empty, and fromJson judges that empty object. Check the text of a new test row first when its
// error message looks unrelated.
std::optional<Scenario> parse(const QByteArray &json, QString *error)
{
    return Scenario::fromJson(QJsonDocument::fromJson(json).object(), error);
}

Scenario defaultScenario()
{
    QString error;
    const auto scenario = Scenario::load(defaultScenarioPath(), &error);
    if (!scenario)
        qFatal("default scenario: %s", qPrintable(error));
    return *scenario;
}

// The time a client sees move on a row: a check's last success, a port's collection.
qint64 shownTime(const Item &item)
{
    return item.port ? item.collectedAt : item.lastSuccessAt;
}

std::vector<qint64> shownTimes(const Simulation &sim)
{
    std::vector<qint64> times;
    for (const Item &item : sim.items())
        times.push_back(shownTime(item));
    return times;
}

// New alarms since `sinceMs`, and alarms cleared since then.
std::pair<int, int> alarmsOpenedAndCleared(const Simulation &sim, qint64 sinceMs)
{
    // The comparisons add 0 or 1. An alarm that both started and cleared after sinceMs counts on
    // both sides. An open alarm has clearedAt 0 and so is not counted as cleared. An event at
    // exactly sinceMs is left out, which lets back-to-back periods be counted without overlap.
    int opened = 0;
    int cleared = 0;
    for (const Alarm &alarm : sim.alarms()) {
        opened += alarm.startedAt > sinceMs;
        cleared += alarm.clearedAt > sinceMs;
    }
    return {opened, cleared};
}

} // namespace

// Scenario files, generated installations and the rules of the simulation,
// driven with explicit times.
class TestDemoSimulation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultScenarioIsASmallSite()
    {
        QString error;
        const auto scenario = Scenario::load(defaultScenarioPath(), &error);
        QVERIFY2(scenario, qPrintable(error));
        QSet<int> topLevel;
        for (const ScenarioGroup &group : scenario->groups) {
            // Top-level ids are collected in a pass of their own, because a group may be listed
            // before its parent. The second pass then proves that the tree has at most two levels:
            // a parent must itself be top level.
            if (group.parentId == 0)
                topLevel.insert(group.id);
        }
        int nested = 0;
        for (const ScenarioGroup &group : scenario->groups) {
            QVERIFY(group.parentId == 0 || topLevel.contains(group.parentId));
            nested += group.parentId != 0;
        }
        QVERIFY(scenario->groups.size() >= 4 && scenario->groups.size() <= 8);
        QVERIFY(!topLevel.isEmpty() && nested > 0);
        QCOMPARE(scenario->hosts.size(), 30);
        int withPorts = 0;
        int withoutGroup = 0;
        for (const ScenarioHost &host : scenario->hosts) {
            // Adds one for each host that has ports, and the next line one for each host with
            // group id 0, which stands for no group.
            withPorts += !host.ports.isEmpty();
            withoutGroup += host.groupId == 0;
        }
        QVERIFY(withPorts >= 2);
        QVERIFY(withoutGroup >= 1);
        QList<QStringList> roles;
        for (const ScenarioUser &user : scenario->users)
            roles.append(user.roles);
        // The comparison depends on the order of the users in the file and of the roles within
        // each user. The third user must have no roles at all.
        QCOMPARE(roles, (QList<QStringList>{{"admin"}, {"operator"}, {}}));
    }

    void scenarioErrors_data()
    {
        // Each row pairs a scenario holding one fault with a fragment the error must contain. A
        // second fault in the same JSON could be reported first and make the row fail for the
        // wrong reason.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mentions");

        // A piece of JSON without its outer braces, spliced into the rows that need a known
        // plugin. The raw strings around it supply the opening brace and the hosts.
        const QByteArray plugins = R"("plugins":[{"id":1,"name":"ping"}])";
        QTest::newRow("host id twice")
            << R"({)" + plugins + R"(,"hosts":[{"id":1,"name":"a"},{"id":1,"name":"b"}]})"
            << "host ids";
        QTest::newRow("unknown plugin")
            << R"({)" + plugins + R"(,"hosts":[{"id":1,"name":"a","plugins":[2]}]})"
            << "plugin 2";
        QTest::newRow("plugin twice on a host")
            << R"({)" + plugins + R"(,"hosts":[{"id":1,"name":"a","plugins":[1,1]}]})"
            << "plugin 1";
        QTest::newRow("unknown group")
            << QByteArray(R"({"hosts":[{"id":1,"name":"a","group_id":5}]})") << "group 5";
        QTest::newRow("groups in a cycle")
            << QByteArray(
                   R"({"groups":[{"id":1,"name":"a","parent_id":2},{"id":2,"name":"b","parent_id":1}]})")
            << "ancestor";
        QTest::newRow("port id on two hosts")
            << QByteArray(R"({"hosts":[{"id":1,"name":"a","ports":[{"id":7,"name":"p"}]},)"
                          R"({"id":2,"name":"b","ports":[{"id":7,"name":"q"}]}]})")
            << "port ids";
        QTest::newRow("odds above one") << QByteArray(R"({"odds":{"fail":1.5}})") << "fail";
        QTest::newRow("user without password") << QByteArray(R"({"users":[{"username":"a"}]})") << "password";
        QTest::newRow("user name twice")
            << QByteArray(R"({"users":[{"username":"a","password":"x"},{"username":"a","password":"y"}]})")
            << "twice";
        QTest::newRow("id as text") << QByteArray(R"({"hosts":[{"id":"1","name":"a"}]})") << "whole number";
        QTest::newRow("no attempts") << QByteArray(R"({"plugins":[{"id":1,"name":"p","max_attempts":0}]})")
                                     << "max_attempts";
        QTest::newRow("metric low above high")
            << QByteArray(R"({"plugins":[{"id":1,"name":"p","metrics":[{"label":"x","low":5,"high":1}]}]})")
            << "low above high";
        // The lists' own errors name the element's place.
        QTest::newRow("list not an array")
            << QByteArray(R"({"groups":{}})") << R"(scenario: "groups" must be an array)";
        // The bad element comes second, so the expected path shows that indexes count from 0 and
        // that nested lists keep the path of their parent: first host, second port.
        QTest::newRow("element not an object")
            << QByteArray(R"({"hosts":[{"id":1,"name":"a","ports":[{"id":7,"name":"p"},3]}]})")
            << "hosts[0].ports[1]: must be an object";
        QTest::newRow("metric without label")
            << QByteArray(
                   R"({"plugins":[{"id":1,"name":"p"},{"id":2,"name":"q","metrics":[{"unit":"ms"}]}]})")
            << R"(plugins[1].metrics[0]: "label" is missing)";
        QTest::newRow("role not a text")
            << QByteArray(R"({"users":[{"username":"a","password":"x","roles":["admin",1]}]})")
            << "users[0]: roles must be strings";
        QTest::newRow("plugin id not whole")
            << QByteArray(R"({"hosts":[{"id":1,"name":"a","plugins":[1.5]}]})")
            << "hosts[0]: plugins must be plugin ids";
    }

    void scenarioErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mentions);
        QString error;
        // Rejection must do two things: return no scenario and fill in the error. The error is
        // printed when the fragment is not found in it.
        QVERIFY(!parse(json, &error));
        QVERIFY2(error.contains(mentions), qPrintable(error));
    }

    void generatedInstallation()
    {
        const Scenario base = fixture();
        // The numbers are groups, hosts, checks per host and ports per host. That gives 10 + 2 =
        // 12 items on a host and 20000 * 12 = 240000 in all. Users and plugins come from the base
        // scenario.
        const Scenario scenario = Scenario::generated(base, 200, 20000, 10, 2);
        QCOMPARE(scenario.validate(), QString());
        QCOMPARE(scenario.groups.size(), 200);
        QCOMPARE(scenario.hosts.size(), 20000);
        QCOMPARE(scenario.itemCount(), 20000 * 12);
        QCOMPARE(scenario.users.size(), base.users.size());
        QCOMPARE(scenario.plugins.first().name, base.plugins.first().name);

        QSet<int> topLevel;
        for (const ScenarioGroup &group : scenario.groups) {
            if (group.parentId == 0)
                topLevel.insert(group.id);
        }
        // Nested groups are the only ones allowed to hold hosts. The set must not be empty, or the
        // host loop below would have nothing valid to compare with.
        QSet<int> leaves;
        for (const ScenarioGroup &group : scenario.groups) {
            QVERIFY(group.parentId == 0 || topLevel.contains(group.parentId));
            if (group.parentId != 0)
                leaves.insert(group.id);
        }
        QVERIFY(!leaves.isEmpty());
        int withoutGroup = 0;
        for (const ScenarioHost &host : scenario.hosts) {
            QCOMPARE(host.plugins.size(), 10);
            QCOMPARE(host.ports.size(), 2);
            if (host.groupId == 0)
                ++withoutGroup;
            else
                QVERIFY(leaves.contains(host.groupId));
        }
        // Exactly one generated host stays outside the groups, so the case of a host without a
        // group also occurs in a large installation.
        QCOMPARE(withoutGroup, 1);
    }

    void softThenHardThenRecovery()
    {
        Simulation sim(fixture(), 1, T0);
        // Takes the host id and the plugin id and returns the item's position in items(). Both ids
        // are 1 here, but the result is an index and must not be mixed up with an id.
        const int ping = sim.checkIndex(1, 1); // three attempts
        QVERIFY(ping >= 0);
        QCOMPARE(sim.items()[ping].status, Status::Ok);

        sim.forceResult(ping, Status::Critical, T0 + Minute);
        // The forced result counts as run 1 and the rechecks as runs 2 to 4, since the forced
        // status stays in effect. With three attempts, failures go 1, 2, 3, 3 and hard goes false,
        // false, true, true: the counter stops at the limit.
        for (int run = 1; run <= 4; ++run) {
            if (run > 1)
                QVERIFY(sim.recheck(ping, T0 + run * Minute));
            const Item &item = sim.items()[ping];
            QCOMPARE(item.status, Status::Critical);
            QCOMPARE(item.failures, qMin(run, 3));
            QCOMPARE(item.hard, run >= 3);
        }
        QVERIFY(sim.acknowledge(ping, QStringLiteral("Olle"), QStringLiteral("ser det")));
        // Copied rather than referenced, so the checks below look at the alarm as it was before
        // the recovery changes it. Its start is the time of the first soft failure, not the moment
        // it became hard.
        const Alarm open = sim.alarms().back();
        QCOMPARE(open.startedAt, T0 + Minute);
        QVERIFY(open.hard && open.notified);
        QCOMPARE(open.ackBy, QStringLiteral("Olle"));

        // One good result is enough to recover: failures drop to 0, the state is hard at once and
        // the acknowledgement is gone. The alarm already in the log gets its clearing time, so the
        // log still holds one entry.
        sim.forceResult(ping, Status::Ok, T0 + 10 * Minute);
        const Item &item = sim.items()[ping];
        QCOMPARE(item.failures, 0);
        QVERIFY(item.hard);
        QVERIFY(!item.acknowledged);
        QCOMPARE(item.lastSuccessAt, T0 + 10 * Minute);
        QCOMPARE(sim.alarms().back().clearedAt, T0 + 10 * Minute);
        QCOMPARE(sim.alarms().size(), size_t(1));
        // An item that is Ok has nothing to acknowledge, so the call must refuse.
        QVERIFY(!sim.acknowledge(ping, QStringLiteral("Olle"), QString()));
    }

    void notificationWaitsForHardAndSilence_data()
    {
        // "before" names what is done while the check is still soft, and "notified" says whether
        // the alarm may notify once the check has turned hard.
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("notified");

        QTest::newRow("nothing in the way") << "" << true;
        QTest::newRow("acknowledged while soft") << "ack" << false;
        QTest::newRow("whole host silenced") << "host dnd" << false;
        QTest::newRow("the check silenced") << "check dnd" << false;
        QTest::newRow("another check silenced") << "other dnd" << true;
    }

    void notificationWaitsForHardAndSilence()
    {
        QFETCH(QString, before);
        QFETCH(bool, notified);

        Simulation sim(fixture(), 1, T0);
        const int ping = sim.checkIndex(1, 1);
        const int disk = sim.checkIndex(1, 2);
        const int host = sim.hostIndex(1);
        // First failure of three, so the check is soft while the acknowledgement or silence is put
        // in place. Doing that after the third failure would be too late to hold back the
        // notification.
        sim.forceResult(ping, Status::Warning, T0 + Minute);
        if (before == QLatin1String("ack"))
            QVERIFY(sim.acknowledge(ping, QStringLiteral("Olle"), QString()));
        else if (before == QLatin1String("host dnd"))
            sim.addDnd(DndScope::Host, host, -1, 0, QString(), QStringLiteral("Olle"), T0);
        else if (before == QLatin1String("check dnd"))
            sim.addDnd(DndScope::Plugin, host, ping, 60, QString(), QStringLiteral("Olle"), T0);
        else if (before == QLatin1String("other dnd"))
            sim.addDnd(DndScope::Plugin, host, disk, 60, QString(), QStringLiteral("Olle"), T0);
        // Holds for every row, since a soft alarm does not notify whatever was done before it. The
        // two rechecks that follow bring the failures from 1 to 3.
        QVERIFY(!sim.alarms().back().notified);
        sim.recheck(ping, T0 + 2 * Minute);
        sim.recheck(ping, T0 + 3 * Minute);
        QVERIFY(sim.items()[ping].hard);
        QCOMPARE(sim.alarms().back().notified, notified);
    }

    void staleAfterMissedTicks()
    {
        Simulation sim(fixture(), 1, T0);
        const int port = sim.portIndex(11);
        const qint64 collected = sim.items()[port].collectedAt;
        // From here the port stops reporting. Its collection time must stay frozen while ticks
        // pass, and that is how a client can see how old the value is.
        sim.forceOffline(port);
        const int after = sim.scenario().staleAfterTicks;
        for (int tick = 1; tick <= after; ++tick) {
            sim.tickAll(T0 + tick * Minute);
            // The status changes on the last missed tick allowed, not the one after. With a limit
            // of 3, ticks 1 and 2 still show Ok and tick 3 shows Stale.
            QCOMPARE(sim.items()[port].status, tick < after ? Status::Ok : Status::Stale);
            QCOMPARE(sim.items()[port].collectedAt, collected);
        }
        // The silent port cannot be rechecked on request, yet its stale state can be acknowledged
        // like any other problem.
        QVERIFY(!sim.recheck(port, T0 + 10 * Minute));
        QVERIFY(sim.acknowledge(port, QStringLiteral("Olle"), QString()));
        // Passing no status ends the forced silence. The next tick collects again, which brings
        // back Ok, a new collection time and the loss of the acknowledgement.
        sim.forceResult(port, std::nullopt, T0 + 11 * Minute);
        sim.tickAll(T0 + 12 * Minute);
        QCOMPARE(sim.items()[port].status, Status::Ok);
        QCOMPARE(sim.items()[port].collectedAt, T0 + 12 * Minute);
        QVERIFY(!sim.items()[port].acknowledged);
    }

    void oddsDriveTheSimulation_data()
    {
        QTest::addColumn<QByteArray>("odds");
        QTest::addColumn<QList<Status>>("expected"); // the status of every item after each step

        // The first expected status belongs to construction and each later one to a tickAll. Odds
        // of 0 and 1 leave nothing to chance, so the outcome does not depend on the seed.
        QTest::newRow("nothing fails")
            << QByteArray(R"({"fail":0,"outage":0})") << QList<Status>{Status::Ok, Status::Ok};
        QTest::newRow("everything warns")
            << QByteArray(R"({"fail":1,"recover":0,"outage":0,"warning":1,"critical":0,"unknown":0})")
            << QList<Status>{Status::Warning, Status::Warning};
        QTest::newRow("everything breaks")
            << QByteArray(R"({"fail":1,"recover":0,"outage":0,"warning":0,"critical":1,"unknown":0})")
            << QList<Status>{Status::Critical, Status::Critical};
        // Failing and recovering are both certain, so the status flips on every step: Unknown, Ok,
        // Unknown.
        QTest::newRow("fails and recovers")
            << QByteArray(R"({"fail":1,"recover":1,"outage":0,"warning":0,"critical":0,"unknown":1})")
            << QList<Status>{Status::Unknown, Status::Ok, Status::Unknown};
        // Construction already counts as a missed report. With the limit of 3 set in the test, the
        // item is Pending after misses 1 and 2 and Stale after miss 3, without ever having been
        // Ok.
        QTest::newRow("never reports") << QByteArray(R"({"fail":0,"outage":1,"resume":0})")
                                       << QList<Status>{Status::Pending, Status::Pending, Status::Stale};
    }

    void oddsDriveTheSimulation()
    {
        QFETCH(QByteArray, odds);
        QFETCH(QList<Status>, expected);

        QString error;
        // Two checks and one port, so the same odds are seen to drive both kinds of item. A single
        // attempt per check keeps the steps free of retries.
        const auto scenario =
            parse(R"({"stale_after_ticks":3,"odds":)" + odds +
                      R"(,"plugins":[{"id":1,"name":"p","max_attempts":1}],)"
                      R"("hosts":[{"id":1,"name":"a","plugins":[1]},{"id":2,"name":"b","plugins":[1],)"
                      R"("ports":[{"id":1,"name":"x"}]}]})",
                  &error);
        QVERIFY2(scenario, qPrintable(error));
        // Construction runs the first step.
        Simulation sim(*scenario, 3, T0);
        for (int step = 0; step < expected.size(); ++step) {
            // tickAll runs every check, whereas tick runs just those that are due and would leave
            // some items a step behind the expected list.
            if (step > 0)
                sim.tickAll(T0 + step * Minute);
            for (const Item &item : sim.items())
                QCOMPARE(item.status, expected.at(step));
        }
    }

    // Checks run every one to five minutes, spread over time, so a 5 s step moves the times of a
    // few percent of the rows; a step of every check moves nearly all of them.
    void stepMovesTheTimesOfTheChecksThatAreDue_data()
    {
        QTest::addColumn<bool>("everyCheck");
        QTest::addColumn<double>("lowest"); // share of rows whose time moved, each step
        QTest::addColumn<double>("highest");

        // 5 s over intervals of 1 to 5 minutes: 3.8 % of the rows on average.
        QTest::newRow("due checks") << false << 0.015 << 0.065;
        // The 3.8 % fits whole intervals of 1 to 5 minutes in equal shares: (1 + 1/2 + 1/3 + 1/4 +
        // 1/5) / 5 is about 0.457, and times 5 s / 60 s gives 0.038. The limits leave room for
        // uneven spreading between steps.
        QTest::newRow("every check") << true << 1.0 << 1.0;
    }

    void stepMovesTheTimesOfTheChecksThatAreDue()
    {
        QFETCH(bool, everyCheck);
        QFETCH(double, lowest);
        QFETCH(double, highest);

        // Nothing fails or stops reporting there, so every run moves its row's time.
        Simulation sim(Scenario::generated(fixture(), 20, 2000, 10, 2), 7, T0);
        // 2000 hosts with 12 items give 24000 rows, enough for the share of a single step to stay
        // near its average. Rows are compared by position, so items() must keep its order between
        // ticks.
        std::vector<qint64> before = shownTimes(sim);
        constexpr qint64 Step = 5000;
        for (int step = 1; step <= 24; ++step) {
            if (everyCheck)
                sim.tickAll(T0 + step * Step);
            else
                sim.tick(T0 + step * Step);
            const std::vector<qint64> after = shownTimes(sim);
            int moved = 0;
            for (size_t i = 0; i < after.size(); ++i)
                moved += after[i] != before[i];
            const double share = double(moved) / double(after.size());
            QVERIFY2(share >= lowest && share <= highest, qPrintable(QString::number(share)));
            // Moves the baseline forward, so each share covers one step of 5 s and not everything
            // since the start.
            before = after;
        }
    }

    // Every check runs at least once in five minutes and at most once a minute.
    void checksRunEveryOneToFiveMinutes()
    {
        Simulation sim(Scenario::generated(fixture(), 4, 300, 10, 2), 9, T0);
        const size_t items = sim.items().size();
        std::vector<int> runs(items, 0);
        std::vector<qint64> last(items, 0);
        // Construction has already given the items a collection time. Starting from it keeps that
        // first run out of the count.
        for (size_t i = 0; i < items; ++i)
            last[i] = sim.items()[i].collectedAt;
        constexpr int Minutes = 10;
        for (qint64 at = T0 + 5000; at <= T0 + Minutes * Minute; at += 5000) {
            sim.tick(at);
            for (size_t i = 0; i < items; ++i) {
                const Item &item = sim.items()[i];
                // A run is recognised by its changed collection time. Sampling every 5 s cannot
                // miss one as long as runs of the same check are at least a minute apart.
                if (item.collectedAt != last[i]) {
                    ++runs[i];
                    last[i] = item.collectedAt;
                }
                // Checked from the first sample on, so the times left by construction must also be
                // less than five minutes old when ticking begins.
                QVERIFY2(at - item.collectedAt <= 5 * Minute, qPrintable(item.name));
            }
        }
        const auto [fewest, most] = std::minmax_element(runs.begin(), runs.end());
        QVERIFY(*most <= Minutes);
        // Ten minutes hold two runs at the slowest pace. One is taken off for a run that falls
        // just outside the window, so the lowest count accepted is 10 / 5 - 1 = 1.
        QVERIFY(*fewest >= Minutes / 5 - 1);
        // Spread: neither all at the same pace nor all at the same moment.
        QVERIFY(*most >= Minutes - 1 && *fewest <= Minutes / 5 + 1);
    }

    // A site of 20 000 hosts raises tens of new alarms a minute, as a real one does.
    void generatedSiteRaisesTensOfAlarmsAMinute()
    {
        // Built on the default scenario because the fixture's checks do not fail by themselves.
        // Over three minutes the accepted range is 30 to 299 new alarms. Archived ones start
        // before T0 and are not counted.
        Simulation sim(Scenario::generated(defaultScenario(), 200, 20000, 10, 2), 1, T0);
        constexpr int Minutes = 3;
        for (qint64 at = T0 + 5000; at <= T0 + Minutes * Minute; at += 5000)
            sim.tick(at);
        const auto [opened, cleared] = alarmsOpenedAndCleared(sim, T0);
        QVERIFY2(opened >= 10 * Minutes && opened < 100 * Minutes, qPrintable(QString::number(opened)));
        QVERIFY2(cleared > 0, qPrintable(QString::number(cleared)));
    }

    // The demo's few dozen hosts stay lively: alarms open and clear within every quarter of an hour.
    void defaultScenarioShowsAlarmsComingAndGoing()
    {
        Simulation sim(defaultScenario(), 11, T0);
        constexpr qint64 Quarter = 15 * Minute;
        for (int quarter = 0; quarter < 4; ++quarter) {
            // Each quarter runs from just after its start up to and including its end, which
            // matches the strict comparison in the counting helper. An alarm at the boundary falls
            // in the earlier quarter.
            const qint64 from = T0 + quarter * Quarter;
            for (qint64 at = from + 5000; at <= from + Quarter; at += 5000)
                sim.tick(at);
            const auto [opened, cleared] = alarmsOpenedAndCleared(sim, from);
            QVERIFY2(opened >= 3 && cleared >= 3,
                     qPrintable(QStringLiteral("%1 opened, %2 cleared in quarter %3")
                                    .arg(opened)
                                    .arg(cleared)
                                    .arg(quarter)));
        }
    }

    void dndExpires()
    {
        Simulation sim(fixture(), 1, T0);
        const int host = sim.hostIndex(3);
        // One entry lasting a minute and one with length 0, which has no end. Only the first may
        // disappear through expireDnd.
        const int timed = sim.addDnd(DndScope::Host, host, -1, 1, QString(), QStringLiteral("Olle"), T0);
        const int open =
            sim.addDnd(DndScope::Port, host, sim.portIndex(12), 0, QString(), QStringLiteral("Olle"), T0);
        QCOMPARE(sim.activeDnd().size(), 2);
        const quint64 revision = sim.revision();
        // The end is exact to the millisecond: at T0 + 59999 the entry is still active, at T0 +
        // 60000 it is gone. The revision must change only when something really expired.
        sim.expireDnd(T0 + Minute - 1);
        QCOMPARE(sim.activeDnd().size(), 2);
        QCOMPARE(sim.revision(), revision);
        sim.expireDnd(T0 + Minute);
        QCOMPARE(sim.activeDnd().size(), 1);
        QCOMPARE(sim.activeDnd().first().id, open);
        QVERIFY(sim.revision() != revision);
        // An expired entry can no longer be cancelled. The open one survives a whole year of
        // expiry and can still be cancelled by its id.
        QVERIFY(!sim.cancelDnd(timed));
        sim.expireDnd(T0 + 365LL * 24 * 60 * Minute);
        QVERIFY(sim.cancelDnd(open));
        QVERIFY(sim.activeDnd().isEmpty());
    }

    void rollupSumsUp()
    {
        Simulation sim(fixture(), 1, T0);
        const Scenario &scenario = sim.scenario();
        const int web = sim.hostIndex(1);
        const int sw = sim.hostIndex(3);
        sim.forceResult(sim.checkIndex(1, 2), Status::Critical, T0);
        sim.forceOffline(sim.portIndex(12));
        // The port turns stale only after the full number of missed ticks. The forced critical
        // result has to last through all of them, as the counts at the end expect.
        for (int tick = 1; tick <= scenario.staleAfterTicks; ++tick)
            sim.tickAll(T0 + tick * Minute);
        QVERIFY(sim.acknowledge(sim.checkIndex(1, 2), QStringLiteral("Olle"), QString()));
        // The silenced port is the one that still reports, not the stale one. A single silenced
        // item is enough to set the flag on its host.
        sim.addDnd(DndScope::Port, sw, sim.portIndex(11), 0, QString(), QStringLiteral("Olle"), T0);

        const Rollup &rollup = sim.rollup();
        QCOMPARE(rollup.hostStatus[web], Status::Critical);
        QCOMPARE(rollup.hostStatus[sw], Status::Stale);
        QCOMPARE(rollup.hostStatus[sim.hostIndex(2)], Status::Ok);
        // "Kontor" holds both hosts, "Nord" holds "Kontor": stale outranks critical.
        QCOMPARE(rollup.groupStatus[sim.groupIndex(2)], Status::Stale);
        QCOMPARE(rollup.groupStatus[sim.groupIndex(1)], Status::Stale);
        QCOMPARE(rollup.overall, Status::Stale);
        // Compared for equality, so a stray extra flag also fails. The web host has just the
        // acknowledgement and the other host just the silence, while both groups above them carry
        // the two flags together.
        QCOMPARE(rollup.hostFlags[web], quint8(Rollup::HasAcked));
        QCOMPARE(rollup.hostFlags[sw], quint8(Rollup::HasDnd));
        for (int group : {1, 2})
            QCOMPARE(rollup.groupFlags[sim.groupIndex(group)], quint8(Rollup::HasAcked | Rollup::HasDnd));
        QCOMPARE(rollup.counts[int(Status::Critical)], 1);
        QCOMPARE(rollup.counts[int(Status::Stale)], 1);
        // Every item except the critical check and the stale port must be Ok. This also shows that
        // the ticks above caused no failures of their own.
        QCOMPARE(rollup.counts[int(Status::Ok)], scenario.itemCount() - 2);
    }

    void sameSeedSameRun()
    {
        QString error;
        const auto scenario = Scenario::load(defaultScenarioPath(), &error);
        QVERIFY2(scenario, qPrintable(error));
        Simulation a(*scenario, 42, T0);
        Simulation b(*scenario, 42, T0);
        Simulation other(*scenario, 43, T0);
        for (int tick = 1; tick <= 20; ++tick) {
            a.tick(T0 + tick * 5000);
            b.tick(T0 + tick * 5000);
            other.tick(T0 + tick * 5000);
        }
        // Compares the produced documents rather than internal fields, so a difference in what a
        // client receives is caught as well. Another seed must give another tree, or the seed
        // would have no effect.
        QVERIFY(documents::tree(a) == documents::tree(b));
        QVERIFY(documents::statusTail(a, QString()) == documents::statusTail(b, QString()));
        QVERIFY(documents::tree(a) != documents::tree(other));
        // Guards against an empty success: two runs in which nothing happened would be equal too.
        QVERIFY(!a.alarms().empty());
    }

    void alarmLogKeepsOpenAlarmsWhenTrimmed()
    {
        Scenario scenario = fixture();
        scenario.alarmLogLimit = 8;
        Simulation sim(scenario, 1, T0);
        const int lasting = sim.checkIndex(2, 1);
        const int flapping = sim.checkIndex(3, 1);
        // This alarm is opened first and stays open, which makes it the oldest entry and the first
        // to go if trimming looked at age alone.
        sim.forceResult(lasting, Status::Warning, T0);
        const qint64 lastingAlarm = sim.items()[lasting].openAlarm;
        for (int i = 1; i <= 30; ++i) {
            sim.forceResult(flapping, Status::Critical, T0 + i * Minute);
            sim.forceResult(flapping, Status::Ok, T0 + i * Minute + 1000);
            sim.tick(T0 + i * Minute + 2000);
            // The log may exceed its limit by a quarter before it is trimmed: 8 + 2 = 10 entries.
            // The size is read after the tick, while the loop opens 30 alarms in total.
            QVERIFY(sim.alarms().size() <= size_t(8 + 8 / 4));
        }
        QCOMPARE(sim.alarms().front().id, lastingAlarm);
        qint64 previous = 0;
        for (const Alarm &alarm : sim.alarms()) {
            QVERIFY(alarm.id > previous);
            previous = alarm.id;
        }
        // After all the trimming the item must still find its own alarm, now at another place in
        // the log, and write the clearing time there.
        sim.forceResult(lasting, Status::Ok, T0 + 40 * Minute);
        QCOMPARE(sim.alarms().front().clearedAt, T0 + 40 * Minute);
    }

    void generatedInstallationHasWeeksOfClosedAlarms()
    {
        // The default odds, so the history steps open alarms of their own after the archive.
        QString error;
        const auto base = Scenario::load(defaultScenarioPath(), &error);
        QVERIFY2(base, qPrintable(error));
        const Scenario scenario = Scenario::generated(*base, 4, 300, 4, 2);
        QVERIFY(scenario.archivedAlarms >= 100000);
        // Archived alarms are closed ones, which trimming may drop. A smaller limit would eat into
        // the archive that the rest of this test reads.
        QVERIFY(scenario.alarmLogLimit >= scenario.archivedAlarms);
        const Simulation sim(scenario, 3, T0);
        // The simulated history ends at T0 and the archive lies before it. The cast comes first so
        // that the whole product is computed in 64 bits.
        const qint64 historyStart = T0 - qint64(scenario.historyTicks) * scenario.historySeconds * 1000;

        const auto &alarms = sim.alarms();
        QVERIFY(alarms.size() > size_t(scenario.archivedAlarms));
        QSet<QString> actors;
        // Users without roles are left out, so an archived acknowledgement signed by one of them
        // fails the test.
        for (const ScenarioUser &user : scenario.users) {
            if (!user.roles.isEmpty())
                actors.insert(user.name);
        }
        QSet<int> items;
        int acknowledged = 0;
        int soft = 0;
        for (size_t i = 0; i < alarms.size(); ++i) {
            const Alarm &alarm = alarms[i];
            const Item &item = sim.items()[size_t(alarm.item)];
            QCOMPARE(alarm.host, item.host);
            QCOMPARE(sim.names().at(alarm.nameIndex), item.name);
            QVERIFY(alarm.status == Status::Warning || alarm.status == Status::Critical ||
                    alarm.status == Status::Unknown);
            // A soft alarm must not be marked as notified. This and the ordering below hold for
            // the entire log, including where the archive meets the simulated history.
            QVERIFY(alarm.hard || !alarm.notified);
            if (i > 0) {
                QVERIFY(alarm.id > alarms[i - 1].id);
                QVERIFY(alarm.startedAt >= alarms[i - 1].startedAt);
            }
            // The archive fills the first archivedAlarms places. Later entries come from the
            // history steps and may still be open, so the stricter rules below do not apply to
            // them.
            if (i >= size_t(scenario.archivedAlarms))
                continue;
            QVERIFY(alarm.clearedAt > alarm.startedAt);
            QVERIFY(alarm.clearedAt < historyStart);
            QVERIFY(alarm.startedAt >= historyStart - 31LL * 24 * 60 * Minute);
            // Without a name there must be no comment either; with a name, it must belong to a
            // user who has a role.
            QVERIFY(alarm.ackBy.isEmpty() ? alarm.ackComment.isEmpty() : actors.contains(alarm.ackBy));
            acknowledged += !alarm.ackBy.isEmpty();
            soft += !alarm.hard;
            items.insert(alarm.item);
        }
        // A believable mix, not all of one kind.
        QVERIFY(acknowledged > 0 && acknowledged < scenario.archivedAlarms / 2);
        QVERIFY(soft > 0 && soft < scenario.archivedAlarms / 2);
        // 300 hosts with 4 checks and 2 ports make 1800 items, so the archive has to touch more
        // than 900 different ones.
        QVERIFY(items.size() > int(sim.items().size()) / 2);
    }

    void alarmLogSearchMatchesHostOrCheck_data()
    {
        QTest::addColumn<QString>("q");
        QTest::addColumn<bool>("active");

        QTest::newRow("check name in capitals") << "DISK" << false;
        QTest::newRow("part of host names") << "host-001" << false;
        QTest::newRow("port name with slashes") << "gi1/0/2" << false;
        // An alarm whose host and item both match must still be listed once.
        QTest::newRow("host and check names both hold it") << "o" << false;
        QTest::newRow("open alarms of a check") << "ping" << true;
        QTest::newRow("nothing matches") << "zzz" << false;
        QTest::newRow("no search, open only") << "" << true;
        QTest::newRow("no search") << "" << false;
    }

    void alarmLogSearchMatchesHostOrCheck()
    {
        QFETCH(QString, q);
        QFETCH(bool, active);

        Scenario scenario = Scenario::generated(fixture(), 2, 120, 2, 2);
        // Set after generating, to replace the much larger archive and keep the comparison quick
        // while still filling several pages.
        scenario.archivedAlarms = 5000;
        Simulation sim(scenario, 5, T0);
        // Takes every seventh item, up to index 273 of the 120 * 4 = 480. These alarms are never
        // cleared here, so the rows for open alarms have something to find.
        for (int i = 0; i < 40; ++i)
            sim.forceResult(i * 7, Status::Critical, T0 + i * Minute);

        // The log's answer, newest first, against a plain reading of every alarm.
        QList<qint64> expected;
        for (auto it = sim.alarms().rbegin(); it != sim.alarms().rend(); ++it) {
            const Item &item = sim.items()[size_t(it->item)];
            const QString &host = scenario.hosts.at(item.host).name;
            // A clearing time of 0 marks an alarm as open.
            if (active && it->clearedAt != 0)
                continue;
            if (!item.name.contains(q, Qt::CaseInsensitive) && !host.contains(q, Qt::CaseInsensitive))
                continue;
            expected.append(it->id);
        }
        QList<qint64> seen;
        // Starts at a value no count can have.
        int total = -1;
        for (int page = 1; page <= 200; ++page) {
            documents::AlarmQuery query;
            query.page = page;
            query.limit = 1000;
            query.active = active;
            query.q = q;
            const QJsonObject document = QJsonDocument::fromJson(documents::alarmLog(sim, query)).object();
            total = document.value(QLatin1String("total")).toInt();
            // Asking past the last page is answered with a different page number, and that ends
            // the loop. The page size the log really uses therefore does not matter, and the cap
            // of 200 stops the loop if the number always agrees.
            if (document.value(QLatin1String("page")).toInt() != page)
                break;
            for (const QJsonValue &alarm : document.value(QLatin1String("items")).toArray())
                seen.append(alarm.toObject().value(QLatin1String("id")).toInteger());
        }
        QCOMPARE(total, int(expected.size()));
        // Checks order as well as content, so a repeated, skipped or misplaced alarm at a page
        // boundary shows up here.
        QCOMPARE(seen, expected);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file.
// It has to come after the class, whose definition the generated code uses.
TEVRA_TEST_MAIN(TestDemoSimulation)
#include "tst_demosimulation.moc"
