#include "treemodel.h"

#include "background.h"
#include "icons.h"

#include <QBrush>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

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

// Target record keys and kinds; every record shares these texts.
const QString kKind = QStringLiteral("kind");
const QString kName = QStringLiteral("name");
const QString kGroupId = QStringLiteral("group_id");
const QString kHostId = QStringLiteral("host_id");
const QString kPluginId = QStringLiteral("plugin_id");
const QString kPortId = QStringLiteral("port_id");
const QString kKindGroup = QStringLiteral("group");
const QString kKindHost = QStringLiteral("host");
const QString kKindPlugin = QStringLiteral("plugin");
const QString kKindPort = QStringLiteral("port");

constexpr int kDotSize = 12;
constexpr int kColumns = 5;

using Row = QList<QStandardItem *>;

struct StatusPaint
{
    QIcon dot;
    QBrush brush;
};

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

int statusPriority(const QString &status)
{
    static const QHash<QString, int> priorities = {
        {QStringLiteral("stale"), 6},   {QStringLiteral("critical"), 5}, {QStringLiteral("warning"), 4},
        {QStringLiteral("unknown"), 3}, {QStringLiteral("pending"), 2},  {QStringLiteral("ok"), 1},
        {QStringLiteral("ignored"), 0}, {QStringLiteral("none"), -1},
    };
    return priorities.value(status, -1);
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

// A dot icon and a brush per status colour, painted once on the GUI thread for the life of the
// application. Helper threads only copy them, and rows freed on the background thread never hold the
// last reference, so pixmaps are only ever created and destroyed on the GUI thread.
class StatusPaints
{
public:
    // GUI thread only; paints every colour a status word can have.
    static const StatusPaints &prepared()
    {
        if (!instance) {
            instance = new StatusPaints;
            qAddPostRoutine(release);
        }
        return *instance;
    }

    // Safe on any thread once prepared.
    const StatusPaint &of(const QString &status) const
    {
        const auto it = byColor.constFind(icons::statusColor(status).rgba());
        return it != byColor.cend() ? *it : fallback;
    }

private:
    StatusPaints()
    {
        // The table's words and one outside it cover every colour statusColor gives.
        for (const char *word :
             {"ok", "warning", "critical", "unknown", "pending", "stale", "ignored", "none", ""}) {
            const QString status = QString::fromLatin1(word);
            const QColor color = icons::statusColor(status);
            if (!byColor.contains(color.rgba()))
                byColor.insert(color.rgba(), {icons::dotIcon(status, kDotSize), QBrush(color)});
        }
        fallback = byColor.value(icons::statusColor(QString()).rgba());
    }

    static void release();

    QHash<QRgb, StatusPaint> byColor;
    StatusPaint fallback;
    static StatusPaints *instance;
};

StatusPaints *StatusPaints::instance = nullptr;

// Frees rows that no longer belong to a model, children before their parents: deleting an item deletes
// the rows below it recursively and walks the whole subtree below each child once more, so a deep tree
// deleted from the top costs one stack frame and one subtree walk per level.
void deleteDetachedRows(const QList<Row> &rows)
{
    std::vector<QStandardItem *> parents;
    for (const Row &row : rows)
        for (QStandardItem *item : row)
            if (item && item->hasChildren())
                parents.push_back(item);
    for (size_t i = 0; i < parents.size(); ++i) {
        const QStandardItem *item = parents[i];
        for (int r = 0; r < item->rowCount(); ++r)
            for (int c = 0; c < item->columnCount(); ++c)
                if (QStandardItem *child = item->child(r, c); child && child->hasChildren())
                    parents.push_back(child);
    }
    // Every parent comes before its children, so walking backwards each one finds only leaves below it.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        (*it)->removeRows(0, (*it)->rowCount());
    for (const Row &row : rows)
        qDeleteAll(row);
}

// Frees rows that left the model off the GUI thread, so that the window does not wait for a large tree
// to be deleted, and returns the freed pages to the system when asked. Only plain data and shared
// references die there. One pool task at a time drains the queue.
class RowDisposer
{
public:
    static RowDisposer &instance()
    {
        static RowDisposer disposer;
        return disposer;
    }

    void dispose(QList<Row> rows)
    {
        if (rows.isEmpty())
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(rows));
            if (!claimRun())
                return;
        }
        startRun();
    }

    // The allocator keeps the pages of freed rows for the process; once the rows freed so far are gone,
    // they go back to the system.
    void trimHeap()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            trimWanted = true;
            if (!claimRun())
                return;
        }
        startRun();
    }

    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return !running; });
    }

private:
    RowDisposer() = default;

    // Under the lock: whether the caller is the one to start a run.
    bool claimRun()
    {
        if (running)
            return false;
        running = true;
        return true;
    }

    // Never under the lock: while the application object is torn down the run happens at once, on
    // this thread, and takes the lock itself.
    void startRun()
    {
        background::start([this] { run(); });
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!queue.empty()) {
                const QList<Row> rows = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                deleteDetachedRows(rows);
                lock.lock();
            } else if (trimWanted) {
                trimWanted = false;
                lock.unlock();
#ifdef __GLIBC__
                malloc_trim(0);
#endif
                lock.lock();
            } else {
                break;
            }
        }
        running = false;
        idle.notify_all();
    }

    std::mutex mutex;
    std::condition_variable idle;
    std::deque<QList<Row>> queue;
    bool trimWanted = false;
    bool running = false;
};

// Refreshes being worked out on pool threads read the status paints; the paints outlive them.
class RefreshesUnderWay
{
public:
    static RefreshesUnderWay &instance()
    {
        static RefreshesUnderWay refreshes;
        return refreshes;
    }
    void begin()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++count;
    }
    void end()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (--count == 0)
            none.notify_all();
    }
    void waitForNone()
    {
        std::unique_lock<std::mutex> lock(mutex);
        none.wait(lock, [this] { return count == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
};

void StatusPaints::release()
{
    // Refreshes still being worked out and rows still waiting to be freed hold references to the icons.
    RefreshesUnderWay::instance().waitForNone();
    RowDisposer::instance().waitUntilIdle();
    delete instance;
    instance = nullptr;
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

enum class Kind : quint8 { Root, Group, Host, Check, Port };

// Item keys carry ids in plain decimal; formatting them in place saves a text per id.
struct Decimal
{
    explicit Decimal(int value)
    {
        length = int(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    }
    QLatin1StringView view() const { return QLatin1StringView(digits, length); }
    char digits[12];
    int length;
};

// A row's target record as its parts: the record follows from the row's kind, ids and name.
struct TargetRecord
{
    Kind kind = Kind::Root;
    int id = 0;     // group, host, check or port id
    int hostId = 0; // checks and ports
    QString name;

    bool operator==(const TargetRecord &other) const
    {
        return kind == other.kind && id == other.id && hostId == other.hostId && name == other.name;
    }
    bool operator!=(const TargetRecord &other) const { return !(*this == other); }

    // Which row among its siblings this is: equal for rows with equal item keys under one parent.
    qint64 identity() const { return (qint64(kind) << 32) | quint32(id); }

    QString key() const
    {
        switch (kind) {
        case Kind::Group:
            return QLatin1StringView("g:") + Decimal(id).view();
        case Kind::Host:
            return QLatin1StringView("h:") + Decimal(id).view();
        case Kind::Check:
            return QLatin1StringView("p:") + Decimal(hostId).view() + QLatin1Char(':') + Decimal(id).view();
        case Kind::Port:
            return QLatin1StringView("sp:") + Decimal(id).view();
        case Kind::Root:
            break;
        }
        return {};
    }

    QVariantMap toMap() const
    {
        switch (kind) {
        case Kind::Group:
            return {{kKind, kKindGroup}, {kGroupId, id}, {kName, name}};
        case Kind::Host:
            return {{kKind, kKindHost}, {kHostId, id}, {kName, name}};
        case Kind::Check:
            return {{kKind, kKindPlugin}, {kHostId, hostId}, {kPluginId, id}, {kName, name}};
        case Kind::Port:
            return {{kKind, kKindPort}, {kHostId, hostId}, {kPortId, id}, {kName, name}};
        case Kind::Root:
            break;
        }
        return {};
    }
};

// The column-0 item of a row. It makes its target record when asked instead of keeping a map of four
// entries per row, which would be a quarter of a row's memory. A record set from outside is kept as
// given.
class NameItem : public QStandardItem
{
public:
    NameItem() = default;

    QStandardItem *clone() const override { return new NameItem(*this); }

    QVariant data(int role = Qt::UserRole + 1) const override
    {
        if (role == treemodel::TargetRole && record.kind != Kind::Root)
            return record.toMap();
        return QStandardItem::data(role);
    }

    void setData(const QVariant &value, int role = Qt::UserRole + 1) override
    {
        if (role == treemodel::TargetRole)
            record = TargetRecord();
        QStandardItem::setData(value, role);
    }

    void setRecord(const TargetRecord &made)
    {
        record = made;
        emitDataChanged();
    }

private:
    NameItem(const NameItem &other) = default;

    TargetRecord record;
};

// One row as the document gives it: what its five items show and carry.
struct RowContent
{
    QString name;
    QString status;
    QString output;
    QString lastOk;
    QString flags;
    TargetRecord target; // also gives the item key
};

// What differs between two contents of one row, one bit per part, worked out off the GUI thread so that
// changing the row's items compares no texts.
enum RowPart : quint8 {
    NamePart = 1,
    TargetPart = 2,
    StatusPart = 4,
    OutputPart = 8,
    LastOkPart = 16,
    FlagsPart = 32,
};
constexpr quint8 kAllParts = 63;
// The parts outside column 0, which a filter on the rows never reads.
constexpr quint8 kTextParts = OutputPart | LastOkPart | FlagsPart;

quint8 changedParts(const RowContent &a, const RowContent &b)
{
    quint8 parts = 0;
    const auto differ = [&](bool different, RowPart part) {
        if (different)
            parts |= part;
    };
    differ(a.name != b.name, NamePart);
    differ(a.target != b.target, TargetPart);
    differ(a.status != b.status, StatusPart);
    differ(a.output != b.output, OutputPart);
    differ(a.lastOk != b.lastOk, LastOkPart);
    differ(a.flags != b.flags, FlagsPart);
    return parts;
}

// The rows a document gives, as plain data that any thread may read. Node 0 stands for the model's
// invisible root. Children are indexes into the same array, so no walk and no destructor recurses however
// deep the groups nest. Once shown, each node knows the column-0 item that shows it; the item pointers
// are only followed on the GUI thread.
struct Node
{
    RowContent row;
    std::vector<int> children;
    QStandardItem *item = nullptr;
};

struct RowTree
{
    std::vector<Node> nodes;
    int depth = 0;         // levels of rows at most, the top level being 1
    QStringList flagTexts; // the distinct non-empty flag texts of the rows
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

// Makes rows. All items of the rows with the same status word start as copies of one prototype item, so
// that they share its data until a row sets texts of its own: most of a row's data is the same for all
// rows of its status. One factory per thread.
class RowFactory
{
public:
    explicit RowFactory(const StatusPaints &paints) : paints(paints)
    {
        plain.setText(QString());
        plain.setEditable(false);
    }
    RowFactory(const RowFactory &) = delete;
    RowFactory &operator=(const RowFactory &) = delete;
    ~RowFactory() { qDeleteAll(textItems); }

    QList<QStandardItem *> makeRow(const QString &name, const QString &status, const QString &output,
                                   const QString &lastOk, const QString &flags, const QString &key,
                                   const TargetRecord &target)
    {
        const Look &look = lookFor(status);
        QStandardItem *nameItem = look.name->clone();
        nameItem->setText(name);
        nameItem->setData(key, treemodel::KeyRole);
        static_cast<NameItem *>(nameItem)->setRecord(target);
        return {nameItem, look.status->clone(), textItem(output), repeatedTextItem(lastOk),
                repeatedTextItem(flags)};
    }

    Row makeRow(const RowContent &content)
    {
        return makeRow(content.name, content.status, content.output, content.lastOk, content.flags,
                       content.target.key(), content.target);
    }

private:
    struct Look
    {
        std::unique_ptr<QStandardItem> name;
        std::unique_ptr<QStandardItem> status;
    };

    const Look &lookFor(const QString &status)
    {
        auto it = looks.find(status);
        if (it != looks.end())
            return it->second;
        const StatusPaint &paint = paints.of(status);
        Look look{std::make_unique<NameItem>(), std::make_unique<QStandardItem>()};
        look.name->setText(QString());
        look.name->setData(paint.dot, Qt::DecorationRole);
        look.name->setData(QString(), treemodel::KeyRole);
        look.name->setData(status, treemodel::StatusRole);
        look.name->setEditable(false);
        look.status->setText(status.toUpper());
        look.status->setData(paint.brush, Qt::ForegroundRole);
        look.status->setEditable(false);
        return looks.emplace(status, std::move(look)).first->second;
    }

    QStandardItem *textItem(const QString &text) const
    {
        QStandardItem *item = plain.clone();
        if (!text.isEmpty())
            item->setText(text);
        return item;
    }

    // Times and flag texts recur across many rows: such items share one copy of their data.
    QStandardItem *repeatedTextItem(const QString &text)
    {
        if (text.isEmpty())
            return plain.clone();
        QStandardItem *&shared = textItems[text];
        if (!shared) {
            if (textItems.size() > kSharedTextLimit) {
                textItems.remove(text);
                return textItem(text);
            }
            shared = textItem(text);
        }
        return shared->clone();
    }

    static constexpr int kSharedTextLimit = 16384;

    const StatusPaints &paints;
    QStandardItem plain;
    std::unordered_map<QString, Look> looks;
    QHash<QString, QStandardItem *> textItems; // owned
};

// Takes over the texts of the row shown before where they are equal: those the items hold, so that the
// rows kept for the next comparison cost no texts of their own, and the document's copies are let go.
void shareEqualTexts(RowContent &now, const RowContent &before)
{
    for (auto field : {&RowContent::name, &RowContent::status, &RowContent::output, &RowContent::lastOk,
                       &RowContent::flags}) {
        if (now.*field == before.*field)
            now.*field = before.*field;
    }
    if (now.target == before.target)
        now.target.name = before.target.name;
}

// The columns a change of a row touches, first to last; empty when first > last.
struct ColumnSpan
{
    int first = kColumns;
    int last = -1;

    void add(int column)
    {
        first = std::min(first, column);
        last = std::max(last, column);
    }
    void add(const ColumnSpan &other)
    {
        first = std::min(first, other.first);
        last = std::max(last, other.last);
    }
    bool isEmpty() const { return first > last; }
};

// Gives the items of a shown row the given parts of `now`, and says which columns changed. The items tell
// no one: the caller tells the views of whole ranges at once.
ColumnSpan updateRow(QStandardItem *parent, int row, quint8 parts, const RowContent &now,
                     const StatusPaints &paints)
{
    ColumnSpan changed;
    const auto item = [&](int column) {
        changed.add(column);
        return parent->child(row, column);
    };
    if (parts & NamePart)
        item(0)->setText(now.name);
    if (parts & TargetPart)
        static_cast<NameItem *>(item(0))->setRecord(now.target);
    if (parts & StatusPart) {
        const StatusPaint &paint = paints.of(now.status);
        QStandardItem *name = item(0);
        name->setData(paint.dot, Qt::DecorationRole);
        name->setData(now.status, treemodel::StatusRole);
        QStandardItem *status = item(1);
        status->setText(now.status.toUpper());
        status->setData(paint.brush, Qt::ForegroundRole);
    }
    if (parts & OutputPart)
        item(2)->setText(now.output);
    if (parts & LastOkPart)
        item(3)->setText(now.lastOk);
    if (parts & FlagsPart)
        item(4)->setText(now.flags);
    return changed;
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
constexpr int kHostsPerUnit = 64;

int unitsFor(qsizetype count, int perUnit)
{
    return int((count + perUnit - 1) / perUnit);
}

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
        for (const auto &value : groups) {
            const QJsonObject group = value.toObject();
            groupsById.insert(jsInt(group, "id", 0), group);
        }
        out.nodes.emplace_back();
        for (const auto &value : groups)
            groupNode(jsInt(value.toObject(), "id", 0));

        // Hosts hang under their groups in document order; a bucket is made at the first host needing it.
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
        // The rows below each host get their places now, so that the threads fill them side by side.
        firstChild.resize(hostCount);
        size_t next = out.nodes.size();
        for (size_t i = 0; i < hostCount; ++i) {
            firstChild[i] = int(next);
            next += size_t(checksByHost.count(hostIds[i]) + portsByHost.count(hostIds[i]));
        }
        out.nodes.resize(next);

        const int units = unitsFor(hosts.size(), kHostsPerUnit);
        std::vector<TextPool> pools(size_t(background::workersFor(units)));
        background::spread(units, [&](int worker, int unit) {
            const size_t end = std::min(hostCount, size_t(unit + 1) * kHostsPerUnit);
            for (size_t i = size_t(unit) * kHostsPerUnit; i < end; ++i)
                readHost(pools[size_t(worker)], i);
        });
        for (const int id : std::as_const(bucketIds))
            sumBucket(groupNodes.value(id));
        // Hosts hang one level below their group, checks and ports one more.
        out.depth = deepestGroup + 2;
        out.flagTexts = distinctFlagTexts(out.nodes);
        return std::move(out);
    }

private:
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
            row.target = TargetRecord{Kind::Group, it->first, 0, row.name};
            out.nodes[size_t(attach)].children.push_back(node);
            groupNodes.insert(it->first, node);
            const int depth = attach == 0 ? 1 : groupDepths.value(attach) + 1;
            groupDepths.insert(node, depth);
            deepestGroup = std::max(deepestGroup, depth);
            attach = node;
        }
        return attach;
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
        node.row.target = TargetRecord{Kind::Host, hostId, 0, name};

        int child = firstChild[i];
        checksByHost.forEach(hostId, [&](int position) {
            const QJsonObject check = checks.at(position).toObject();
            const int checkId = jsInt(check, "plugin_id", 0);
            Node &leaf = out.nodes[size_t(child)];
            node.children.push_back(child++);
            RowContent &row = leaf.row;
            row.name = texts.shared(js(check, "name", QString()));
            if (row.name.isEmpty())
                row.name = kCheckFallbackName.arg(checkId);
            row.status = texts.shared(js(check, "status", kStatusPending));
            row.output = js(check, "output_text", QString());
            row.lastOk = texts.shared(js(check, "last_success_at", QString()));
            row.flags = texts.shared(flagText(check));
            row.target = TargetRecord{Kind::Check, checkId, hostId, row.name};
        });
        portsByHost.forEach(hostId, [&](int position) {
            const QJsonObject port = ports.at(position).toObject();
            const int portId = jsInt(port, "port_id", 0);
            Node &leaf = out.nodes[size_t(child)];
            node.children.push_back(child++);
            RowContent &row = leaf.row;
            row.name = texts.shared(js(port, "name", QString()));
            if (row.name.isEmpty())
                row.name = kPortFallbackName.arg(portId);
            row.status = texts.shared(js(port, "status", kStatusPending));
            row.output = js(port, "output_text", QString());
            row.lastOk = texts.shared(js(port, "collected_at", QString()));
            row.flags = texts.shared(flagText(port));
            row.target = TargetRecord{Kind::Port, portId, hostId, row.name};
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

// What changes below one shown row (or the top level): rows whose contents change in place, rows that
// leave (dropped, or taken out to go back at another place among the same siblings), and rows that come
// in, in ascending order of their new places.
struct RowUpdate
{
    int row;
    int now;
    quint8 parts; // RowPart bits
};

struct Leaving
{
    int row;
    bool comesBack;
};

struct Arriving
{
    int row;
    int takenRow; // the row it had before, when it only moves
    int made;     // else its new items, in Patch::made
};

struct ParentChange
{
    QStandardItem *parent = nullptr; // nullptr: the top level
    std::vector<RowUpdate> updates;
    std::vector<Leaving> leaving;
    std::vector<Arriving> arriving;
};

// The way from the rows a model shows to those of a new document, worked out off the GUI thread. Either
// a list of changes against the rows shown before (`base`), or, when there is no such list to be had or
// most rows change, every row anew. Rows made for it and not yet in a model are freed with it.
struct Patch
{
    std::shared_ptr<const RowTree> base;
    std::shared_ptr<const RowTree> result;
    bool whole = false;
    std::vector<ParentChange> changes;
    QList<Row> made;
    bool applied = false;
    // The document it was made from, while a refresh may need it again.
    QJsonObject document;

    Patch() = default;
    Patch(Patch &&) = default;
    Patch(const Patch &) = delete;
    Patch &operator=(const Patch &) = delete;
    ~Patch()
    {
        if (!applied)
            RowDisposer::instance().dispose(std::move(made));
    }
};

// Positions (in `sequence`) of one longest strictly increasing subsequence: the rows that keep their
// order among their siblings, so that only the others need to move.
std::vector<bool> longestIncreasing(const std::vector<int> &sequence)
{
    std::vector<int> tails; // positions of the smallest tail of each length
    std::vector<int> previous(sequence.size(), -1);
    for (int i = 0; i < int(sequence.size()); ++i) {
        const auto at =
            std::lower_bound(tails.begin(), tails.end(), sequence[size_t(i)],
                             [&](int position, int value) { return sequence[size_t(position)] < value; });
        if (at != tails.begin())
            previous[size_t(i)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> keeps(sequence.size(), false);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
        keeps[size_t(i)] = true;
    return keeps;
}

// Works out the patch from `base` (what the model shows, or nothing known) to `tree`.
class PatchMaker
{
public:
    PatchMaker(const StatusPaints &paints, std::shared_ptr<const RowTree> base, RowTree &&tree)
        : paints(paints), fresh(std::make_shared<RowTree>(std::move(tree)))
    {
        patch.base = std::move(base);
    }

    Patch make()
    {
        std::vector<int> arrivingRoots;
        if (patch.base)
            compare(arrivingRoots);
        // Beyond this share of rows that come, go or move, handing the views one reset costs less than
        // telling them of each change. Rows that only show other texts never count: changing them in place
        // costs less than making them anew, however many they are.
        if (!patch.base || movedRows * 2 > qint64(fresh->nodes.size())) {
            patch.whole = true;
            patch.changes.clear();
            arrivingRoots = fresh->nodes.front().children;
        }
        patch.made = makeRows(arrivingRoots);
        patch.result = fresh;
        return std::move(patch);
    }

private:
    qint64 subtreeSize(const RowTree &tree, int node) const
    {
        qint64 size = 0;
        std::vector<int> pending{node};
        while (!pending.empty()) {
            const int at = pending.back();
            pending.pop_back();
            ++size;
            const auto &children = tree.nodes[size_t(at)].children;
            pending.insert(pending.end(), children.begin(), children.end());
        }
        return size;
    }

    void compare(std::vector<int> &arrivingRoots)
    {
        const RowTree &old = *patch.base;
        std::vector<std::pair<int, int>> pending{{0, 0}};
        while (!pending.empty()) {
            const auto [before, now] = pending.back();
            pending.pop_back();
            const std::vector<int> &oldRows = old.nodes[size_t(before)].children;
            const std::vector<int> &newRows = fresh->nodes[size_t(now)].children;

            // Which old row each new row is: by key, the n-th row of a key among siblings being the n-th
            // one before. Most refreshes keep every row in place, which the first test finds cheaply.
            std::vector<int> match(newRows.size(), -1);
            bool inPlace = oldRows.size() == newRows.size();
            for (size_t i = 0; inPlace && i < newRows.size(); ++i)
                inPlace = old.nodes[size_t(oldRows[i])].row.target.identity() ==
                          fresh->nodes[size_t(newRows[i])].row.target.identity();
            if (inPlace) {
                for (size_t i = 0; i < newRows.size(); ++i)
                    match[i] = int(i);
            } else {
                std::unordered_map<qint64, std::pair<std::vector<int>, size_t>> byKey;
                for (size_t i = 0; i < oldRows.size(); ++i)
                    byKey[old.nodes[size_t(oldRows[i])].row.target.identity()].first.push_back(int(i));
                for (size_t i = 0; i < newRows.size(); ++i) {
                    const auto found = byKey.find(fresh->nodes[size_t(newRows[i])].row.target.identity());
                    if (found != byKey.end() && found->second.second < found->second.first.size())
                        match[i] = found->second.first[found->second.second++];
                }
            }

            ParentChange change;
            change.parent = before == 0 ? nullptr : old.nodes[size_t(before)].item;
            std::vector<bool> stays(oldRows.size(), false);
            if (!inPlace) {
                std::vector<int> kept;
                for (const int m : match)
                    if (m >= 0)
                        kept.push_back(m);
                const std::vector<bool> inOrder = longestIncreasing(kept);
                for (size_t i = 0; i < kept.size(); ++i)
                    stays[size_t(kept[i])] = inOrder[i];
            }
            std::vector<bool> matched(oldRows.size(), false);
            for (size_t i = 0; i < newRows.size(); ++i) {
                Node &node = fresh->nodes[size_t(newRows[i])];
                if (match[i] < 0) {
                    change.arriving.push_back({int(i), -1, int(arrivingRoots.size())});
                    arrivingRoots.push_back(newRows[i]);
                    movedRows += subtreeSize(*fresh, newRows[i]);
                    continue;
                }
                const int oldRow = match[i];
                matched[size_t(oldRow)] = true;
                const Node &was = old.nodes[size_t(oldRows[size_t(oldRow)])];
                node.item = was.item;
                if (const quint8 parts = changedParts(was.row, node.row))
                    change.updates.push_back({oldRow, newRows[i], parts});
                shareEqualTexts(node.row, was.row);
                if (!inPlace && !stays[size_t(oldRow)]) {
                    change.leaving.push_back({oldRow, true});
                    change.arriving.push_back({int(i), oldRow, -1});
                    ++movedRows;
                }
                if (!was.children.empty() || !node.children.empty())
                    pending.emplace_back(oldRows[size_t(oldRow)], newRows[i]);
            }
            for (size_t r = 0; r < oldRows.size(); ++r) {
                if (!matched[r]) {
                    change.leaving.push_back({int(r), false});
                    movedRows += subtreeSize(old, oldRows[r]);
                }
            }
            std::sort(change.leaving.begin(), change.leaving.end(),
                      [](const Leaving &a, const Leaving &b) { return a.row < b.row; });
            if (!change.updates.empty() || !change.leaving.empty() || !change.arriving.empty())
                patch.changes.push_back(std::move(change));
        }
    }

    // Items for the given rows and everything below them, detached from any model. Groups are few and
    // made here in order; hosts with their checks and ports, and single rows, are made by several
    // threads. Every row hangs under its parent before rows are added below it, so that hanging a row
    // never walks a subtree.
    QList<Row> makeRows(const std::vector<int> &roots)
    {
        std::vector<Row> rowOf(fresh->nodes.size());
        std::vector<int> groupsInOrder;
        std::vector<int> units;
        std::vector<int> pending(roots.rbegin(), roots.rend());
        while (!pending.empty()) {
            const int at = pending.back();
            pending.pop_back();
            const Node &node = fresh->nodes[size_t(at)];
            if (node.row.target.kind == Kind::Group) {
                groupsInOrder.push_back(at);
                pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
            } else {
                units.push_back(at);
            }
        }

        std::vector<std::unique_ptr<RowFactory>> factories(
            size_t(background::workersFor(unitsFor(qsizetype(units.size()), kHostsPerUnit))));
        const auto factory = [&](int worker) -> RowFactory & {
            auto &slot = factories[size_t(worker)];
            if (!slot)
                slot = std::make_unique<RowFactory>(paints);
            return *slot;
        };
        background::spread(unitsFor(qsizetype(units.size()), kHostsPerUnit), [&](int worker, int unit) {
            RowFactory &rows = factory(worker);
            const size_t end = std::min(units.size(), size_t(unit + 1) * kHostsPerUnit);
            for (size_t u = size_t(unit) * kHostsPerUnit; u < end; ++u) {
                Node &node = fresh->nodes[size_t(units[u])];
                Row row = rows.makeRow(node.row);
                node.item = row.first();
                if (!node.children.empty()) {
                    // Sized once: appending row by row would regrow the host's list of children again
                    // and again.
                    node.item->setColumnCount(kColumns);
                    node.item->setRowCount(int(node.children.size()));
                    for (int r = 0; r < int(node.children.size()); ++r) {
                        Node &leaf = fresh->nodes[size_t(node.children[size_t(r)])];
                        const Row leafRow = rows.makeRow(leaf.row);
                        leaf.item = leafRow.first();
                        for (int c = 0; c < kColumns; ++c)
                            node.item->setChild(r, c, leafRow.at(c));
                    }
                }
                rowOf[size_t(units[u])] = std::move(row);
            }
        });

        RowFactory &rows = factory(0);
        for (const int at : groupsInOrder) {
            Node &node = fresh->nodes[size_t(at)];
            rowOf[size_t(at)] = rows.makeRow(node.row);
            node.item = rowOf[size_t(at)].first();
        }
        for (const int at : groupsInOrder) {
            QStandardItem *item = fresh->nodes[size_t(at)].item;
            for (const int child : fresh->nodes[size_t(at)].children)
                item->appendRow(rowOf[size_t(child)]);
        }
        QList<Row> made;
        made.reserve(qsizetype(roots.size()));
        for (const int root : roots)
            made.append(rowOf[size_t(root)]);
        return made;
    }

    const StatusPaints &paints;
    std::shared_ptr<RowTree> fresh;
    Patch patch;
    qint64 movedRows = 0;
};

Patch makePatch(const QJsonObject &tree, std::shared_ptr<const RowTree> base, const StatusPaints &paints)
{
    return PatchMaker(paints, std::move(base), TreeReader(tree).read()).make();
}

const QStringList &headerLabels()
{
    static const QStringList labels{QStringLiteral("Namn"), QStringLiteral("Status"),
                                    QStringLiteral("Utdata"), QStringLiteral("Senast OK"),
                                    QStringLiteral("Flaggor")};
    return labels;
}

const QString kSyncName = QStringLiteral("treemodelRowsShown");
// A slice of a refresh's text changes keeps the GUI thread about this long, and changes this many rows at
// most; the clock is read after every so many rows.
constexpr int kSliceMs = 20;
constexpr size_t kUpdatesPerSlice = 8192;
constexpr size_t kUpdatesPerClockLook = 256;
constexpr int kHeapTrimDelayMs = 2000;

// What a model shows, as last filled from a document, and the refresh being worked out for it. Lives as
// a child of the model. Any change to the model that a refill did not make means its rows are no longer
// known, and the next refill starts from scratch.
class ShownRows : public QObject
{
public:
    static ShownRows *of(QStandardItemModel *model)
    {
        for (QObject *child : model->children())
            if (child->objectName() == kSyncName)
                if (auto *rows = dynamic_cast<ShownRows *>(child))
                    return rows;
        return new ShownRows(model);
    }

    void apply(Patch &patch)
    {
        applying = true;
        if (patch.whole)
            applyWhole(patch);
        else
            applyChanges(patch);
        patch.applied = true;
        // The rows shown before die with the last reference to them: a few hundred thousand texts to
        // let go, which is no work for the GUI thread.
        background::start([before = std::move(shown), base = std::move(patch.base)]() mutable {
            base.reset();
            before.reset();
        });
        shown = patch.result;
        applying = false;
        // Trimming the heap holds the allocator's lock for a while; done once the window has been quiet
        // for a moment after a refresh, it blocks no one.
        heapTrim->start();
    }

    // Replaces a refresh not yet begun; its `show` is called on this thread with the step that refills
    // the model once the changes are worked out.
    void refresh(const QJsonObject &tree, std::function<void(const std::function<void()> &)> show)
    {
        dropWaiting();
        waiting = Job{tree, std::move(show)};
        if (!underWay)
            startNext();
    }

    void forgetPending()
    {
        ++generation;
        dropWaiting();
        completeSlicing();
    }

    void forgetShown() { shown.reset(); }

    std::shared_ptr<const RowTree> shownRows() const { return shown; }

    int shownDepth() const { return shown ? shown->depth : -1; }

    bool refreshUnderWay() const { return underWay || waiting.has_value(); }

    std::optional<QStringList> shownFlagTexts() const
    {
        return shown ? std::optional<QStringList>(shown->flagTexts) : std::nullopt;
    }

private:
    using Show = std::function<void(const std::function<void()> &)>;

    struct Job
    {
        QJsonObject tree;
        Show show;
    };

    // A refresh whose texts are changing: the next update to make, as a change and an update in it.
    struct Slicing
    {
        std::shared_ptr<Patch> patch;
        Show show;
        size_t change = 0;
        size_t update = 0;
        bool textsChanged = false;
    };

    explicit ShownRows(QStandardItemModel *model) : QObject(model), model(model)
    {
        setObjectName(kSyncName);
        const auto changed = [this] {
            if (applying)
                return;
            shown.reset();
            abandonSlicing();
        };
        connect(model, &QAbstractItemModel::rowsInserted, this, changed);
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(model, &QAbstractItemModel::rowsMoved, this, changed);
        connect(model, &QAbstractItemModel::columnsInserted, this, changed);
        connect(model, &QAbstractItemModel::columnsRemoved, this, changed);
        connect(model, &QAbstractItemModel::columnsMoved, this, changed);
        connect(model, &QAbstractItemModel::dataChanged, this, changed);
        connect(model, &QAbstractItemModel::headerDataChanged, this, changed);
        connect(model, &QAbstractItemModel::layoutChanged, this, changed);
        connect(model, &QAbstractItemModel::modelReset, this, changed);
        heapTrim->setObjectName(QStringLiteral("memoryTrim"));
        heapTrim->setSingleShot(true);
        heapTrim->setInterval(kHeapTrimDelayMs);
        connect(heapTrim, &QTimer::timeout, this, [] { RowDisposer::instance().trimHeap(); });
    }

    // A parsed document of a large site is a few hundred megabytes of small blocks: the GUI thread never
    // holds the last reference to one.
    void dropWaiting()
    {
        if (!waiting)
            return;
        background::start([tree = std::move(waiting->tree)]() mutable { tree = QJsonObject(); });
        waiting.reset();
    }

    void startNext()
    {
        Job job = std::move(*waiting);
        waiting.reset();
        underWay = true;
        const quint64 started = generation;
        const StatusPaints &paints = StatusPaints::prepared();
        RefreshesUnderWay::instance().begin();
        background::run(
            this,
            [tree = std::move(job.tree), base = shown, &paints]() mutable {
                auto patch = std::make_shared<Patch>(makePatch(tree, base, paints));
                patch->document = std::move(tree);
                RefreshesUnderWay::instance().end();
                return patch;
            },
            [this, started, show = std::move(job.show)](std::shared_ptr<Patch> patch) mutable {
                arrived(std::move(patch), started, std::move(show));
            });
    }

    void arrived(std::shared_ptr<Patch> patch, quint64 started, Show show)
    {
        if (started != generation) {
            endRefresh(std::move(patch));
            return;
        }
        if (!patch->whole && patch->base != shown) {
            // The model changed meanwhile: compare again with what it shows now, unless a newer document
            // is waiting anyway.
            if (!waiting)
                waiting = Job{std::move(patch->document), std::move(show)};
            endRefresh(std::move(patch));
            return;
        }
        background::start([document = std::move(patch->document)]() mutable { document = QJsonObject(); });
        slicing = Slicing{std::move(patch), std::move(show)};
        changeTexts();
    }

    // Texts outside column 0 change in slices, the event loop running in between, so that however many
    // rows show new times no input waits long for them; the filter reads none of them. What else changed
    // waits for the refill, which the window runs when it is ready for it.
    void changeTexts()
    {
        Slicing &at = *slicing;
        const bool changedNow = changeSliceOfTexts(at);
        at.textsChanged |= changedNow;
        // The refill comes in a turn of its own, after a slice that changed texts.
        if (at.change < at.patch->changes.size() || changedNow) {
            QTimer::singleShot(0, this, [this, patch = at.patch.get()] {
                if (slicing && slicing->patch.get() == patch)
                    changeTexts();
            });
            return;
        }
        Slicing done = std::move(*slicing);
        slicing.reset();
        done.show([&] { apply(*done.patch); });
        // Rows whose texts changed while the rest of the refresh was not shown are no longer known.
        if (done.textsChanged && !done.patch->applied)
            shown.reset();
        endRefresh(std::move(done.patch));
    }

    // One slice: says whether it changed any item.
    bool changeSliceOfTexts(Slicing &at)
    {
        QElapsedTimer clock;
        clock.start();
        const StatusPaints &paints = StatusPaints::prepared();
        const RowTree &now = *at.patch->result;
        applying = true;
        bool changed = false;
        size_t looked = 0;
        while (at.change < at.patch->changes.size() && clock.elapsed() < kSliceMs &&
               looked < kUpdatesPerSlice) {
            ParentChange &change = at.patch->changes[at.change];
            QStandardItem *parent = change.parent ? change.parent : model->invisibleRootItem();
            const size_t end = std::min(change.updates.size(), at.update + kUpdatesPerClockLook);
            changed |= updateRows(parent, change.updates, at.update, end, kTextParts, now, paints);
            looked += end - at.update;
            at.update = end;
            if (at.update == change.updates.size()) {
                ++at.change;
                at.update = 0;
            }
        }
        applying = false;
        return changed;
    }

    // Whatever the patch still holds (its document, the rows of a dropped refresh) is let go off the GUI
    // thread too.
    void endRefresh(std::shared_ptr<Patch> patch)
    {
        underWay = false;
        background::start([patch = std::move(patch)]() mutable { patch.reset(); });
        if (waiting)
            startNext();
    }

    // A refill that does not wait: the refresh whose texts are changing is completed first, so that what
    // the model shows is known again.
    void completeSlicing()
    {
        if (!slicing)
            return;
        Slicing done = std::move(*slicing);
        slicing.reset();
        apply(*done.patch);
        underWay = false;
        background::start([patch = std::move(done.patch)]() mutable { patch.reset(); });
    }

    // The model changed otherwise: the rows the refresh would change may be gone.
    void abandonSlicing()
    {
        if (!slicing)
            return;
        std::shared_ptr<Patch> patch = std::move(slicing->patch);
        slicing.reset();
        endRefresh(std::move(patch));
    }

    void applyWhole(Patch &patch)
    {
        QList<Row> oldRows;
        {
            // Views would handle one removal per top-level row, each walking all their persistent
            // indexes; the reset from clear() below tells them everything at once.
            const QSignalBlocker blocker(model);
            oldRows.reserve(model->rowCount());
            for (int r = model->rowCount() - 1; r >= 0; --r)
                oldRows.append(model->takeRow(r));
        }
        model->clear();
        model->setHorizontalHeaderLabels(headerLabels());
        // Subtrees enter the model whole, one insertion per top-level row.
        for (const Row &row : std::as_const(patch.made))
            model->appendRow(row);
        RowDisposer::instance().dispose(std::move(oldRows));
    }

    // Gives the rows updates[begin, end) the parts of their changes that `parts` names, once each. Each
    // changed item would tell the views once per role, and each changed row once more; they hear once per
    // run of neighbouring changed rows, which is once per host when every row's time changed. Says
    // whether any item changed.
    bool updateRows(QStandardItem *parent, std::vector<RowUpdate> &updates, size_t begin, size_t end,
                    quint8 parts, const RowTree &now, const StatusPaints &paints)
    {
        struct Run
        {
            int first;
            int last;
            ColumnSpan columns;
        };
        std::vector<Run> runs;
        {
            const QSignalBlocker blocker(model);
            for (size_t u = begin; u < end; ++u) {
                RowUpdate &update = updates[u];
                const quint8 due = update.parts & parts;
                if (!due)
                    continue;
                update.parts &= quint8(~due);
                const ColumnSpan changed =
                    updateRow(parent, update.row, due, now.nodes[size_t(update.now)].row, paints);
                if (!runs.empty() && runs.back().last + 1 == update.row) {
                    runs.back().last = update.row;
                    runs.back().columns.add(changed);
                } else {
                    runs.push_back({update.row, update.row, changed});
                }
            }
        }
        const QModelIndex parentIndex =
            parent == model->invisibleRootItem() ? QModelIndex() : parent->index();
        for (const Run &run : runs)
            emit model->dataChanged(model->index(run.first, run.columns.first, parentIndex),
                                    model->index(run.last, run.columns.last, parentIndex));
        return !runs.empty();
    }

    void applyChanges(Patch &patch)
    {
        const StatusPaints &paints = StatusPaints::prepared();
        const RowTree &now = *patch.result;
        QList<Row> gone;
        for (ParentChange &change : patch.changes) {
            QStandardItem *parent = change.parent ? change.parent : model->invisibleRootItem();
            if (!change.updates.empty())
                updateRows(parent, change.updates, 0, change.updates.size(), kAllParts, now, paints);
            QHash<int, Row> moving;
            for (auto it = change.leaving.rbegin(); it != change.leaving.rend(); ++it) {
                Row row = parent->takeRow(it->row);
                if (it->comesBack)
                    moving.insert(it->row, std::move(row));
                else
                    gone.append(std::move(row));
            }
            for (const Arriving &arriving : change.arriving)
                parent->insertRow(arriving.row, arriving.takenRow >= 0 ? moving.take(arriving.takenRow)
                                                                       : patch.made.at(arriving.made));
        }
        RowDisposer::instance().dispose(std::move(gone));
    }

    QStandardItemModel *model;
    std::shared_ptr<const RowTree> shown;
    std::optional<Slicing> slicing;
    bool applying = false;
    bool underWay = false;
    quint64 generation = 0;
    std::optional<Job> waiting;
    QTimer *heapTrim = new QTimer(this);
};

} // namespace

namespace treemodel {

QString aggregateStatus(const QList<QString> &statuses)
{
    QString result = kStatusNone;
    int best = statusPriority(result);
    for (const QString &status : statuses) {
        const int priority = statusPriority(status);
        if (priority > best) {
            best = priority;
            result = status;
        }
    }
    return result;
}

void buildTreeModel(const QJsonObject &tree, QStandardItemModel *model)
{
    const StatusPaints &paints = StatusPaints::prepared();
    ShownRows *shown = ShownRows::of(model);
    // This document is newer than any refresh still being worked out for the model.
    shown->forgetPending();
    Patch patch = makePatch(tree, shown->shownRows(), paints);
    shown->apply(patch);
}

void updateTreeModel(const QJsonObject &tree, QStandardItemModel *model,
                     std::function<void(const std::function<void()> &refill)> show)
{
    StatusPaints::prepared();
    ShownRows::of(model)->refresh(tree, std::move(show));
}

void releaseRows(QStandardItemModel *model)
{
    ShownRows *shown = ShownRows::of(model);
    shown->forgetPending();
    QList<Row> rows;
    {
        const QSignalBlocker blocker(model);
        for (int r = model->rowCount() - 1; r >= 0; --r)
            rows.append(model->takeRow(r));
    }
    model->clear();
    shown->forgetShown();
    RowDisposer::instance().dispose(std::move(rows));
}

int shownDepth(QStandardItemModel *model)
{
    return ShownRows::of(model)->shownDepth();
}

QStringList flagTexts(QStandardItemModel *model)
{
    if (const std::optional<QStringList> known = ShownRows::of(model)->shownFlagTexts())
        return *known;
    QSet<QString> texts;
    std::vector<const QStandardItem *> parents{model->invisibleRootItem()};
    while (!parents.empty()) {
        const QStandardItem *parent = parents.back();
        parents.pop_back();
        for (int r = 0; r < parent->rowCount(); ++r) {
            if (const QStandardItem *flags = parent->child(r, kColumns - 1);
                flags && !flags->text().isEmpty())
                texts.insert(flags->text());
            if (const QStandardItem *child = parent->child(r, 0))
                parents.push_back(child);
        }
    }
    return texts.values();
}

bool refreshUnderWay(QStandardItemModel *model)
{
    return ShownRows::of(model)->refreshUnderWay();
}

void waitForReleasedRows()
{
    RowDisposer::instance().waitUntilIdle();
}

// Read here, beside the builder that writes them.
KeyKind keyKind(const QString &key)
{
    // Hosts first: the walks over a large tree ask most about them.
    if (key.startsWith(QLatin1String("h:")))
        return KeyKind::Host;
    if (key.startsWith(QLatin1String("p:")))
        return KeyKind::Check;
    if (key.startsWith(QLatin1String("sp:")))
        return KeyKind::Port;
    if (key.startsWith(QLatin1String("g:")))
        return KeyKind::Group;
    return KeyKind::Other;
}

QString hostKeyOfCheck(const QString &key)
{
    if (keyKind(key) != KeyKind::Check)
        return QString();
    return QLatin1String("h:") + key.section(QLatin1Char(':'), 1, 1);
}

QString itemKey(const QStandardItem *item)
{
    return item->data(KeyRole).toString();
}

} // namespace treemodel
