#include "treereader.h"

#include "background.h"
#include "treeitem.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace treereader;
using Kind = TargetRecord::Kind;

const QString kAcked = QStringLiteral("\u2713 Sett");
const QString kAckedBy = QStringLiteral("\u2713 Sett av %1");
const QString kDnd = QStringLiteral("\U0001F515 St\u00f6r ej");
const QString kSuppressed = QStringLiteral("\U0001F515 %1");
const QString kAttempts = QStringLiteral("f\u00f6rs\u00f6k %1/%2");
const QString kDndBelow = QStringLiteral("\U0001F515 St\u00f6r ej under");
const QString kAckedBelow = QStringLiteral("\u2713 kvitterat under");
const QString kSeparator = QStringLiteral(" \u00b7 ");

const QString kNoGroup = QStringLiteral("Utan grupp");
const QString kUnnamed = QStringLiteral("?");
const QString kStatusNone = QStringLiteral("none");
const QString kStatusPending = QStringLiteral("pending");
const QString kHostLabel = QStringLiteral("%1  (%2)");
const QString kCheckFallbackName = QStringLiteral("plugin %1");
const QString kPortFallbackName = QStringLiteral("port %1");

// Where a check's and a port's rows differ: the field of their id, the name of one without a name, the
// field of their last good time.
struct LeafFields
{
    Kind kind;
    const char *idField;
    const QString &fallbackName;
    const char *lastOkField;
};
const LeafFields CheckFields{Kind::Check, "plugin_id", kCheckFallbackName, "last_success_at"};
const LeafFields PortFields{Kind::Port, "port_id", kPortFallbackName, "collected_at"};

QString js(const QJsonObject &obj, const char *key, const QString &fallback)
{
    const QJsonValue value = obj.value(QLatin1StringView(key));
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return fallback;
    case QJsonValue::String:
        return value.toString();
    default:
        // Numbers come out in their shortest form, arrays and objects as empty text.
        return value.toVariant().toString();
    }
}

int jsInt(const QJsonObject &obj, const char *key, int fallback)
{
    const QJsonValue value = obj.value(QLatin1StringView(key));
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) == number && number >= std::numeric_limits<int>::min() &&
            number <= std::numeric_limits<int>::max())
            return int(number);
        return fallback;
    }
    if (value.isString()) {
        // The server sends some counters as text; text that is no number counts as 0.
        bool ok = false;
        const int number = value.toString().toInt(&ok, 10);
        return ok ? number : 0;
    }
    return fallback;
}

// Only a JSON true counts; missing, null and other kinds are false.
bool jsBool(const QJsonObject &obj, const char *key)
{
    return obj.value(QLatin1StringView(key)).toBool(false);
}

QString flagText(const QJsonObject &item)
{
    QStringList parts;
    if (jsBool(item, "acknowledged")) {
        const QString by = js(item, "acknowledged_by_name", QString());
        parts.append(by.isEmpty() ? kAcked : kAckedBy.arg(by));
    }
    if (jsBool(item, "dnd"))
        parts.append(kDnd);
    const QString reason = js(item, "suppressed_reason", QString());
    if (!reason.isEmpty())
        parts.append(kSuppressed.arg(reason));
    const QJsonValue hard = item.value(QLatin1StringView("hard"));
    if (!hard.isUndefined() && !hard.toBool(false))
        parts.append(
            kAttempts.arg(jsInt(item, "consecutive_failures", 0)).arg(jsInt(item, "max_attempts", 1)));
    return parts.join(kSeparator);
}

QString rollupFlags(const QJsonObject &node)
{
    QStringList parts;
    if (jsBool(node, "dnd"))
        parts.append(kDnd);
    else if (jsBool(node, "has_dnd"))
        parts.append(kDndBelow);
    if (jsBool(node, "has_acked"))
        parts.append(kAckedBelow);
    return parts.join(kSeparator);
}

// A text that many rows show, such as a check's name, a time or a flag text, is kept once per thread.
class TextPool
{
public:
    QString shared(const QString &text)
    {
        if (text.isEmpty())
            return text;
        if (const auto it = texts.constFind(text); it != texts.cend())
            return *it;
        if (texts.size() < kLimit)
            texts.insert(text);
        return text;
    }

private:
    // Bounds the table on documents whose texts never repeat.
    static constexpr int kLimit = 16384;
    QSet<QString> texts;
};

// Rows share a few combinations of flags; the view fits its flags column to these alone.
QStringList distinctFlagTexts(const std::vector<Node> &nodes)
{
    QSet<QString> texts;
    for (const Node &node : nodes) {
        if (!node.row.flags.isEmpty())
            texts.insert(node.row.flags);
    }
    return texts.values();
}

// Positions of array elements grouped by their host id, each group in document order.
class ByHost
{
public:
    void build(const std::vector<int> &hostIds)
    {
        for (const int id : hostIds)
            ++ranges[id].second;
        int offset = 0;
        for (auto &range : ranges) {
            const int count = range.second;
            range = {offset, offset};
            offset += count;
        }
        positions.resize(hostIds.size());
        for (int i = 0; i < int(hostIds.size()); ++i)
            positions[size_t(ranges[hostIds[size_t(i)]].second++)] = i;
    }

    // Safe on any thread once built.
    int count(int hostId) const
    {
        const auto it = ranges.constFind(hostId);
        return it != ranges.cend() ? it->second - it->first : 0;
    }

    template <typename Visit> void forEach(int hostId, Visit visit) const
    {
        const auto it = ranges.constFind(hostId);
        if (it == ranges.cend())
            return;
        for (int i = it->first; i < it->second; ++i)
            visit(positions[size_t(i)]);
    }

private:
    QHash<int, std::pair<int, int>> ranges;
    std::vector<int> positions;
};

constexpr int kElementsPerUnit = 2048;

// Reads a document into the rows it gives, in the order and with the contents that the model shows.
// The working tables live as long as one read.
class TreeReader
{
public:
    explicit TreeReader(const QJsonObject &tree)
        : groups(tree.value(QLatin1StringView("groups")).toArray())
        , hosts(tree.value(QLatin1StringView("hosts")).toArray())
        , checks(tree.value(QLatin1StringView("plugins")).toArray())
        , ports(tree.value(QLatin1StringView("ports")).toArray())
    {}

    RowTree read()
    {
        groupChecksAndPorts();
        readGroups();
        placeHosts();
        readHostsSideBySide();
        for (const int id : std::as_const(bucketIds))
            sumBucket(groupNodes.value(id));
        // Hosts hang one level below their group, checks and ports one more.
        out.depth = deepestGroup + 2;
        out.flagTexts = distinctFlagTexts(out.nodes);
        return std::move(out);
    }

private:
    void readGroups()
    {
        for (const auto &value : groups) {
            const QJsonObject group = value.toObject();
            groupsById.insert(jsInt(group, "id", 0), group);
        }
        out.nodes.emplace_back();
        for (const auto &value : groups)
            groupNode(jsInt(value.toObject(), "id", 0));
    }

    // Hosts hang under their groups in document order; a bucket is made at the first host needing it. The
    // rows below each host get their places too, so that the threads fill them side by side.
    void placeHosts()
    {
        const size_t hostCount = size_t(hosts.size());
        hostNodes.resize(hostCount);
        hostIds.resize(hostCount);
        for (size_t i = 0; i < hostCount; ++i) {
            const QJsonObject host = hosts.at(qsizetype(i)).toObject();
            hostIds[i] = jsInt(host, "id", 0);
            const int groupId =
                host.value(QLatin1StringView("group_id")).isNull() ? -1 : jsInt(host, "group_id", 0);
            const int parent = groupNode(groupId);
            hostNodes[i] = newNode(Kind::Host);
            out.nodes[size_t(parent)].children.push_back(hostNodes[i]);
        }
        firstChild.resize(hostCount);
        size_t next = out.nodes.size();
        for (size_t i = 0; i < hostCount; ++i) {
            firstChild[i] = int(next);
            next += size_t(checksByHost.count(hostIds[i]) + portsByHost.count(hostIds[i]));
        }
        out.nodes.resize(next);
    }

    void readHostsSideBySide()
    {
        const size_t hostCount = size_t(hosts.size());
        const int units = unitsFor(hosts.size(), kHostsPerUnit);
        std::vector<TextPool> pools(size_t(background::workersFor(units)));
        background::spread(units, [&](int worker, int unit) {
            const size_t end = std::min(hostCount, size_t(unit + 1) * kHostsPerUnit);
            for (size_t i = size_t(unit) * kHostsPerUnit; i < end; ++i)
                readHost(pools[size_t(worker)], i);
        });
    }

    int newNode(Kind kind)
    {
        out.nodes.emplace_back();
        out.nodes.back().row.target.kind = kind;
        return int(out.nodes.size() - 1);
    }

    void groupChecksAndPorts()
    {
        std::vector<int> checkHosts(size_t(checks.size()));
        std::vector<int> portHosts(size_t(ports.size()));
        const int checkUnits = unitsFor(checks.size(), kElementsPerUnit);
        background::spread(checkUnits + unitsFor(ports.size(), kElementsPerUnit), [&](int, int unit) {
            const bool isCheck = unit < checkUnits;
            const QJsonArray &array = isCheck ? checks : ports;
            std::vector<int> &ids = isCheck ? checkHosts : portHosts;
            const qsizetype first = qsizetype(isCheck ? unit : unit - checkUnits) * kElementsPerUnit;
            const qsizetype end = std::min(array.size(), first + kElementsPerUnit);
            for (qsizetype i = first; i < end; ++i)
                ids[size_t(i)] = jsInt(array.at(i).toObject(), "host_id", 0);
        });
        checksByHost.build(checkHosts);
        portsByHost.build(portHosts);
    }

    QJsonObject groupObject(int g)
    {
        if (const auto it = groupsById.constFind(g); it != groupsById.cend())
            return *it;
        bucketIds.insert(g);
        return QJsonObject{{QLatin1StringView("id"), g},
                           {QLatin1StringView("name"), kNoGroup},
                           {QLatin1StringView("status"), kStatusNone},
                           {QLatin1StringView("parent_id"), QJsonValue::Null}};
    }

    // The node under which rows of group g hang, made with its missing ancestors if need be. The chain of
    // groups not made yet is followed up to a made group, the top level, or a group already in the chain:
    // a parent cycle closes there, and the group that asked goes to the top level. A loop, not recursion:
    // the server decides how deep groups nest.
    int groupNode(int g)
    {
        if (const auto it = groupNodes.constFind(g); it != groupNodes.cend())
            return *it;
        std::vector<std::pair<int, QJsonObject>> chain;
        QSet<int> inChain;
        int attach = 0;
        for (int at = g;;) {
            chain.emplace_back(at, groupObject(at));
            inChain.insert(at);
            const int parentId = jsInt(chain.back().second, "parent_id", 0);
            if (parentId == 0 || inChain.contains(parentId))
                break;
            if (const auto it = groupNodes.constFind(parentId); it != groupNodes.cend()) {
                attach = *it;
                break;
            }
            at = parentId;
        }
        // Made from the top of the chain down, so that every parent exists before its child hangs under it.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const int node = newNode(Kind::Group);
            RowContent &row = out.nodes[size_t(node)].row;
            const QJsonObject &group = it->second;
            row.name = js(group, "name", kUnnamed);
            row.status = js(group, "status", kStatusNone);
            row.flags = rollupFlags(group);
            row.target = RowTarget{Kind::Group, it->first, 0, row.name};
            out.nodes[size_t(attach)].children.push_back(node);
            groupNodes.insert(it->first, node);
            const int depth = attach == 0 ? 1 : groupDepths.value(attach) + 1;
            groupDepths.insert(node, depth);
            deepestGroup = std::max(deepestGroup, depth);
            attach = node;
        }
        return attach;
    }

    // The row of one of a host's checks or ports, into its node.
    void readLeaf(TextPool &texts, const QJsonObject &leaf, const LeafFields &fields, int hostId, int child)
    {
        const int id = jsInt(leaf, fields.idField, 0);
        RowContent &row = out.nodes[size_t(child)].row;
        row.name = texts.shared(js(leaf, "name", QString()));
        if (row.name.isEmpty())
            row.name = fields.fallbackName.arg(id);
        row.status = texts.shared(js(leaf, "status", kStatusPending));
        row.output = js(leaf, "output_text", QString());
        row.lastOk = texts.shared(js(leaf, fields.lastOkField, QString()));
        row.flags = texts.shared(flagText(leaf));
        row.target = RowTarget{fields.kind, id, hostId, row.name};
    }

    // The host's own row and the rows of its checks, then its ports. Touches only this host's nodes.
    void readHost(TextPool &texts, size_t i)
    {
        const QJsonObject host = hosts.at(qsizetype(i)).toObject();
        const int hostId = hostIds[i];
        Node &node = out.nodes[size_t(hostNodes[i])];
        const QString name = js(host, "name", kUnnamed);
        node.row.name = kHostLabel.arg(name, js(host, "address", QString()));
        node.row.status = texts.shared(js(host, "status", kStatusNone));
        node.row.flags = texts.shared(rollupFlags(host));
        node.row.target = RowTarget{Kind::Host, hostId, 0, name};

        int child = firstChild[i];
        checksByHost.forEach(hostId, [&](int position) {
            readLeaf(texts, checks.at(position).toObject(), CheckFields, hostId, child);
            node.children.push_back(child++);
        });
        portsByHost.forEach(hostId, [&](int position) {
            readLeaf(texts, ports.at(position).toObject(), PortFields, hostId, child);
            node.children.push_back(child++);
        });
    }

    // A bucket has no status of its own: it shows the sum of its direct children.
    void sumBucket(int node)
    {
        Node &bucket = out.nodes[size_t(node)];
        QList<QString> statuses;
        statuses.reserve(qsizetype(bucket.children.size()));
        for (const int child : bucket.children)
            statuses.append(out.nodes[size_t(child)].row.status);
        bucket.row.status = treemodel::aggregateStatus(statuses);
    }

    const QJsonArray groups;
    const QJsonArray hosts;
    const QJsonArray checks;
    const QJsonArray ports;
    QMap<int, QJsonObject> groupsById;
    ByHost checksByHost;
    ByHost portsByHost;
    QHash<int, int> groupNodes;
    QHash<int, int> groupDepths; // by node
    int deepestGroup = 0;
    QSet<int> bucketIds;
    std::vector<int> hostNodes;
    std::vector<int> hostIds;
    std::vector<int> firstChild;
    RowTree out;
};

} // namespace

namespace treereader {

TargetRecord RowTarget::record() const
{
    switch (kind) {
    case Kind::Group:
        return TargetRecord::group(id, name);
    case Kind::Host:
        return TargetRecord::host(id, name);
    case Kind::Check:
        return TargetRecord::check(hostId, id, name);
    case Kind::Port:
        return TargetRecord::port(hostId, id, name);
    case Kind::None:
        break;
    }
    return {};
}

int unitsFor(qsizetype count, int perUnit)
{
    return int((count + perUnit - 1) / perUnit);
}

RowTree read(const QJsonObject &tree)
{
    return TreeReader(tree).read();
}

} // namespace treereader
