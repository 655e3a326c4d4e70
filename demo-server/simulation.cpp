/*
 * Simulates the checks and ports of an installation over time, with their alarm log and silenced
 * periods. The constructor lays the items out host by host and plays back a history; after that
 * each step expires old silences and sends due items through run(), which either records a missed
 * run or draws a result for apply(). apply() moves the item between states and opens, raises or
 * closes its alarm. rollup() sums the items up per host and group from m_hot, so a change of an
 * item's status or acknowledgement must be followed by sync(). Random choices come from one seeded
 * generator, so the order of draws matters for repeatable runs.
 */
#include "simulation.h"

#include "jsonwriter.h"

#include <algorithm>
#include <cmath>

namespace status {

const char *word(Status status)
{
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::Warning:
        return "warning";
    case Status::Critical:
        return "critical";
    case Status::Unknown:
        return "unknown";
    case Status::Pending:
        return "pending";
    case Status::Stale:
        return "stale";
    case Status::None:
        break;
    }
    return "none";
}

// Status::None is left out of the list, so "none" gives no value, like an unknown word. The
// comparison is case-sensitive.
std::optional<Status> fromWord(const QString &word)
{
    for (Status status :
         {Status::Ok, Status::Warning, Status::Critical, Status::Unknown, Status::Pending, Status::Stale}) {
        if (word == QLatin1String(status::word(status)))
            return status;
    }
    return std::nullopt;
}

// Higher is worse when states are summed up: stale outranks critical, and a warning (4) outranks
// unknown (3). None has -1, so it gives way to whatever it is combined with.
int rank(Status status)
{
    // By Status: ok, warning, critical, unknown, pending, stale, none.
    static constexpr int ranks[] = {1, 4, 5, 3, 2, 6, -1};
    return ranks[int(status)];
}

} // namespace status

namespace {

// The host id fills the upper 32 bits and the plugin id the lower ones: host 2 with plugin 7 gives
// 0x0000000200000007. Going through quint32 keeps a negative plugin id from spreading its sign
// bits over the host's half.
quint64 checkKey(int hostId, int pluginId)
{
    return (quint64(quint32(hostId)) << 32) | quint32(pluginId);
}

Status worse(Status a, Status b)
{
    return status::rank(b) > status::rank(a) ? b : a;
}

// How bad an episode got, as the tray ranks alarms.
int alarmSeverity(Status status)
{
    switch (status) {
    case Status::Critical:
        return 3;
    case Status::Unknown:
        return 2;
    case Status::Warning:
        return 1;
    default:
        return 0;
    }
}

// Pending and stale do not count: neither is a result that a check reported.
bool isFailure(Status status)
{
    return status == Status::Warning || status == Status::Critical || status == Status::Unknown;
}

// Indexed by the first five values of Status, ok to pending; stale and none have no text of their
// own. The texts are quoted once here, so outputJson() can hand out references instead of building
// JSON for each item.
std::array<QByteArray, 5> outputTexts(const QHash<QString, QString> &given)
{
    static const char *const fallback[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN - inget svar",
                                           "Väntar på första kontrollen"};
    std::array<QByteArray, 5> texts;
    for (int i = 0; i < 5; ++i) {
        const QString word = QLatin1String(status::word(Status(i)));
        texts[i] = JsonWriter::quoted(given.value(word, QString::fromUtf8(fallback[i])));
    }
    return texts;
}

// How often checks run, as operators set them up: every one to five minutes.
constexpr int MinIntervalMinutes = 1;
constexpr int MaxIntervalMinutes = 5;

std::array<quint32, 2> seedWords(quint64 seed)
{
    return {quint32(seed), quint32(seed >> 32)};
}

} // namespace

Simulation::Simulation(const Scenario &scenario, quint64 seed, qint64 nowMs)
    : m_scenario(scenario), m_random(seedWords(seed).data(), 2)
{
    for (const ScenarioPlugin &plugin : m_scenario.plugins)
        m_outputs.push_back(outputTexts(plugin.output));
    // The ports' texts go in last, after one entry per plugin; outputJson() relies on that by
    // taking back() for ports and the plugin index for checks.
    m_outputs.push_back(outputTexts(m_scenario.portOutput));

    QHash<int, int> pluginById;
    for (int i = 0; i < m_scenario.plugins.size(); ++i)
        pluginById.insert(m_scenario.plugins.at(i).id, i);

    QHash<QString, int> nameIndex;
    // Gives equal names one shared index into m_names, so items and alarms can carry a number
    // instead of a copy of the text.
    auto indexOfName = [this, &nameIndex](const QString &name) {
        const auto it = nameIndex.constFind(name);
        if (it != nameIndex.cend())
            return *it;
        m_names.append(name);
        return *nameIndex.insert(name, int(m_names.size()) - 1);
    };

    m_items.reserve(m_scenario.itemCount());
    m_hosts.reserve(m_scenario.hosts.size());
    for (int h = 0; h < m_scenario.hosts.size(); ++h) {
        const ScenarioHost &entry = m_scenario.hosts.at(h);
        HostState host;
        host.nameJson = JsonWriter::quoted(entry.name);
        host.addressJson = JsonWriter::quoted(entry.address);
        // A host's items lie together, checks before ports. If the first host has 3 checks and 2
        // ports, firstItem is 0, firstPort 3 and endItem 5, and the next host starts at 5.
        // recheckHost() and rollup() walk these ranges, so items must not be reordered or inserted
        // later.
        host.firstItem = int(m_items.size());
        m_hostById.insert(entry.id, h);
        for (int pluginId : entry.plugins) {
            const int index = pluginById.value(pluginId);
            const ScenarioPlugin &plugin = m_scenario.plugins.at(index);
            Item item;
            item.host = h;
            item.id = pluginId;
            item.plugin = index;
            item.name = plugin.name;
            item.nameIndex = indexOfName(plugin.name);
            item.nameJson = JsonWriter::quoted(plugin.name);
            item.maxAttempts = plugin.maxAttempts;
            // A pointer into the scenario's own list, so that list must not grow or be replaced
            // while the items exist.
            item.odds = &m_scenario.plugins[index].odds;
            m_checkByIds.insert(checkKey(entry.id, pluginId), int(m_items.size()));
            m_items.push_back(std::move(item));
        }
        host.firstPort = int(m_items.size());
        for (const ScenarioPort &portEntry : entry.ports) {
            Item item;
            item.port = true;
            item.host = h;
            item.id = portEntry.id;
            item.name = portEntry.name;
            item.nameIndex = indexOfName(portEntry.name);
            item.nameJson = JsonWriter::quoted(portEntry.name);
            item.maxAttempts = m_scenario.portMaxAttempts;
            item.odds = &m_scenario.portOdds;
            m_portById.insert(portEntry.id, int(m_items.size()));
            m_items.push_back(std::move(item));
        }
        host.endItem = int(m_items.size());
        m_hosts.push_back(host);
    }

    for (int g = 0; g < m_scenario.groups.size(); ++g)
        m_groupById.insert(m_scenario.groups.at(g).id, g);
    // Needs m_groupById filled first. A host with group id 0 or an id that no group has gets -1
    // and counts only toward the overall status.
    for (const ScenarioHost &entry : m_scenario.hosts)
        m_hostGroup.push_back(entry.groupId != 0 ? m_groupById.value(entry.groupId, -1) : -1);
    m_hot.resize(m_items.size());
    for (int i = 0; i < int(m_items.size()); ++i)
        sync(i);

    // Groups sum up their children, so the deepest are summed first.
    std::vector<int> depth(m_scenario.groups.size(), 0);
    for (int g = 0; g < m_scenario.groups.size(); ++g) {
        const int parentId = m_scenario.groups.at(g).parentId;
        m_groupParent.push_back(parentId != 0 ? m_groupById.value(parentId, -1) : -1);
        // Counts the steps up to the root. The parent links must not form a circle, or the walk
        // would not end.
        for (int p = m_groupParent.back(); p >= 0;
             p = m_groupById.value(m_scenario.groups.at(p).parentId, -1))
            ++depth[g];
        m_groupsDeepestFirst.push_back(g);
    }
    std::stable_sort(m_groupsDeepestFirst.begin(), m_groupsDeepestFirst.end(),
                     [&depth](int a, int b) { return depth[a] > depth[b]; });

    // The playback covers historyTicks steps that end at nowMs; with 10 steps of 60 seconds it
    // starts ten minutes back. The archive is made first, so its alarms get the lower ids and end
    // before the first played step.
    const qint64 stepMs = qint64(m_scenario.historySeconds) * 1000;
    const int historyTicks = m_scenario.historyTicks;
    const qint64 start = nowMs - qint64(historyTicks) * stepMs;
    archive(start);
    // A server that has run for a while has a result of every check.
    spreadRuns(start);
    tickAll(start);
    for (int i = 1; i <= historyTicks; ++i)
        tick(i < historyTicks ? start + i * stepMs : nowMs);
}

// Gives each item a whole number of minutes as its interval and a random first run from 1 ms after
// nowMs up to one full interval later, so that the items don't all fall due in the same step.
void Simulation::spreadRuns(qint64 nowMs)
{
    for (Item &item : m_items) {
        const int minutes =
            MinIntervalMinutes + int(m_random.bounded(MaxIntervalMinutes - MinIntervalMinutes + 1));
        item.intervalMs = qint64(minutes) * 60000;
        item.dueAt = nowMs + 1 + qint64(m_random.bounded(int(item.intervalMs)));
    }
}

int Simulation::hostIndex(int hostId) const
{
    return m_hostById.value(hostId, -1);
}

int Simulation::checkIndex(int hostId, int pluginId) const
{
    return m_checkByIds.value(checkKey(hostId, pluginId), -1);
}

int Simulation::portIndex(int portId) const
{
    return m_portById.value(portId, -1);
}

int Simulation::groupIndex(int groupId) const
{
    return m_groupById.value(groupId, -1);
}

// A stale item still shows the text of its last result, since miss() changes the status but leaves
// the result alone. The reference points into m_outputs.
const QByteArray &Simulation::outputJson(const Item &item) const
{
    const auto &texts = item.port ? m_outputs.back() : m_outputs[item.plugin];
    if (item.status == Status::Pending)
        return texts[int(Status::Pending)];
    return texts[int(item.result)];
}

// Works from the last result, not the status, so an item that was stale carries on where it left
// off. A failing item first gets its chance to recover, then to change to a newly drawn failure,
// which may be the same one again; otherwise it stays as it is. A forced result takes no random
// number.
Status Simulation::draw(const Item &item)
{
    if (item.forced)
        return *item.forced;
    const Odds &odds = *item.odds;
    auto failure = [&]() {
        // The three odds act as weights and need not add up to 1. With warning 6, critical 3 and
        // unknown 1, r lies between 0 and 10, and 7.5 falls in the critical part from 6 to 9.
        const double r = m_random.generateDouble() * (odds.warning + odds.critical + odds.unknown);
        if (r < odds.warning)
            return Status::Warning;
        return r < odds.warning + odds.critical ? Status::Critical : Status::Unknown;
    };
    if (item.result == Status::Ok)
        return m_random.generateDouble() < odds.fail ? failure() : Status::Ok;
    if (m_random.generateDouble() < odds.recover)
        return Status::Ok;
    return m_random.generateDouble() < odds.escalate ? failure() : item.result;
}

// The binary search needs m_alarms in ascending id order, which holds because new alarms are
// appended with the next id and trimming keeps the order. Don't keep the pointer across an append
// or a trim, as both can move the alarms.
Alarm *Simulation::openAlarm(const Item &item)
{
    if (item.openAlarm == 0)
        return nullptr;
    auto it = std::lower_bound(m_alarms.begin(), m_alarms.end(), item.openAlarm,
                               [](const Alarm &alarm, qint64 id) { return alarm.id < id; });
    return it != m_alarms.end() && it->id == item.openAlarm ? &*it : nullptr;
}

// Weeks of closed alarms, oldest first, ending before `untilMs`. As on a real
// server, a few troubled checks raise half of them, most episodes are over in
// minutes, and operators acknowledge a share of the hard ones.
void Simulation::archive(qint64 untilMs)
{
    const int count = m_scenario.archivedAlarms;
    if (count <= 0 || m_items.empty())
        return;
    constexpr qint64 Span = 30LL * 24 * 3600 * 1000;
    constexpr qint64 Longest = 12LL * 3600 * 1000;
    constexpr double MeanMinutes = 40;
    static const char *const comments[] = {"tittar på det",      "känt fel, åtgärdas",
                                           "planerat underhåll", "leverantören kontaktad",
                                           "byter disk i kväll", ""};
    QStringList actors;
    for (const ScenarioUser &user : m_scenario.users) {
        if (!user.roles.isEmpty())
            actors.append(user.name);
    }

    const int items = int(m_items.size());
    // One item in twenty is troubled, spread evenly: of 1000 items these are the 50 at indexes 0,
    // 20, 40 up to 980. With fewer than 20 items it is just the first.
    const int troubled = qMax(1, items / 20);
    // Each alarm starts in its own slot of the span, which keeps the log sorted by start; 3000
    // alarms get slots of 14.4 minutes. Starting earlier by Longest as well lets even the longest
    // episode end before untilMs.
    const qint64 from = untilMs - Span - Longest;
    const qint64 step = qMax<qint64>(1, Span / count);
    m_alarms.reserve(size_t(count) + size_t(count) / 4);
    for (int i = 0; i < count; ++i) {
        Alarm alarm;
        alarm.id = m_nextAlarmId++;
        alarm.item = m_random.generateDouble() < 0.5 ? int(m_random.bounded(troubled)) * (items / troubled)
                                                     : int(m_random.bounded(items));
        const Item &item = m_items[alarm.item];
        alarm.host = item.host;
        alarm.nameIndex = item.nameIndex;
        const Odds &odds = *item.odds;
        const double r = m_random.generateDouble() * (odds.warning + odds.critical + odds.unknown);
        alarm.status = r < odds.warning                   ? Status::Warning
                       : r < odds.warning + odds.critical ? Status::Critical
                                                          : Status::Unknown;
        alarm.hard = item.maxAttempts <= 1 || m_random.generateDouble() < 0.6;
        alarm.notified = alarm.hard && m_random.generateDouble() < 0.9;
        alarm.startedAt = from + i * step + qint64(m_random.bounded(double(step)));
        // An exponential spread gives many short episodes and a few long ones, with one minute as
        // the least. A draw of 0.5 gives about 28.7 minutes. The draw stays below 1, so the
        // logarithm never gets 0.
        const double minutes = 1 - MeanMinutes * std::log(1 - m_random.generateDouble());
        alarm.clearedAt = alarm.startedAt + qMin(qint64(minutes * 60000), Longest);
        if (!actors.isEmpty() && m_random.generateDouble() < (alarm.hard ? 0.35 : 0.05)) {
            alarm.ackBy = actors.at(int(m_random.bounded(int(actors.size()))));
            alarm.ackComment = QString::fromUtf8(comments[m_random.bounded(int(std::size(comments)))]);
        }
        m_alarms.push_back(std::move(alarm));
    }
}

bool Simulation::covered(int index) const
{
    const Item &item = m_items[index];
    for (const DndSession &session : m_dnd) {
        if (session.scope == DndScope::Host ? session.host == item.host : session.item == index)
            return true;
    }
    return false;
}

// Takes in one result of a check that did run. A failure counts an attempt and turns hard at
// maxAttempts: with 3, the first two failures are soft and the third is hard. The item follows the
// latest result, while its alarm keeps the worst of the episode, so going from critical back to
// warning leaves the alarm critical.
void Simulation::apply(int index, Status result, qint64 nowMs)
{
    Item &item = m_items[index];
    item.result = result;
    item.collectedAt = nowMs;
    item.missedRuns = 0;
    if (result == Status::Ok) {
        if (item.status != Status::Ok) {
            // A recovery ends the episode: attempts, hardness and the acknowledgement go with it.
            item.failures = 0;
            item.hard = true;
            item.acknowledged = false;
            item.ackBy.clear();
            item.ackComment.clear();
            if (Alarm *alarm = openAlarm(item))
                alarm->clearedAt = nowMs;
            item.openAlarm = 0;
        }
        item.status = Status::Ok;
        item.lastSuccessAt = nowMs;
        sync(index);
        return;
    }

    item.failures = qMin(item.failures + 1, item.maxAttempts);
    item.hard = item.failures >= item.maxAttempts;
    item.status = result;
    Alarm *alarm = openAlarm(item);
    if (!alarm) {
        Alarm opened;
        opened.id = m_nextAlarmId++;
        opened.item = index;
        opened.host = item.host;
        opened.nameIndex = item.nameIndex;
        opened.status = result;
        opened.startedAt = nowMs;
        m_alarms.push_back(opened);
        alarm = &m_alarms.back();
        item.openAlarm = opened.id;
    } else if (alarmSeverity(result) > alarmSeverity(alarm->status)) {
        alarm->status = result;
    }
    alarm->hard = alarm->hard || item.hard;
    // The server notifies once per episode, when it turns hard, unless someone
    // has already seen it or asked for silence.
    if (item.hard && !alarm->notified && !item.acknowledged && !covered(index))
        alarm->notified = true;
    sync(index);
}

// Packs what rollup() needs into one byte: the status in the low four bits and the acknowledgement
// in 0x10, so an acknowledged critical item is 0x12.
void Simulation::sync(int index)
{
    const Item &item = m_items[index];
    m_hot[index] = quint8(int(item.status) | (item.acknowledged ? 0x10 : 0));
}

// The result, the attempts and any open alarm stay as they were. With staleAfterTicks at 3, two
// missed runs leave the status unchanged and the third makes it stale; the next apply() sets the
// count back to 0.
void Simulation::miss(int index)
{
    Item &item = m_items[index];
    ++item.missedRuns;
    if (item.missedRuns >= m_scenario.staleAfterTicks)
        item.status = Status::Stale;
    sync(index);
}

void Simulation::tick(qint64 nowMs)
{
    step(nowMs, false);
}

void Simulation::tickAll(qint64 nowMs)
{
    step(nowMs, true);
}

void Simulation::step(qint64 nowMs, bool everyCheck)
{
    // Expiring first means that a silence which has just ended no longer holds back notifications
    // in this step.
    expireDnd(nowMs);
    for (int i = 0; i < int(m_items.size()); ++i) {
        Item &item = m_items[i];
        // With an interval of 60000, a run due at 100000 and a step at 250000, dueAt moves on by
        // three intervals to 280000. In a step for every check, items not yet due run too but keep
        // their dueAt.
        if (item.dueAt <= nowMs) {
            // A late step runs the check once; its next runs keep their place in the interval.
            item.dueAt += ((nowMs - item.dueAt) / item.intervalMs + 1) * item.intervalMs;
        } else if (!everyCheck) {
            continue;
        }
        run(i, nowMs);
    }
    ++m_ticks;
    trimAlarms();
    changed();
}

// Decides whether the item reports at all. A random outage lasts until the resume draw succeeds,
// and the item then delivers a result in that same run. A forced result keeps outages from
// starting, while a forced outage ends only through forceResult().
void Simulation::run(int index, qint64 nowMs)
{
    Item &item = m_items[index];
    if (item.forcedOffline) {
        miss(index);
        return;
    }
    if (!item.collecting) {
        if (m_random.generateDouble() >= item.odds->resume) {
            miss(index);
            return;
        }
        item.collecting = true;
    } else if (!item.forced && m_random.generateDouble() < item.odds->outage) {
        item.collecting = false;
        miss(index);
        return;
    }
    apply(index, draw(item), nowMs);
}

void Simulation::trimAlarms()
{
    const size_t limit = size_t(m_scenario.alarmLogLimit);
    // A quarter of slack saves rewriting the log for each new alarm. With a limit of 1000 nothing
    // happens up to 1250; at 1251 the oldest 251 cleared alarms go. Open alarms stay even if the
    // log then remains over the limit.
    if (m_alarms.size() <= limit + limit / 4)
        return;
    // Only cleared alarms go; open ones are still referred to by their items.
    size_t excess = m_alarms.size() - limit;
    // The counter is captured by reference because the algorithm may copy the predicate. Kept
    // alarms stay in order, as openAlarm() requires.
    auto kept = std::remove_if(m_alarms.begin(), m_alarms.end(), [&excess](const Alarm &alarm) {
        if (excess == 0 || alarm.clearedAt == 0)
            return false;
        --excess;
        return true;
    });
    m_alarms.erase(kept, m_alarms.end());
}

// Refuses items that are ok or pending. The name and comment are also written to the open alarm,
// where they remain after a recovery clears them from the item. A stale item may have no open
// alarm; then only the item is marked.
bool Simulation::acknowledge(int index, const QString &by, const QString &comment)
{
    Item &item = m_items[index];
    if (!isFailure(item.status) && item.status != Status::Stale)
        return false;
    item.acknowledged = true;
    item.ackBy = by;
    item.ackComment = comment;
    if (Alarm *alarm = openAlarm(item)) {
        alarm->ackBy = by;
        alarm->ackComment = comment;
    }
    sync(index);
    changed();
    return true;
}

// Sends no notification itself, but a later failing result can set the alarm to notified if it is
// hard and not silenced.
void Simulation::unacknowledge(int index)
{
    Item &item = m_items[index];
    item.acknowledged = false;
    item.ackBy.clear();
    item.ackComment.clear();
    if (Alarm *alarm = openAlarm(item)) {
        alarm->ackBy.clear();
        alarm->ackComment.clear();
    }
    sync(index);
    changed();
}

// Runs the check at once and ends a random outage, but not a forced one, for which it returns
// false. The next run comes a full interval from now, so the item's place in the schedule shifts.
bool Simulation::recheck(int index, qint64 nowMs)
{
    Item &item = m_items[index];
    if (item.forcedOffline)
        return false;
    item.collecting = true;
    apply(index, draw(item), nowMs);
    item.dueAt = nowMs + item.intervalMs;
    changed();
    return true;
}

int Simulation::recheckHost(int host, qint64 nowMs)
{
    const HostState &state = m_hosts[host];
    int count = 0;
    // Stops at firstPort, so the host's ports are not rechecked. Checks that are forced offline
    // are left out of the count.
    for (int i = state.firstItem; i < state.firstPort; ++i)
        count += recheck(i, nowMs) ? 1 : 0;
    changed();
    return count;
}

// Without a result the force is lifted and the item keeps its state until its next run. With one,
// the result is applied at once and again at later runs. Each application counts as a single
// attempt, so an item with maxAttempts above 1 does not turn hard from the first.
void Simulation::forceResult(int index, std::optional<Status> result, qint64 nowMs)
{
    Item &item = m_items[index];
    item.forced = result;
    item.forcedOffline = false;
    item.collecting = true;
    if (result)
        apply(index, *result, nowMs);
    changed();
}

// The status doesn't change here; the item turns stale only after enough runs have been missed.
void Simulation::forceOffline(int index)
{
    Item &item = m_items[index];
    item.forced.reset();
    item.forcedOffline = true;
    item.collecting = false;
    changed();
}

int Simulation::addDnd(DndScope scope, int host, int item, int minutes, const QString &reason,
                       const QString &by, qint64 nowMs)
{
    DndSession session;
    session.id = m_nextDndId++;
    session.scope = scope;
    session.host = host;
    session.item = scope == DndScope::Host ? -1 : item;
    session.reason = reason;
    session.createdBy = by;
    session.createdAt = nowMs;
    // Zero or negative minutes give a period without an end, which expireDnd() leaves alone; 30
    // minutes give nowMs + 1800000.
    session.endsAt = minutes > 0 ? nowMs + qint64(minutes) * 60000 : 0;
    m_dnd.append(session);
    changed();
    return session.id;
}

bool Simulation::cancelDnd(int id)
{
    for (qsizetype i = 0; i < m_dnd.size(); ++i) {
        if (m_dnd.at(i).id == id) {
            m_dnd.removeAt(i);
            changed();
            return true;
        }
    }
    return false;
}

// A period whose end equals nowMs is already over.
void Simulation::expireDnd(qint64 nowMs)
{
    const qsizetype removed = m_dnd.removeIf(
        [nowMs](const DndSession &session) { return session.endsAt != 0 && session.endsAt <= nowMs; });
    if (removed > 0)
        changed();
}

// Recomputed only when m_revision has moved since the last call. The reference shows the new
// figures after a later recomputation, and itemDnd holds positions in m_dnd, or -1, that fit only
// the revision they were made for.
const Rollup &Simulation::rollup() const
{
    if (m_rollupRevision == m_revision)
        return m_rollup;

    Rollup r;
    const size_t hostCount = m_hosts.size();
    const size_t groupCount = m_scenario.groups.size();
    r.hostStatus.assign(hostCount, Status::None);
    r.hostFlags.assign(hostCount, 0);
    r.groupStatus.assign(groupCount, Status::None);
    r.groupFlags.assign(groupCount, 0);
    r.itemDnd.assign(m_items.size(), -1);

    // Later periods are newer, so they win the reason shown.
    for (int s = 0; s < m_dnd.size(); ++s) {
        const DndSession &session = m_dnd.at(s);
        if (session.scope == DndScope::Host) {
            // Dnd marks a host that is silenced as a whole, HasDnd one with some silence on it or
            // its items. Groups receive only HasDnd and HasAcked, as a silenced host does not
            // silence its group.
            r.hostFlags[session.host] |= Rollup::Dnd | Rollup::HasDnd;
            const HostState &host = m_hosts[session.host];
            for (int i = host.firstItem; i < host.endItem; ++i)
                r.itemDnd[i] = s;
        } else {
            r.itemDnd[session.item] = s;
        }
    }

    Status overall = Status::None;
    for (size_t h = 0; h < hostCount; ++h) {
        const HostState &host = m_hosts[h];
        Status sum = Status::None;
        quint8 flags = r.hostFlags[h];
        for (int i = host.firstItem; i < host.endItem; ++i) {
            const quint8 hot = m_hot[i];
            const Status state = Status(hot & 0x0f);
            sum = worse(sum, state);
            ++r.counts[int(state)];
            // Pending and stale items count as problems too. Items are visited in index order, so
            // the list comes out sorted by host.
            if (state != Status::Ok)
                r.problems.push_back(i);
            if (r.itemDnd[i] >= 0)
                flags |= Rollup::HasDnd;
            if (hot & 0x10)
                flags |= Rollup::HasAcked;
        }
        r.hostStatus[h] = sum;
        r.hostFlags[h] = flags;
        overall = worse(overall, sum);
        const int group = m_hostGroup[h];
        if (group >= 0) {
            r.groupStatus[group] = worse(r.groupStatus[group], sum);
            r.groupFlags[group] |= flags & (Rollup::HasDnd | Rollup::HasAcked);
        }
    }
    // By the time a group is added to its parent, its own subgroups have been added to it, so one
    // pass carries a critical host up through every level.
    for (int g : m_groupsDeepestFirst) {
        const int parent = m_groupParent[g];
        if (parent >= 0) {
            r.groupStatus[parent] = worse(r.groupStatus[parent], r.groupStatus[g]);
            r.groupFlags[parent] |= r.groupFlags[g];
        }
    }
    r.total = int(m_items.size());
    // With no items at all nothing was summed, and the installation is reported as ok.
    r.overall = overall == Status::None ? Status::Ok : overall;

    m_rollup = std::move(r);
    m_rollupRevision = m_revision;
    return m_rollup;
}
