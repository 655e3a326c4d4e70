#pragma once

#include "scenario.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// States of checks and ports, in the server's own words; None only sums up
// hosts and groups that hold nothing.
enum class Status : quint8 { Ok, Warning, Critical, Unknown, Pending, Stale, None };

namespace status {
const char *word(Status status);
std::optional<Status> fromWord(const QString &word);
// Severity for summing up a host or group: stale above critical.
int rank(Status status);
} // namespace status

// One monitored thing: a check (a plugin on a host) or a switch port.
struct Item
{
    // The members every document reads come first, to share a cache line.
    Status status = Status::Pending;
    Status result = Status::Ok; // the last collected result
    bool port = false;
    bool hard = true;
    bool acknowledged = false;
    bool collecting = true;
    bool forcedOffline = false;
    int host = 0;      // index into the hosts
    int id = 0;        // plugin id or port id
    int nameIndex = 0; // into Simulation::names(): checks of one plugin share it
    int failures = 0;
    int maxAttempts = 1;
    int missedRuns = 0; // runs in a row that brought no result
    int plugin = -1;    // index into the scenario's plugins; -1 for a port
    qint64 intervalMs = 60000;
    qint64 dueAt = 0; // when the check runs next
    qint64 collectedAt = 0;
    qint64 lastSuccessAt = 0;
    qint64 openAlarm = 0; // id of the open alarm, 0 for none
    const Odds *odds = nullptr;
    std::optional<Status> forced;
    QString name;
    QByteArray nameJson;
    QString ackBy;
    QString ackComment;
};

struct HostState
{
    int firstItem = 0; // the host's checks come first, then its ports
    int firstPort = 0;
    int endItem = 0;
    QByteArray nameJson;
    QByteArray addressJson;
};

struct Alarm
{
    qint64 id = 0;
    int item = 0;
    // Copies of the item's, so that a search of a long log reads the alarms alone.
    int host = 0;
    int nameIndex = 0;
    Status status = Status::Warning; // the most severe state of the episode
    bool hard = false;
    bool notified = false;
    qint64 startedAt = 0;
    qint64 clearedAt = 0; // 0 while open
    QString ackBy;
    QString ackComment;
};

enum class DndScope { Host, Plugin, Port };

struct DndSession
{
    int id = 0;
    DndScope scope = DndScope::Host;
    int host = 0;  // host index
    int item = -1; // item index; -1 for the host scope
    QString reason;
    QString createdBy;
    qint64 createdAt = 0;
    qint64 endsAt = 0; // 0: until further notice
};

// What hosts and groups carry from below, and the counters of the summary.
struct Rollup
{
    enum Flag : quint8 { Dnd = 1, HasDnd = 2, HasAcked = 4 };

    std::vector<Status> hostStatus;
    std::vector<quint8> hostFlags;
    std::vector<Status> groupStatus;
    std::vector<quint8> groupFlags;
    std::vector<int> itemDnd;    // index into activeDnd() of the newest covering period, or -1
    std::vector<int> problems;   // items that are not ok, in item order
    std::array<int, 6> counts{}; // by Status, Ok to Stale
    int total = 0;
    Status overall = Status::Ok;
};

// The simulated installation. Every change bumps revision(), so documents
// built from one revision can be reused until the next.
class Simulation
{
public:
    // Runs the scenario's history up to `nowMs`, so the server starts with
    // believable states and a filled alarm log.
    Simulation(const Scenario &scenario, quint64 seed, qint64 nowMs);
    // Items point into the scenario copy held here.
    Simulation(const Simulation &) = delete;
    Simulation &operator=(const Simulation &) = delete;

    const Scenario &scenario() const { return m_scenario; }
    quint64 revision() const { return m_revision; }
    int tickCount() const { return m_ticks; }

    // One simulation step, as a real server's scheduler takes it: only the
    // checks whose interval has passed run (collect, fail, recover, go stale),
    // so only their times move.
    void tick(qint64 nowMs);
    // A step in which every check runs at once, whatever its interval: the
    // worst case for a client, every row's time changing.
    void tickAll(qint64 nowMs);

    const std::vector<Item> &items() const { return m_items; }
    const std::vector<HostState> &hosts() const { return m_hosts; }
    // The distinct names of checks and ports.
    const QStringList &names() const { return m_names; }
    int hostIndex(int hostId) const;
    int checkIndex(int hostId, int pluginId) const;
    int portIndex(int portId) const;
    int groupIndex(int groupId) const;

    // False when the item has nothing to acknowledge (it is ok or pending).
    bool acknowledge(int item, const QString &by, const QString &comment);
    void unacknowledge(int item);
    // Runs the check at once; returns false when it cannot report (forced offline).
    bool recheck(int item, qint64 nowMs);
    int recheckHost(int host, qint64 nowMs);
    // For tests: a fixed result from now on (nullopt: back to chance), or no reports at all.
    void forceResult(int item, std::optional<Status> result, qint64 nowMs);
    void forceOffline(int item);

    int addDnd(DndScope scope, int host, int item, int minutes, const QString &reason, const QString &by,
               qint64 nowMs);
    bool cancelDnd(int id);
    // Ends the periods whose time is up.
    void expireDnd(qint64 nowMs);
    const QList<DndSession> &activeDnd() const { return m_dnd; }

    // Oldest first.
    const std::vector<Alarm> &alarms() const { return m_alarms; }
    const Rollup &rollup() const;

    const QByteArray &outputJson(const Item &item) const;

private:
    // Gives every check its interval and a first run within it, so that runs
    // are spread over time instead of falling on the same step.
    void spreadRuns(qint64 nowMs);
    void step(qint64 nowMs, bool everyCheck);
    void run(int index, qint64 nowMs);
    Status draw(const Item &item);
    void apply(int index, Status result, qint64 nowMs);
    void miss(int index);
    // Keeps the compact copy of status and acknowledgement that rollup() reads.
    void sync(int index);
    bool covered(int index) const;
    Alarm *openAlarm(const Item &item);
    void archive(qint64 untilMs);
    void trimAlarms();
    void changed() { ++m_revision; }

    Scenario m_scenario;
    QRandomGenerator m_random;
    std::vector<Item> m_items;
    std::vector<quint8> m_hot; // per item: status, and 0x10 when acknowledged
    std::vector<HostState> m_hosts;
    QStringList m_names;
    QHash<int, int> m_hostById;
    QHash<quint64, int> m_checkByIds;
    QHash<int, int> m_portById;
    QHash<int, int> m_groupById;
    std::vector<int> m_groupsDeepestFirst;
    std::vector<int> m_groupParent;                   // group index, or -1
    std::vector<int> m_hostGroup;                     // group index of each host, or -1
    std::vector<std::array<QByteArray, 5>> m_outputs; // per plugin, then one for ports; by Status Ok..Pending
    std::vector<Alarm> m_alarms;
    QList<DndSession> m_dnd;
    qint64 m_nextAlarmId = 1;
    int m_nextDndId = 1;
    int m_ticks = 0;
    quint64 m_revision = 1;
    mutable Rollup m_rollup;
    mutable quint64 m_rollupRevision = 0;
};
