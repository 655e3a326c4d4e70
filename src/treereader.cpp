/*
 * Turns the server's JSON document of groups, hosts, checks and ports into the tree of rows the
 * view shows. RecordReader does the parsing on pool threads, writing the host, check and port rows
 * straight into nodes whose places are fixed beforehand. TreePlacer then works on one thread: it
 * makes the group nodes, notes parent and child pairs, and links them into ranges of children at
 * the end. rowsOf runs that second stage alone, for records that were read some other way. Nodes
 * refer to one another by index, so a step that renumbers them has to come after those that use
 * the old numbers.
 */
#include "treereader.h"

#include "background.h"
#include "treeitem.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <deque>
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
// The name has to stay first in this label: hostRow stores the length of the name, and
// RowTarget::nameIn cuts the label back to that many characters.
const QString kHostLabel = QStringLiteral("%1  (%2)");
const QString kCheckFallbackName = QStringLiteral("plugin %1");
const QString kPortFallbackName = QStringLiteral("port %1");

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

struct FieldName
{
    Field field;
    QLatin1StringView key;
};
// The entries must stand in the order of the Field enumerators, since keyOf uses the enumerator's
// value as an index. A new field needs its entry at the same position here, or other fields are
// read under wrong keys.
const FieldName kFieldNames[] = {
    {Field::Id, QLatin1StringView("id")},
    {Field::PluginId, QLatin1StringView("plugin_id")},
    {Field::PortId, QLatin1StringView("port_id")},
    {Field::HostId, QLatin1StringView("host_id")},
    {Field::GroupId, QLatin1StringView("group_id")},
    {Field::ParentId, QLatin1StringView("parent_id")},
    {Field::Name, QLatin1StringView("name")},
    {Field::Address, QLatin1StringView("address")},
    {Field::Status, QLatin1StringView("status")},
    {Field::OutputText, QLatin1StringView("output_text")},
    {Field::LastSuccessAt, QLatin1StringView("last_success_at")},
    {Field::CollectedAt, QLatin1StringView("collected_at")},
    {Field::Acknowledged, QLatin1StringView("acknowledged")},
    {Field::AcknowledgedByName, QLatin1StringView("acknowledged_by_name")},
    {Field::Dnd, QLatin1StringView("dnd")},
    {Field::HasDnd, QLatin1StringView("has_dnd")},
    {Field::HasAcked, QLatin1StringView("has_acked")},
    {Field::SuppressedReason, QLatin1StringView("suppressed_reason")},
    {Field::Hard, QLatin1StringView("hard")},
    {Field::ConsecutiveFailures, QLatin1StringView("consecutive_failures")},
    {Field::MaxAttempts, QLatin1StringView("max_attempts")},
};

// Indexes the table without a search or a range check; fieldNamed is the way back from key to
// field.
QLatin1StringView keyOf(Field field)
{
    return kFieldNames[int(field)].key;
}

// The fields each list's rows read.
const std::vector<Field> kGroupFields{Field::Id,  Field::ParentId, Field::Name,    Field::Status,
                                      Field::Dnd, Field::HasDnd,   Field::HasAcked};
const std::vector<Field> kHostFields{Field::Id,     Field::GroupId, Field::Name,   Field::Address,
                                     Field::Status, Field::Dnd,     Field::HasDnd, Field::HasAcked};
// Checks and ports share this list, so both id keys and both time keys are looked up for either
// kind; leafRow then picks the one that fits.
const std::vector<Field> kLeafFields{Field::PluginId,      Field::PortId,
                                     Field::HostId,        Field::Name,
                                     Field::Status,        Field::OutputText,
                                     Field::LastSuccessAt, Field::CollectedAt,
                                     Field::Acknowledged,  Field::AcknowledgedByName,
                                     Field::Dnd,           Field::SuppressedReason,
                                     Field::Hard,          Field::ConsecutiveFailures,
                                     Field::MaxAttempts};

// The result is indexed by Field. Fields not in `wanted` keep their default value, so a row
// function may only rely on fields its list names here.
RecordFields fieldsOf(const QJsonObject &object, const std::vector<Field> &wanted)
{
    RecordFields fields;
    for (const Field field : wanted)
        fields[size_t(field)] = FieldValue::fromJson(object.value(keyOf(field)));
    return fields;
}

RecordFields fieldsOf(const QJsonValue &element, const std::vector<Field> &wanted)
{
    // An element that is no object reads as an empty one.
    return fieldsOf(element.toObject(), wanted);
}

const FieldValue &at(const RecordFields &fields, Field field)
{
    return fields[size_t(field)];
}

// The fallback stands in for a missing or null value only. An empty string from the server comes
// back empty, so a caller that wants a substitute for that too has to test for it, as leafRow does
// with the name.
QString textOf(const FieldValue &value, const QString &fallback)
{
    switch (value.kind) {
    case FieldValue::Missing:
    case FieldValue::Null:
        return fallback;
    case FieldValue::String:
        return value.text;
    case FieldValue::Number:
        // Numbers come out in their shortest form.
        return value.isInteger ? QString::number(value.integer) : value.text;
    case FieldValue::True:
        return kTrue;
    case FieldValue::False:
        return kFalse;
    case FieldValue::Container:
        break;
    }
    // Arrays and objects as empty text.
    return QString();
}

// The fallback serves missing, null and other non-numeric kinds as well as numbers that do not
// fit. So 3.0 gives 3, while 3.5 and 3000000000 give the fallback; the text "12" gives 12, but the
// text "abc" gives 0 even where the fallback is 1.
int intOf(const FieldValue &value, int fallback)
{
    if (value.kind == FieldValue::Number) {
        const double number = value.isInteger ? double(value.integer) : value.number;
        // The range is tested before the cast because converting a double outside the range of int
        // is undefined behaviour. A NaN fails the first comparison and ends at the fallback too.
        if (std::trunc(number) == number && number >= std::numeric_limits<int>::min() &&
            number <= std::numeric_limits<int>::max())
            return int(number);
        return fallback;
    }
    if (value.kind == FieldValue::String) {
        // The server sends some counters as text; text that is no number counts as 0.
        bool ok = false;
        const int number = value.text.toInt(&ok, 10);
        return ok ? number : 0;
    }
    return fallback;
}

// Only a JSON true counts; missing, null and other kinds are false.
bool isTrue(const FieldValue &value)
{
    return value.kind == FieldValue::True;
}

// The parts come in a fixed order: acknowledged, do not disturb, suppressed, attempts. With no
// part the text is empty, which distinctFlagTexts leaves out.
QString flagText(const RecordFields &item)
{
    QStringList parts;
    if (isTrue(at(item, Field::Acknowledged))) {
        const QString by = textOf(at(item, Field::AcknowledgedByName), QString());
        parts.append(by.isEmpty() ? kAcked : kAckedBy.arg(by));
    }
    if (isTrue(at(item, Field::Dnd)))
        parts.append(kDnd);
    const QString reason = textOf(at(item, Field::SuppressedReason), QString());
    if (!reason.isEmpty())
        parts.append(kSuppressed.arg(reason));
    // A missing `hard` adds nothing, but a null or any other value that is not true does count as
    // not hard. With `hard` false, 2 failures and 3 attempts allowed, the part reads "försök 2/3";
    // without the two counters it reads "försök 0/1".
    const FieldValue &hard = at(item, Field::Hard);
    if (hard.kind != FieldValue::Missing && !isTrue(hard))
        parts.append(kAttempts.arg(intOf(at(item, Field::ConsecutiveFailures), 0))
                         .arg(intOf(at(item, Field::MaxAttempts), 1)));
    return parts.join(kSeparator);
}

// For groups and hosts. The node's own do-not-disturb hides the hint about rows below it, so at
// most one of the two is shown.
QString rollupFlags(const RecordFields &node)
{
    QStringList parts;
    if (isTrue(at(node, Field::Dnd)))
        parts.append(kDnd);
    else if (isTrue(at(node, Field::HasDnd)))
        parts.append(kDndBelow);
    if (isTrue(at(node, Field::HasAcked)))
        parts.append(kAckedBelow);
    return parts.join(kSeparator);
}

// Rows share a few combinations of flags; the view fits its flags column to these alone.
QStringList distinctFlagTexts(const ChunkedList<Node> &nodes)
{
    // The set gives its texts back in no fixed order, which is why sameRows compares these lists
    // as sets.
    QSet<QString> texts;
    for (const Node &node : nodes) {
        if (!node.row.flags.isEmpty())
            texts.insert(node.row.flags);
    }
    return texts.values();
}

// Positions of list elements grouped by their host id, each group in document order.
class ByHost
{
public:
    // A counting sort in three passes: count per host id, give each id a block of `positions`,
    // then fill the blocks. Leaves with host ids 7, 9, 7 may give 7 the range 0 to 2 and 9 the
    // range 2 to 3, with positions 0, 2, 1.
    explicit ByHost(const std::vector<LeafPlace> &leaves)
    {
        for (const LeafPlace &leaf : leaves)
            ++ranges[leaf.hostId].second;
        // The hash decides which id's block comes first, which does no harm: only the order inside
        // a block is visible to callers. Both ends start at the block's beginning.
        int offset = 0;
        for (auto &range : ranges) {
            const int count = range.second;
            range = {offset, offset};
            offset += count;
        }
        // `second` is the write position while filling and ends up one past the last entry, as
        // forEach expects. Going through the leaves in order keeps each block in document order.
        positions.resize(leaves.size());
        for (int i = 0; i < int(leaves.size()); ++i)
            positions[size_t(ranges[leaves[size_t(i)].hostId].second++)] = i;
    }

    template <typename Visit> void forEach(int hostId, Visit visit) const
    {
        // A host without leaves has no entry, and the lookup does not add one.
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

// List elements per unit of work for checks and ports: 5000 checks make three units, the last with
// 904 elements.
constexpr int kElementsPerUnit = 2048;

// Reads the document's four lists, each list spread over the pool threads: the rows of hosts, checks and
// ports are made in their nodes at once, in document order after the root.
class RecordReader
{
public:
    // A list that is missing or no array reads as an empty one, so such a document still gives a
    // tree.
    explicit RecordReader(const QJsonObject &tree)
        : groups(tree.value(QLatin1StringView("groups")).toArray())
        , hosts(tree.value(QLatin1StringView("hosts")).toArray())
        , checks(tree.value(QLatin1StringView("plugins")).toArray())
        , ports(tree.value(QLatin1StringView("ports")).toArray())
    {}

    // Node 0 is the root, then come hosts, checks and ports. With 2 hosts, 3 checks and 1 port
    // there are 7 nodes: hosts at 1 and 2, checks at 3 to 5, the port at 6. Groups get no node
    // here; TreePlacer appends theirs, since it may have to add groups the document lacks.
    SiteRecords read()
    {
        SiteRecords records;
        for (const auto &group : groups)
            records.groups.push_back(groupRecord(fieldsOf(group, kGroupFields)));
        // The lists get their full size before the work is spread: the threads then write to
        // separate elements and none of them makes a list grow under another.
        records.tree.nodes.resize(size_t(1 + hosts.size() + checks.size() + ports.size()));
        records.hosts.resize(size_t(hosts.size()));
        records.checks.resize(size_t(checks.size()));
        records.ports.resize(size_t(ports.size()));
        // Units are numbered through the three lists: first those of the hosts, then the checks,
        // then the ports. The branches below subtract the units before theirs to get the unit
        // within the list.
        const int hostUnits = unitsFor(hosts.size(), kHostsPerUnit);
        const int checkUnits = unitsFor(checks.size(), kElementsPerUnit);
        const int units = hostUnits + checkUnits + unitsFor(ports.size(), kElementsPerUnit);
        const int firstCheck = 1 + int(hosts.size());
        const int firstPort = firstCheck + int(checks.size());
        // One pool per worker, so that sharing texts needs no lock. The same text may therefore be
        // stored once per worker.
        std::vector<TextPool> pools(size_t(background::workersFor(units)));
        // The function refers to local variables of read(), so the units must be done when spread
        // returns.
        background::spread(units, [&](int worker, int unit) {
            TextPool &texts = pools[size_t(worker)];
            ChunkedList<Node> &nodes = records.tree.nodes;
            if (unit < hostUnits)
                readUnit(unit, kHostsPerUnit, hosts, [&](qsizetype i, const QJsonValue &host) {
                    HostPlace &place = records.hosts[size_t(i)];
                    place = hostRow(texts, fieldsOf(host, kHostFields), nodes[size_t(1 + i)].row);
                    // Set after hostRow's result is assigned, because that assignment replaces the
                    // whole place, `node` included.
                    place.node = int(1 + i);
                });
            else if (unit < hostUnits + checkUnits)
                readLeaves(unit - hostUnits, checks, records.checks, firstCheck, nodes, texts,
                           ListKind::Checks);
            else
                readLeaves(unit - hostUnits - checkUnits, ports, records.ports, firstPort, nodes, texts,
                           ListKind::Ports);
        });
        return records;
    }

private:
    // Calls `readOne` with the index in the whole list, not in the unit, so that results land at
    // their final places. The last unit ends at the end of the list.
    template <typename Read>
    static void readUnit(int unit, int perUnit, const QJsonArray &array, Read readOne)
    {
        const qsizetype first = qsizetype(unit) * perUnit;
        const qsizetype end = std::min(array.size(), first + perUnit);
        for (qsizetype i = first; i < end; ++i)
            readOne(i, array.at(i));
    }

    static void readLeaves(int unit, const QJsonArray &array, std::vector<LeafPlace> &places, int firstNode,
                           ChunkedList<Node> &nodes, TextPool &texts, ListKind kind)
    {
        readUnit(unit, kElementsPerUnit, array, [&](qsizetype i, const QJsonValue &leaf) {
            const int node = firstNode + int(i);
            places[size_t(i)] = leafRow(texts, fieldsOf(leaf, kLeafFields), kind, nodes[size_t(node)].row);
            places[size_t(i)].node = node;
        });
    }

    const QJsonArray groups;
    const QJsonArray hosts;
    const QJsonArray checks;
    const QJsonArray ports;
};

// Places the rows made: hosts under their groups, checks and ports under their hosts. The working tables
// live as long as one placing.
class TreePlacer
{
public:
    // `out` is the tree inside `records`, so the rows already read are used where they are. The
    // records must outlive the placer, and placing uses them up.
    explicit TreePlacer(SiteRecords &records)
        : records(records), checksByHost(records.checks), portsByHost(records.ports), out(records.tree)
    {}

    // May run once per placer, as it moves the tree out. The order of steps matters: groups before
    // hosts gives groups their document order, linking needs the complete list of pairs, and
    // summing buckets needs the linked children.
    RowTree place()
    {
        // A later group with the same id replaces the earlier one here. groupNode makes only one
        // node per id, so duplicates show as one row, at the place of the first with the content
        // of the last.
        for (size_t i = 0; i < records.groups.size(); ++i)
            groupsById.insert(records.groups[i].id, int(i));
        // Records may arrive without a single node; index 0 has to be the root before anything
        // hangs under it.
        if (out.nodes.empty())
            out.nodes.emplace_back();
        hung.reserve(out.nodes.size());
        for (const GroupRecord &group : records.groups)
            groupNode(group.id);
        placeHosts();
        placeLeaves();
        linkChildren();
        // Done before dropUnplaced, which renumbers the nodes and so makes the numbers in
        // `groupNodes` stale. The order among buckets does not matter, since a bucket sits at the
        // top level and is no child of another.
        for (const int id : std::as_const(bucketIds))
            sumBucket(groupNodes.value(id));
        // `placed` counts the root and each node hung. Copies and group nodes raise both sides by
        // one, so a difference means leaves whose host id no host has.
        if (placed < out.nodes.size())
            dropUnplaced();
        // Hosts hang one level below their group, checks and ports one more.
        out.depth = deepestGroup + 2;
        // Collected after the drop, so that flags found only on dropped rows do not count.
        out.flagTexts = distinctFlagTexts(out.nodes);
        // `out` is a reference, so without the move the whole tree would be copied.
        return std::move(out);
    }

private:
    // Hosts hang under their groups in document order; a bucket is made at the first host needing it.
    void placeHosts()
    {
        for (const HostPlace &host : records.hosts)
            hang(groupNode(host.groupId), host.node);
    }

    // The rows below each host, its checks then its ports. A host id that more than one host has gives
    // each of them the same rows: copies for all but the last.
    void placeLeaves()
    {
        // Counts the hosts still to come per id. If two hosts have id 4, the first brings the
        // count from 2 to 1 and gets copies; the second brings it to 0 and takes the original
        // nodes. Each node thus has one parent, which linkChildren and dropUnplaced rely on.
        QHash<int, int> hostsLeft;
        for (const HostPlace &host : records.hosts)
            ++hostsLeft[host.id];
        for (const HostPlace &host : records.hosts) {
            const bool last = --hostsLeft[host.id] == 0;
            const auto place = [&](const LeafPlace &leaf) {
                hang(host.node, last ? leaf.node : copyOf(leaf.node));
            };
            checksByHost.forEach(host.id, [&](int position) { place(records.checks[size_t(position)]); });
            portsByHost.forEach(host.id, [&](int position) { place(records.ports[size_t(position)]); });
        }
    }

    // Only notes the pair; the nodes know their children after linkChildren. `placed` has to grow
    // with each pair, or place() misjudges whether nodes are left over.
    void hang(int parent, int node)
    {
        hung.emplace_back(parent, node);
        ++placed;
    }

    // Gives each node its range of children, in the order they were hung.
    void linkChildren()
    {
        // Counts first, then hands out ranges, then fills them. The pairs (0,4), (4,1), (0,5) give
        // node 0 the range from 0 with two children and node 4 the range from 2 with one, so
        // `childNodes` becomes 4, 5, 1. The counts must be zero at the start.
        for (const auto &[parent, child] : hung)
            ++out.nodes[size_t(parent)].childCount;
        // The count goes back to zero after its range is reserved, because the last loop uses it
        // as the write position and so builds it up again.
        int offset = 0;
        for (Node &node : out.nodes) {
            node.firstChild = offset;
            offset += node.childCount;
            node.childCount = 0;
        }
        out.childNodes.resize(size_t(offset));
        for (const auto &[parent, child] : hung) {
            Node &node = out.nodes[size_t(parent)];
            out.childNodes[size_t(node.firstChild + node.childCount++)] = child;
        }
        hung = {};
    }

    // Takes the row by value, so that newNode is not given a reference into the list it is about
    // to extend.
    int copyOf(int node)
    {
        const RowContent row = out.nodes[size_t(node)].row;
        return newNode(row);
    }

    int newNode(const RowContent &row)
    {
        out.nodes.emplace_back().row = row;
        return int(out.nodes.size() - 1);
    }

    // Checks and ports of hosts not listed hang nowhere: the tree keeps only the rows it shows.
    void dropUnplaced()
    {
        // Walks from the root and copies what it reaches, so rows get new numbers. If the root
        // leads to group 4, that to host 1 and that to check 2, their new numbers are 1, 2 and 3,
        // and an unplaced check 3 is never met.
        ChunkedList<Node> kept;
        std::vector<int> keptChildren;
        kept.emplace_back();
        std::vector<std::pair<int, int>> pending{{0, 0}}; // old node, its new place
        while (!pending.empty()) {
            const auto [from, to] = pending.back();
            pending.pop_back();
            // All children of a node are appended before one of them is walked into, which keeps
            // them side by side in `keptChildren` as a range requires.
            const Children children = out.children(from);
            kept[size_t(to)].firstChild = int(keptChildren.size());
            kept[size_t(to)].childCount = int(children.size());
            for (const int child : children) {
                // `kept[to]` is looked up anew above and not held as a reference while the list
                // grows here.
                Node &copy = kept.emplace_back();
                copy.row = std::move(out.nodes[size_t(child)].row);
                keptChildren.push_back(int(kept.size() - 1));
                pending.emplace_back(child, int(kept.size() - 1));
            }
        }
        out.nodes = std::move(kept);
        out.childNodes = std::move(keptChildren);
    }

    // Gives the listed group, or makes a bucket with no parent for an id that is not listed. That
    // covers hosts of unknown groups as well as groups whose parent is unknown. groupNode
    // remembers the node it makes, so an id gets one bucket.
    const GroupRecord &groupOf(int g)
    {
        if (const auto it = groupsById.constFind(g); it != groupsById.cend())
            return records.groups[size_t(*it)];
        bucketIds.insert(g);
        buckets.push_back(GroupRecord{g, 0, RowContent{kNoGroup, kStatusNone, {}, {}, {}, {}}});
        return buckets.back();
    }

    // The node under which rows of group g hang, made with its missing ancestors if need be. The chain of
    // groups not made yet is followed up to a made group, the top level, or a group already in the chain:
    // a parent cycle closes there, and the group that asked goes to the top level. A loop, not recursion:
    // the server decides how deep groups nest.
    int groupNode(int g)
    {
        if (const auto it = groupNodes.constFind(g); it != groupNodes.cend())
            return *it;
        std::vector<std::pair<int, const GroupRecord *>> chain;
        QSet<int> inChain;
        // Stays the root unless the chain meets a group that already has a node.
        int attach = 0;
        for (int at = g;;) {
            chain.emplace_back(at, &groupOf(at));
            inChain.insert(at);
            // With group 1 under 2 and 2 under 1, asking for 1 gives the chain 1, 2 and stops, as
            // 1 is already in it. Group 2 is then made at the top level and 1 below it. A group
            // that is its own parent goes to the top level.
            const int parentId = chain.back().second->parentId;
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
            // The target is filled in here, for listed groups and buckets alike; groupRecord
            // leaves it unset.
            RowContent row = it->second->row;
            row.target = RowTarget{Kind::Group, it->first, 0};
            const int node = newNode(row);
            hang(attach, node);
            groupNodes.insert(it->first, node);
            // Groups at the top level have depth 1. The parent's depth is known by now, either
            // from an earlier call or from the round before.
            const int depth = attach == 0 ? 1 : groupDepths.value(attach) + 1;
            groupDepths.insert(node, depth);
            deepestGroup = std::max(deepestGroup, depth);
            attach = node;
        }
        // The group asked for is first in the chain and so made last: `attach` now holds its node.
        return attach;
    }

    // A bucket has no status of its own: it shows the sum of its direct children.
    void sumBucket(int node)
    {
        // Reads the children through their ranges, so it works only after linkChildren. They can
        // be hosts or groups.
        Node &bucket = out.nodes[size_t(node)];
        const Children children = out.children(node);
        QList<QString> statuses;
        statuses.reserve(qsizetype(children.size()));
        for (const int child : children)
            statuses.append(out.nodes[size_t(child)].row.status);
        bucket.row.status = treemodel::aggregateStatus(statuses);
    }

    SiteRecords &records;
    const ByHost checksByHost;
    const ByHost portsByHost;
    RowTree &out;
    size_t placed = 1;                     // the root
    QHash<int, int> groupsById;            // the last group of an id counts
    std::vector<std::pair<int, int>> hung; // parent, child; until linked
    // A deque, because the chain in groupNode holds pointers to buckets while more are added; a
    // vector could move them.
    std::deque<GroupRecord> buckets;
    QHash<int, int> groupNodes;
    QHash<int, int> groupDepths; // by node
    int deepestGroup = 0;
    QSet<int> bucketIds;
};

} // namespace

namespace treereader {

// A negative length means that the row shows the bare name. For a host labelled "db1  (rack)" the
// length is 3 and the result is "db1".
QString RowTarget::nameIn(const QString &rowName) const
{
    return nameLength < 0 ? rowName : rowName.left(nameLength);
}

// Checks and ports take their host's id before their own. A row without a kind gives a default
// record.
TargetRecord RowTarget::record(const QString &rowName) const
{
    const QString name = nameIn(rowName);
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

// Rounds up: with 2048 per unit, 0 elements need no unit, 2048 need one and 2049 need two.
// `perUnit` must be positive.
int unitsFor(qsizetype count, int perUnit)
{
    return int((count + perUnit - 1) / perUnit);
}

RowTree read(const QJsonObject &tree)
{
    return rowsOf(RecordReader(tree).read());
}

// Both trees need at least their root node. The order of children counts, so the same rows in
// another order are not the same tree.
bool sameRows(const RowTree &one, const RowTree &other)
{
    if (one.depth != other.depth || QSet<QString>(one.flagTexts.cbegin(), one.flagTexts.cend()) !=
                                        QSet<QString>(other.flagTexts.cbegin(), other.flagTexts.cend()))
        return false;
    // Walked side by side from the roots: where a row's node is kept does not matter.
    std::vector<std::pair<int, int>> pending{{0, 0}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        const Node &x = one.nodes[size_t(a)];
        const Node &y = other.nodes[size_t(b)];
        const Children xs = one.children(a);
        const Children ys = other.children(b);
        // The numbers of children are compared first, so the loop below can index both lists with
        // the same position.
        if (xs.size() != ys.size() || x.row.name != y.row.name || x.row.status != y.row.status ||
            x.row.output != y.row.output || x.row.lastOk != y.row.lastOk || x.row.flags != y.row.flags ||
            x.row.target != y.row.target)
            return false;
        for (size_t i = 0; i < xs.size(); ++i)
            pending.emplace_back(xs[i], ys[i]);
    }
    return true;
}

// Uses up the records: their tree is moved into the result.
RowTree rowsOf(SiteRecords &&records)
{
    return TreePlacer(records).place();
}

// Compares the whole key, including case. A key that is not in the table gives nothing, so the
// caller can skip it.
std::optional<Field> fieldNamed(QLatin1StringView key)
{
    for (const FieldName &name : kFieldNames) {
        if (name.key == key)
            return name.field;
    }
    return std::nullopt;
}

FieldValue FieldValue::fromJson(const QJsonValue &value)
{
    FieldValue field;
    switch (value.type()) {
    case QJsonValue::Undefined:
        // An absent key arrives as Undefined and keeps the default kind.
        break;
    case QJsonValue::Null:
        field.kind = Null;
        break;
    case QJsonValue::Bool:
        field.kind = value.toBool() ? True : False;
        break;
    case QJsonValue::Double: {
        field.kind = Number;
        // The variant tells whole numbers from fractions and keeps 64-bit integers exact, where a
        // double loses digits above 2^53. `text` is set for the other numbers only, which is why
        // textOf asks `isInteger` first.
        const QVariant number = value.toVariant();
        field.isInteger = number.typeId() == QMetaType::LongLong;
        if (field.isInteger)
            field.integer = number.toLongLong();
        else
            field.text = number.toString();
        field.number = value.toDouble();
        break;
    }
    case QJsonValue::String:
        field.kind = String;
        field.text = value.toString();
        break;
    case QJsonValue::Array:
    case QJsonValue::Object:
        field.kind = Container;
        break;
    }
    return field;
}

// Returns the stored string, so that equal texts of many rows share one buffer. Once the pool is
// full, known texts are still shared and new ones pass through as they are. Inserting is not
// guarded, so a pool belongs to one thread at a time.
QString TextPool::shared(const QString &text)
{
    if (text.isEmpty())
        return text;
    if (const auto it = texts.constFind(text); it != texts.cend())
        return *it;
    if (texts.size() < kLimit)
        texts.insert(text);
    return text;
}

// An id that cannot be read becomes 0. A missing or null parent gives 0 as well, which groupNode
// takes as the top level.
GroupRecord groupRecord(const RecordFields &fields)
{
    GroupRecord group;
    group.id = intOf(at(fields, Field::Id), 0);
    group.parentId = intOf(at(fields, Field::ParentId), 0);
    group.row.name = textOf(at(fields, Field::Name), kUnnamed);
    group.row.status = textOf(at(fields, Field::Status), kStatusNone);
    group.row.flags = rollupFlags(fields);
    return group;
}

// Fills the row in place and returns the ids needed for placing it; setting `node` is left to the
// caller, which knows the index.
HostPlace hostRow(TextPool &texts, const RecordFields &fields, RowContent &row)
{
    HostPlace host;
    host.id = intOf(at(fields, Field::Id), 0);
    const FieldValue &group = at(fields, Field::GroupId);
    // A null group becomes -1, a missing one 0. Unless listed groups have these ids, such hosts
    // end up in two separate buckets.
    host.groupId = group.kind == FieldValue::Null ? -1 : intOf(group, 0);
    const QString name = textOf(at(fields, Field::Name), kUnnamed);
    // Both values go in with one arg() call, so a "%2" within a host's name is not taken for the
    // place of the address.
    row.name = kHostLabel.arg(name, textOf(at(fields, Field::Address), QString()));
    row.status = texts.shared(textOf(at(fields, Field::Status), kStatusNone));
    row.flags = texts.shared(rollupFlags(fields));
    row.target = RowTarget{Kind::Host, host.id, 0, int(name.size())};
    return host;
}

LeafPlace leafRow(TextPool &texts, const RecordFields &fields, ListKind kind, RowContent &row)
{
    const bool isPort = kind == ListKind::Ports;
    LeafPlace leaf;
    const int id = intOf(at(fields, isPort ? Field::PortId : Field::PluginId), 0);
    leaf.hostId = intOf(at(fields, Field::HostId), 0);
    row.name = texts.shared(textOf(at(fields, Field::Name), QString()));
    // Catches a missing, null or empty name alike, so a check with id 7 shows as "plugin 7". The
    // made-up name differs per id and stays out of the pool.
    if (row.name.isEmpty())
        row.name = (isPort ? kPortFallbackName : kCheckFallbackName).arg(id);
    // A leaf without a status counts as pending, unlike groups and hosts, which fall back to
    // "none".
    row.status = texts.shared(textOf(at(fields, Field::Status), kStatusPending));
    row.output = textOf(at(fields, Field::OutputText), QString());
    row.lastOk =
        texts.shared(textOf(at(fields, isPort ? Field::CollectedAt : Field::LastSuccessAt), QString()));
    row.flags = texts.shared(flagText(fields));
    row.target = RowTarget{isPort ? Kind::Port : Kind::Check, id, leaf.hostId};
    return leaf;
}

} // namespace treereader
