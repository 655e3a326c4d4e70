/*
 * Builds a Scenario from a JSON file or generates a large one from an existing base. load parses
 * the file and fromJson walks it with one shared Reader, which hands out fallbacks after an error
 * so that reading goes on without checks at each step. Once reading has succeeded, validate tests
 * the rules that span several members, such as distinct ids and references between lists.
 * generated builds its result directly and does not call validate, so its own numbering has to
 * keep those rules.
 */
#include "scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cmath>

namespace {

constexpr int GeneratedArchivedAlarms = 100000;
// The scenarios' chances make a few dozen hosts busy enough to watch; a real
// site of thousands of hosts has checks that fail far more seldom, and raises
// tens of new alarms a minute in all, not hundreds a step.
constexpr double GeneratedTroubleScale = 0.01;

// Only the chances of new trouble shrink: a fail of 0.2 becomes 0.002. Recovery and the rest keep
// their values, so a problem that does arise runs its course as in the base. Apply it once per set
// of odds, since a second call would scale by 0.01 again.
Odds calmed(Odds odds)
{
    odds.fail *= GeneratedTroubleScale;
    odds.outage *= GeneratedTroubleScale;
    return odds;
}

// Reads typed members and keeps the first error with the place it occurred.
class Reader
{
public:
    // Empty means that nothing has failed yet; failed() relies on this, so a message must never be
    // empty.
    QString error;

    bool failed() const { return !error.isEmpty(); }

    // Later errors are dropped because they are often consequences of the first, such as members
    // found missing in a value that was no object.
    void fail(const QString &where, const QString &what)
    {
        if (error.isEmpty())
            error = where + QStringLiteral(": ") + what;
    }

    QString text(const QJsonObject &object, const char *key, const QString &where, bool required,
                 const QString &fallback = QString())
    {
        const QJsonValue value = object.value(QLatin1String(key));
        // An explicit null counts as missing. A value of the wrong type is an error even for an
        // optional member, so a typing slip does not pass as the default.
        if (value.isUndefined() || value.isNull()) {
            if (required)
                fail(where, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return fallback;
        }
        if (!value.isString()) {
            fail(where, QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
            return fallback;
        }
        return value.toString();
    }

    int integer(const QJsonObject &object, const char *key, const QString &where, bool required, int fallback)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            if (required)
                fail(where, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return fallback;
        }
        // A value that is no number turns into NaN here, and the range test comes before the cast
        // because an int cannot hold every double. 5.0 is accepted as 5, while 5.5 and "5" are
        // refused.
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || number != std::trunc(number) || std::fabs(number) > 2147483647.0) {
            fail(where, QStringLiteral("\"%1\" must be a whole number").arg(QLatin1String(key)));
            return fallback;
        }
        return int(number);
    }

    // Checks the type alone. Limits are up to the caller, as odds() does for chances and
    // validate() for metric ranges.
    double number(const QJsonObject &object, const char *key, const QString &where, double fallback)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return fallback;
        if (!value.isDouble()) {
            fail(where, QStringLiteral("\"%1\" must be a number").arg(QLatin1String(key)));
            return fallback;
        }
        return value.toDouble();
    }

    QJsonArray array(const QJsonObject &object, const char *key, const QString &where)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isArray())
            fail(where, QStringLiteral("\"%1\" must be an array").arg(QLatin1String(key)));
        // A value of another type gives an empty array after the error is noted, so the callers'
        // loops simply do not run.
        return value.toArray();
    }

    QJsonObject object(const QJsonValue &value, const QString &where)
    {
        if (!value.isObject())
            fail(where, QStringLiteral("must be an object"));
        // Gives an empty object after an error. Readers can go on with it: required members then
        // count as missing, but the first message stands.
        return value.toObject();
    }

    // The array member `key` of `parent`, each element an object read by `read(reader, object, place,
    // index)`; errors name an element's place as `path[index]`.
    template <typename Read>
    auto objects(const QJsonObject &parent, const char *key, const QString &where, const QString &path,
                 Read read) -> QList<decltype(read(*this, QJsonObject(), QString(), qsizetype()))>
    {
        // decltype takes the element type from what `read` returns, without calling it, so one
        // template serves users, plugins, groups, hosts, ports and metrics.
        QList<decltype(read(*this, QJsonObject(), QString(), qsizetype()))> list;
        const QJsonArray elements = array(parent, key, where);
        for (qsizetype i = 0; i < elements.size(); ++i) {
            // Paths nest: a host passes its own place on, so its first port is reported as
            // "hosts[2].ports[0]". Indexes count from 0.
            const QString here = QStringLiteral("%1[%2]").arg(path).arg(i);
            list.append(read(*this, object(elements.at(i), here), here, i));
        }
        return list;
    }

    QStringList strings(const QJsonObject &parent, const char *key, const QString &where)
    {
        QStringList list;
        const QJsonArray elements = array(parent, key, where);
        for (const QJsonValue &element : elements) {
            if (!element.isString())
                fail(where, QStringLiteral("%1 must be strings").arg(QLatin1String(key)));
            list.append(element.toString());
        }
        return list;
    }

    // `what` names the ids in the error, as in "plugins must be plugin ids".
    QList<int> ids(const QJsonObject &parent, const char *key, const QString &where, const char *what)
    {
        QList<int> list;
        const QJsonArray elements = array(parent, key, where);
        for (const QJsonValue &element : elements) {
            // Refuses fractions such as 1.5. Whether an id belongs to a known plugin is left to
            // validate(), which has the complete plugin list.
            if (!element.isDouble() || element.toDouble() != std::trunc(element.toDouble()))
                fail(where, QStringLiteral("%1 must be %2").arg(QLatin1String(key), QLatin1String(what)));
            list.append(element.toInt());
        }
        return list;
    }

    // Merges over `base`: a missing or null object gives the base unchanged, and a partial one
    // replaces only the members it names. With a base fail of 0.1, {"recover": 0.5} keeps fail at
    // 0.1 and changes recover.
    Odds odds(const QJsonObject &parent, const char *key, const QString &where, const Odds &base)
    {
        const QJsonValue value = parent.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return base;
        const QString here = where + QLatin1Char('.') + QLatin1String(key);
        const QJsonObject json = object(value, here);
        Odds odds = base;
        // The pointers lead into the local copy, so the loop can fill the members by name while
        // `base` stays as it was.
        const std::pair<const char *, double *> members[] = {
            {"fail", &odds.fail},         {"recover", &odds.recover}, {"escalate", &odds.escalate},
            {"outage", &odds.outage},     {"resume", &odds.resume},   {"warning", &odds.warning},
            {"critical", &odds.critical}, {"unknown", &odds.unknown},
        };
        for (const auto &[name, target] : members) {
            *target = number(json, name, here, *target);
            if (*target < 0 || *target > 1)
                fail(here, QStringLiteral("\"%1\" must lie between 0 and 1").arg(QLatin1String(name)));
        }
        // Tested on the merged result, so zeros inherited from the base count as well as those
        // written here.
        if (odds.warning + odds.critical + odds.unknown <= 0)
            fail(here, QStringLiteral("warning, critical and unknown cannot all be 0"));
        return odds;
    }

    QList<MetricDefinition> metrics(const QJsonObject &parent, const QString &where)
    {
        // The lambda takes the reader as a parameter because objects() calls it that way; label
        // rules and low against high are checked later in validate().
        const auto readMetric = [](Reader &reader, const QJsonObject &json, const QString &here, qsizetype) {
            MetricDefinition metric;
            metric.label = reader.text(json, "label", here, true);
            metric.unit = reader.text(json, "unit", here, false);
            metric.low = reader.number(json, "low", here, 0);
            metric.high = reader.number(json, "high", here, 100);
            return metric;
        };
        return objects(parent, "metrics", where, where + QStringLiteral(".metrics"), readMetric);
    }

    QHash<QString, QString> output(const QJsonObject &parent, const QString &where)
    {
        QHash<QString, QString> texts;
        const QJsonValue value = parent.value(QLatin1String("output"));
        if (value.isUndefined() || value.isNull())
            return texts;
        const QJsonObject json = object(value, where + QStringLiteral(".output"));
        // The member names are free-form and kept as they are, so a misspelt one is not reported
        // here.
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (!it.value().isString())
                fail(where + QStringLiteral(".output"),
                     QStringLiteral("\"%1\" must be a string").arg(it.key()));
            texts.insert(it.key(), it.value().toString());
        }
        return texts;
    }
};

int groupOf(const QJsonObject &json, Reader &reader, const QString &where)
{
    // 0 stands for no group, and validate() skips its existence check for that value.
    return reader.integer(json, "group_id", where, false, 0);
}

// The readers of the scenario's lists, one element each; `index` is the element's place in its list.
ScenarioUser readUser(Reader &reader, const QJsonObject &json, const QString &here, qsizetype index)
{
    ScenarioUser user;
    // Without an id a user is numbered by place, starting at 1 for index 0.
    user.id = reader.integer(json, "id", here, false, int(index) + 1);
    user.username = reader.text(json, "username", here, true);
    user.password = reader.text(json, "password", here, true);
    // Falls back to the user name, so it has to be read after it.
    user.name = reader.text(json, "name", here, false, user.username);
    user.roles = reader.strings(json, "roles", here);
    return user;
}

// Takes the odds to inherit in place of an index, which is why fromJson wraps it in a lambda
// before giving it to objects().
ScenarioPlugin readPlugin(Reader &reader, const QJsonObject &json, const QString &here, const Odds &base)
{
    ScenarioPlugin plugin;
    plugin.id = reader.integer(json, "id", here, true, 0);
    plugin.name = reader.text(json, "name", here, true);
    // Passing the member's own value as fallback keeps the default set by the type, so that
    // default is stated in one place.
    plugin.maxAttempts = reader.integer(json, "max_attempts", here, false, plugin.maxAttempts);
    plugin.odds = reader.odds(json, "odds", here, base);
    plugin.metrics = reader.metrics(json, here);
    plugin.output = reader.output(json, here);
    return plugin;
}

ScenarioGroup readGroup(Reader &reader, const QJsonObject &json, const QString &here, qsizetype)
{
    ScenarioGroup group;
    group.id = reader.integer(json, "id", here, true, 0);
    // 0 marks a group at the top level. A parent may stand later in the list, since validate()
    // looks it up only after collecting the groups.
    group.parentId = reader.integer(json, "parent_id", here, false, 0);
    group.name = reader.text(json, "name", here, true);
    return group;
}

ScenarioPort readPort(Reader &reader, const QJsonObject &json, const QString &here, qsizetype)
{
    ScenarioPort port;
    port.id = reader.integer(json, "id", here, true, 0);
    port.name = reader.text(json, "name", here, true);
    return port;
}

ScenarioHost readHost(Reader &reader, const QJsonObject &json, const QString &here, qsizetype)
{
    ScenarioHost host;
    host.id = reader.integer(json, "id", here, true, 0);
    host.name = reader.text(json, "name", here, true);
    host.address = reader.text(json, "address", here, false);
    host.groupId = groupOf(json, reader, here);
    host.plugins = reader.ids(json, "plugins", here, "plugin ids");
    host.ports = reader.objects(json, "ports", here, here + QStringLiteral(".ports"), readPort);
    return host;
}

} // namespace

// Returns nothing on failure and sets `error` if the pointer is given. The order of reading
// matters where one part supplies defaults for another.
std::optional<Scenario> Scenario::fromJson(const QJsonObject &json, QString *error)
{
    Reader reader;
    Scenario scenario;
    const QString top = QStringLiteral("scenario");
    scenario.serverVersion = reader.text(json, "server_version", top, false, scenario.serverVersion);
    scenario.staleAfterTicks =
        reader.integer(json, "stale_after_ticks", top, false, scenario.staleAfterTicks);
    scenario.alarmLogLimit = reader.integer(json, "alarm_log_limit", top, false, scenario.alarmLogLimit);
    // Without this member both fields keep the type's defaults. With it, a missing "ticks" means 0
    // and a missing "seconds" means 60, whatever those defaults are.
    if (json.contains(QLatin1String("history"))) {
        const QJsonObject history =
            reader.object(json.value(QLatin1String("history")), QStringLiteral("history"));
        scenario.historyTicks = reader.integer(history, "ticks", QStringLiteral("history"), false, 0);
        scenario.historySeconds = reader.integer(history, "seconds", QStringLiteral("history"), false, 60);
    }
    // Must come before plugins and ports, which use these odds as their base. Read later, they
    // would inherit whatever the type starts with.
    scenario.odds = reader.odds(json, "odds", top, Odds());

    scenario.users = reader.objects(json, "users", top, QStringLiteral("users"), readUser);
    // A plugin without odds of its own runs with the scenario's.
    const auto readPluginOfScenario = [&scenario](Reader &reader, const QJsonObject &item,
                                                  const QString &here, qsizetype) {
        return readPlugin(reader, item, here, scenario.odds);
    };
    scenario.plugins = reader.objects(json, "plugins", top, QStringLiteral("plugins"), readPluginOfScenario);

    if (json.contains(QLatin1String("ports"))) {
        const QString here = QStringLiteral("ports");
        const QJsonObject ports = reader.object(json.value(here), here);
        scenario.portMaxAttempts =
            reader.integer(ports, "max_attempts", here, false, scenario.portMaxAttempts);
        scenario.portOdds = reader.odds(ports, "odds", here, scenario.odds);
        scenario.portMetrics = reader.metrics(ports, here);
        scenario.portOutput = reader.output(ports, here);
    } else {
        // Without a "ports" member ports still need odds, so they take the scenario's; attempts
        // keep the type's default.
        scenario.portOdds = scenario.odds;
    }

    scenario.groups = reader.objects(json, "groups", top, QStringLiteral("groups"), readGroup);
    scenario.hosts = reader.objects(json, "hosts", top, QStringLiteral("hosts"), readHost);

    // Validation runs only after clean reading, because fallback values such as an id of 0 would
    // produce misleading messages. Its result is empty when the scenario is valid, so the next
    // test covers both kinds of failure.
    if (!reader.failed())
        reader.error = scenario.validate();
    if (reader.failed()) {
        if (error)
            *error = reader.error;
        return std::nullopt;
    }
    return scenario;
}

std::optional<Scenario> Scenario::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // The second condition refuses valid JSON of another shape, such as an array at the top.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error) {
            *error = QStringLiteral("%1: not a JSON object (%2 at offset %3)")
                         .arg(path, parseError.errorString())
                         .arg(parseError.offset);
        }
        return std::nullopt;
    }
    QString problem;
    // Collected in a local string first, so the file's path can be put in front: the user sees
    // which file as well as which place in it.
    auto scenario = fromJson(document.object(), &problem);
    if (!scenario && error)
        *error = QStringLiteral("%1: %2").arg(path, problem);
    return scenario;
}

// Returns the first broken rule, or an empty string if there is none. Plugins and groups are
// checked before hosts, because the host checks use the ids gathered from them.
QString Scenario::validate() const
{
    if (staleAfterTicks < 1)
        return QStringLiteral("stale_after_ticks must be at least 1");
    if (historyTicks < 0 || historySeconds < 1)
        return QStringLiteral("history needs ticks >= 0 and seconds >= 1");
    if (alarmLogLimit < 1)
        return QStringLiteral("alarm_log_limit must be at least 1");
    if (portMaxAttempts < 1)
        return QStringLiteral("ports.max_attempts must be at least 1");

    QSet<QString> usernames;
    for (const ScenarioUser &user : users) {
        if (user.username.isEmpty() || user.password.isEmpty())
            return QStringLiteral("every user needs a user name and a password");
        if (usernames.contains(user.username))
            return QStringLiteral("user %1 is listed twice").arg(user.username);
        usernames.insert(user.username);
    }

    // Shared by plugins and ports. Equal low and high are allowed and give a constant series.
    auto checkMetrics = [](const QList<MetricDefinition> &metrics, const QString &owner) -> QString {
        QSet<QString> labels;
        for (const MetricDefinition &metric : metrics) {
            // A label is how a metric is looked up, and metrics::find stops at the first match, so
            // a duplicate could never be reached.
            if (metric.label.isEmpty() || labels.contains(metric.label))
                return QStringLiteral("%1: metric labels must be non-empty and distinct").arg(owner);
            if (metric.low > metric.high)
                return QStringLiteral("%1: metric %2 has low above high").arg(owner, metric.label);
            labels.insert(metric.label);
        }
        return QString();
    };
    QSet<int> pluginIds;
    for (const ScenarioPlugin &plugin : plugins) {
        if (plugin.id <= 0 || pluginIds.contains(plugin.id))
            return QStringLiteral("plugin ids must be positive and distinct (%1)").arg(plugin.id);
        if (plugin.maxAttempts < 1)
            return QStringLiteral("plugin %1: max_attempts must be at least 1").arg(plugin.id);
        pluginIds.insert(plugin.id);
        const QString problem = checkMetrics(plugin.metrics, QStringLiteral("plugin %1").arg(plugin.id));
        if (!problem.isEmpty())
            return problem;
    }
    const QString portProblem = checkMetrics(portMetrics, QStringLiteral("ports"));
    if (!portProblem.isEmpty())
        return portProblem;

    // Maps each group to its parent. It is filled completely before the next loop follows parents,
    // so the order of groups in the file does not matter.
    QHash<int, int> parentOf;
    for (const ScenarioGroup &group : groups) {
        if (group.id <= 0 || parentOf.contains(group.id))
            return QStringLiteral("group ids must be positive and distinct (%1)").arg(group.id);
        parentOf.insert(group.id, group.parentId);
    }
    for (const ScenarioGroup &group : groups) {
        int steps = 0;
        // Climbs towards the top, where the parent is 0. A chain without a loop cannot take more
        // steps than there are groups. If groups 1 and 2 name each other, the third step exceeds 2
        // and ends a climb that would otherwise never stop.
        for (int parent = group.parentId; parent != 0; parent = parentOf.value(parent)) {
            if (!parentOf.contains(parent))
                return QStringLiteral("group %1: parent %2 does not exist").arg(group.id).arg(parent);
            if (++steps > groups.size())
                return QStringLiteral("group %1 is its own ancestor").arg(group.id);
        }
    }

    QSet<int> hostIds;
    QSet<int> portIds;
    for (const ScenarioHost &host : hosts) {
        if (host.id <= 0 || hostIds.contains(host.id))
            return QStringLiteral("host ids must be positive and distinct (%1)").arg(host.id);
        hostIds.insert(host.id);
        if (host.groupId != 0 && !parentOf.contains(host.groupId))
            return QStringLiteral("host %1: group %2 does not exist").arg(host.id).arg(host.groupId);
        // Renewed for each host: many hosts may run the same plugin, but one host may list it only
        // once.
        QSet<int> own;
        for (int plugin : host.plugins) {
            if (!pluginIds.contains(plugin) || own.contains(plugin))
                return QStringLiteral("host %1: plugin %2 is unknown or listed twice")
                    .arg(host.id)
                    .arg(plugin);
            own.insert(plugin);
        }
        for (const ScenarioPort &port : host.ports) {
            // Port ids are global: the acknowledgement paths name the port alone.
            if (port.id <= 0 || portIds.contains(port.id))
                return QStringLiteral("port ids must be positive and distinct (%1)").arg(port.id);
            portIds.insert(port.id);
        }
    }
    return QString();
}

int Scenario::itemCount() const
{
    // One item is one plugin on one host, or one port. A plugin used by ten hosts counts ten
    // times.
    int count = 0;
    for (const ScenarioHost &host : hosts)
        count += int(host.plugins.size() + host.ports.size());
    return count;
}

// Keeps the base's users, port settings and leading plugins but none of its groups or hosts.
// Nothing here is random, so equal arguments give an equal scenario.
Scenario Scenario::generated(const Scenario &base, int groups, int hosts, int checksPerHost, int portsPerHost)
{
    Scenario scenario;
    scenario.serverVersion = base.serverVersion;
    scenario.odds = calmed(base.odds);
    scenario.staleAfterTicks = base.staleAfterTicks;
    scenario.historySeconds = base.historySeconds;
    // A server that has watched this many machines for weeks keeps a long log.
    scenario.archivedAlarms = hosts > 0 ? GeneratedArchivedAlarms : 0;
    // Raises the limit where needed so that the archived alarms fit in the log, and keeps a larger
    // limit of the base.
    scenario.alarmLogLimit = qMax(base.alarmLogLimit, scenario.archivedAlarms);
    scenario.users = base.users;
    scenario.portMaxAttempts = base.portMaxAttempts;
    scenario.portOdds = calmed(base.portOdds);
    scenario.portMetrics = base.portMetrics;
    scenario.portOutput = base.portOutput;

    // New plugins are numbered after the highest base id, counting base plugins that are not taken
    // over: ids 1, 2 and 7 lead to 8.
    int nextPluginId = 1;
    for (const ScenarioPlugin &plugin : base.plugins)
        nextPluginId = qMax(nextPluginId, plugin.id + 1);
    for (int i = 0; i < checksPerHost; ++i) {
        // Base plugins are used in their order until checksPerHost is reached; any beyond that are
        // left out. Their odds are calmed from the base, once.
        if (i < base.plugins.size()) {
            scenario.plugins.append(base.plugins.at(i));
            scenario.plugins.last().odds = calmed(base.plugins.at(i).odds);
            continue;
        }
        ScenarioPlugin plugin;
        plugin.id = nextPluginId++;
        plugin.name = QStringLiteral("check-%1").arg(i + 1);
        // These odds were calmed above, so they are copied without another scaling.
        plugin.odds = scenario.odds;
        plugin.metrics.append({QStringLiteral("value"), QString(), 0, 100});
        scenario.plugins.append(plugin);
    }

    // About as many regions as sites under each one: 200 groups give a root of 14.1, so 15 regions
    // and 185 sites. Without groups it stays 0, and the loop that divides by it does not run.
    const int topLevel = groups > 0 ? int(std::ceil(std::sqrt(double(groups)))) : 0;
    QList<int> leaves;
    for (int i = 0; i < groups; ++i) {
        ScenarioGroup group;
        group.id = i + 1;
        if (i < topLevel) {
            group.name = QStringLiteral("Region %1").arg(i + 1);
        } else {
            // Deals the sites out to the regions in turn. With 15 regions, i = 15 goes under group
            // 1, i = 16 under group 2, and i = 30 under group 1 again.
            group.parentId = (i - topLevel) % topLevel + 1;
            group.name = QStringLiteral("Site %1").arg(i - topLevel + 1);
            leaves.append(group.id);
        }
        scenario.groups.append(group);
    }
    // One or two groups are all regions and leave no sites, so the hosts are hung under the
    // regions instead.
    if (leaves.isEmpty()) {
        for (const ScenarioGroup &group : scenario.groups)
            leaves.append(group.id);
    }

    scenario.hosts.reserve(hosts);
    for (int i = 0; i < hosts; ++i) {
        ScenarioHost host;
        host.id = i + 1;
        // Padded to five digits, as in host-00001, so names sort in numeric order up to 99999.
        // Larger numbers just get longer.
        host.name = QStringLiteral("host-%1").arg(i + 1, 5, 10, QLatin1Char('0'));
        // Spreads the index over three bytes: i = 20000 gives 10.0.78.32. Addresses stay distinct
        // up to 16777216 hosts.
        host.address = QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
        // The first host hangs under no group, as an unfiled machine would.
        host.groupId = (i == 0 || leaves.isEmpty()) ? 0 : leaves.at((i - 1) % leaves.size());
        // Each host runs the full plugin list, so its number of checks equals checksPerHost.
        for (const ScenarioPlugin &plugin : scenario.plugins)
            host.plugins.append(plugin.id);
        // Each host gets its own block of port ids, as they must be unique across hosts. With two
        // ports per host, the second host (i = 1) has ids 3 and 4. The names repeat from host to
        // host.
        for (int p = 0; p < portsPerHost; ++p)
            host.ports.append({i * portsPerHost + p + 1, QStringLiteral("Gi1/0/%1").arg(p + 1)});
        scenario.hosts.append(host);
    }

    // The history before serving is kept short for large installations so
    // that start-up stays quick.
    const int items = qMax(1, scenario.itemCount());
    // Limits items times ticks to about 2000000: 240000 items allow 8 ticks. The inner qMax keeps
    // one tick when there are more items than that, and a shorter history in the base still wins.
    scenario.historyTicks = qMin(base.historyTicks, qMax(1, 2000000 / items));
    return scenario;
}

QString defaultScenarioPath()
{
    // The two literals are joined at compile time, so TEVRA_SCENARIO_DIR has to be defined as a
    // quoted string.
    return QStringLiteral(TEVRA_SCENARIO_DIR "/default.json");
}
