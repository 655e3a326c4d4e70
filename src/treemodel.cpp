#include "treemodel.h"

#include "icons.h"

#include <QBrush>
#include <QCoreApplication>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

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

// Deletes the rows below item, deepest first: deleting a parent item walks the whole subtree below
// each of its children, which costs once per level when a deep tree is deleted from the top.
void deleteDescendants(QStandardItem *item)
{
    if (!item->hasChildren())
        return;
    for (int r = 0; r < item->rowCount(); ++r)
        for (int c = 0; c < item->columnCount(); ++c)
            if (QStandardItem *child = item->child(r, c))
                deleteDescendants(child);
    item->removeRows(0, item->rowCount());
}

// Frees rows that no longer belong to any model on a thread of its own, so that the GUI thread does not
// wait for a large tree to be deleted. Only plain data and shared references die there.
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
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(rows));
        if (!worker.joinable())
            worker = std::thread([this] { run(); });
        wake.notify_one();
    }

    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return queue.empty() && !busy; });
    }

    ~RowDisposer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (worker.joinable())
            worker.join();
    }

private:
    RowDisposer() = default;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            const QList<Row> rows = std::move(queue.front());
            queue.pop_front();
            busy = true;
            lock.unlock();
            for (const Row &row : rows) {
                for (QStandardItem *item : row) {
                    if (item) {
                        deleteDescendants(item);
                        delete item;
                    }
                }
            }
            lock.lock();
            busy = false;
            if (queue.empty())
                idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<QList<Row>> queue;
    bool busy = false;
    bool stopping = false;
    std::thread worker;
};

void StatusPaints::release()
{
    // Rows still waiting to be freed hold references to the icons.
    RowDisposer::instance().waitUntilIdle();
    delete instance;
    instance = nullptr;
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
                                   const QMap<QString, QVariant> &target)
    {
        const Look &look = lookFor(status);
        QStandardItem *nameItem = look.name->clone();
        nameItem->setText(name);
        nameItem->setData(key, treemodel::KeyRole);
        nameItem->setData(target, treemodel::TargetRole);
        return {nameItem, look.status->clone(), textItem(output), repeatedTextItem(lastOk),
                repeatedTextItem(flags)};
    }

    // A text that many rows show, such as a check's name, is kept once.
    QString shared(const QString &text)
    {
        if (text.isEmpty())
            return text;
        if (const auto it = texts.constFind(text); it != texts.cend())
            return *it;
        if (texts.size() < kSharedTextLimit)
            texts.insert(text);
        return text;
    }

    const StatusPaints &statusPaints() const { return paints; }

    // Gives a row made by makeRow the look of another status word.
    void restyle(QStandardItem *nameItem, QStandardItem *statusItem, const QString &status)
    {
        const Look &look = lookFor(status);
        nameItem->setData(look.name->data(Qt::DecorationRole), Qt::DecorationRole);
        nameItem->setData(look.name->data(treemodel::StatusRole), treemodel::StatusRole);
        statusItem->setText(look.status->text());
        statusItem->setData(look.status->data(Qt::ForegroundRole), Qt::ForegroundRole);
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
        Look look{std::make_unique<QStandardItem>(), std::make_unique<QStandardItem>()};
        look.name->setText(QString());
        look.name->setData(paint.dot, Qt::DecorationRole);
        look.name->setData(QString(), treemodel::KeyRole);
        look.name->setData(QVariantMap(), treemodel::TargetRole);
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

    // Bounds the tables of shared texts of one build.
    static constexpr int kSharedTextLimit = 16384;

    const StatusPaints &paints;
    QStandardItem plain;
    std::unordered_map<QString, Look> looks;
    QSet<QString> texts;
    QHash<QString, QStandardItem *> textItems; // owned
};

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

// Large documents are built by a few threads. Detached items are plain data, so helper threads may make
// them; only the GUI thread touches the model, paints icons and decides the order of rows.
constexpr int kMaxThreads = 8;
constexpr int kElementsPerUnit = 2048;
constexpr int kHostsPerUnit = 64;

int unitsFor(qsizetype count, int perUnit)
{
    return int((count + perUnit - 1) / perUnit);
}

// Runs work(context, unit) for every unit below `units` on up to kMaxThreads threads, the calling thread
// among them, each with a context of its own from makeContext(). `meanwhile` runs on the calling thread
// before it joins in.
template <typename MakeContext, typename Work, typename Meanwhile>
void runSpread(int units, const MakeContext &makeContext, const Work &work, const Meanwhile &meanwhile)
{
    std::atomic<int> next{0};
    const auto loop = [&] {
        auto context = makeContext();
        for (int unit = next++; unit < units; unit = next++)
            work(context, unit);
    };
    std::vector<std::thread> helpers;
    const int wanted = std::min({units, kMaxThreads, QThread::idealThreadCount()}) - 1;
    for (int i = 0; i < wanted; ++i) {
        try {
            helpers.emplace_back(loop);
        } catch (const std::system_error &) {
            break; // no thread to be had: the calling thread does the rest
        }
    }
    meanwhile();
    loop();
    for (std::thread &helper : helpers)
        helper.join();
}

struct NoContext
{
};
const auto noContext = [] { return NoContext(); };

// One build: the working tables live as long as the call.
class TreeBuilder
{
public:
    explicit TreeBuilder(const QJsonObject &tree)
        : groups(tree.value(QLatin1StringView("groups")).toArray())
        , hosts(tree.value(QLatin1StringView("hosts")).toArray())
        , checks(tree.value(QLatin1StringView("plugins")).toArray())
        , ports(tree.value(QLatin1StringView("ports")).toArray())
    {}

    // Builds the rows of all groups and hosts, detached from any model. `meanwhile` runs on the calling
    // thread while the helpers make the rows below the hosts. Returns the top-level rows in the order
    // they were made.
    template <typename Meanwhile> QList<Row> build(const Meanwhile &meanwhile)
    {
        groupChecksAndPorts();
        for (const auto &value : groups) {
            const QJsonObject group = value.toObject();
            groupsById.insert(jsInt(group, "id", 0), group);
        }
        for (const auto &value : groups)
            groupRow(jsInt(value.toObject(), "id", 0));
        makeHostRows();
        // Hosts hang under their groups in document order; a bucket is made at the first host needing it.
        for (qsizetype i = 0; i < hosts.size(); ++i)
            append(groupRow(hostGroupIds[size_t(i)]), hostRows[size_t(i)]);
        fillHosts(meanwhile);
        for (const int id : std::as_const(bucketIds))
            sumBucket(id);
        return std::move(topRows);
    }

private:
    auto factoryPerThread() const
    {
        return [&paints = rows.statusPaints()] { return RowFactory(paints); };
    }

    void groupChecksAndPorts()
    {
        std::vector<int> checkHosts(size_t(checks.size()));
        std::vector<int> portHosts(size_t(ports.size()));
        const int checkUnits = unitsFor(checks.size(), kElementsPerUnit);
        const auto readHostIds = [&](NoContext &, int unit) {
            const bool isCheck = unit < checkUnits;
            const QJsonArray &array = isCheck ? checks : ports;
            std::vector<int> &hostIds = isCheck ? checkHosts : portHosts;
            const qsizetype first = qsizetype(isCheck ? unit : unit - checkUnits) * kElementsPerUnit;
            const qsizetype end = std::min(array.size(), first + kElementsPerUnit);
            for (qsizetype i = first; i < end; ++i)
                hostIds[size_t(i)] = jsInt(array.at(i).toObject(), "host_id", 0);
        };
        runSpread(checkUnits + unitsFor(ports.size(), kElementsPerUnit), noContext, readHostIds, [] {});
        checksByHost.build(checkHosts);
        portsByHost.build(portHosts);
    }

    // Where rows of group g hang: its column-0 item, or nullptr for the top level.
    QStandardItem *groupRow(int g)
    {
        if (const auto it = groupRows.constFind(g); it != groupRows.cend())
            return *it;
        if (inProgress.contains(g))
            return nullptr; // a parent cycle closes here: the asking group goes to the top level
        inProgress.insert(g);

        QJsonObject group;
        if (const auto it = groupsById.constFind(g); it != groupsById.cend()) {
            group = *it;
        } else {
            bucketIds.insert(g);
            group = QJsonObject{{QLatin1StringView("id"), g},
                                {QLatin1StringView("name"), kNoGroup},
                                {QLatin1StringView("status"), kStatusNone},
                                {QLatin1StringView("parent_id"), QJsonValue::Null}};
        }
        const QString name = js(group, "name", kUnnamed);
        const QVariantMap target{{kKind, kKindGroup}, {kGroupId, g}, {kName, name}};
        const Row row = rows.makeRow(name, js(group, "status", kStatusNone), QString(), QString(),
                                     rollupFlags(group), QLatin1StringView("g:") + Decimal(g).view(), target);
        const int parentId = jsInt(group, "parent_id", 0);
        append(parentId == 0 ? nullptr : groupRow(parentId), row);

        inProgress.remove(g);
        groupRows.insert(g, row.first());
        if (bucketIds.contains(g))
            bucketStatusItems.insert(g, row.at(1));
        return row.first();
    }

    void makeHostRows()
    {
        hostRows.resize(size_t(hosts.size()));
        hostIds.resize(size_t(hosts.size()));
        hostGroupIds.resize(size_t(hosts.size()));
        const auto makeRows = [this](RowFactory &factory, int unit) {
            const qsizetype end = std::min(hosts.size(), qsizetype(unit + 1) * kHostsPerUnit);
            for (qsizetype i = qsizetype(unit) * kHostsPerUnit; i < end; ++i) {
                const QJsonObject host = hosts.at(i).toObject();
                const int id = jsInt(host, "id", 0);
                const QString name = js(host, "name", kUnnamed);
                const QVariantMap target{{kKind, kKindHost}, {kHostId, id}, {kName, name}};
                hostIds[size_t(i)] = id;
                hostGroupIds[size_t(i)] =
                    host.value(QLatin1StringView("group_id")).isNull() ? -1 : jsInt(host, "group_id", 0);
                hostRows[size_t(i)] =
                    factory.makeRow(kHostLabel.arg(name, js(host, "address", QString())),
                                    js(host, "status", kStatusNone), QString(), QString(), rollupFlags(host),
                                    QLatin1StringView("h:") + Decimal(id).view(), target);
            }
        };
        runSpread(unitsFor(hosts.size(), kHostsPerUnit), factoryPerThread(), makeRows, [] {});
    }

    // Checks, then ports, under every host row.
    template <typename Meanwhile> void fillHosts(const Meanwhile &meanwhile)
    {
        const auto fill = [this](RowFactory &factory, int unit) {
            const qsizetype end = std::min(hosts.size(), qsizetype(unit + 1) * kHostsPerUnit);
            for (qsizetype i = qsizetype(unit) * kHostsPerUnit; i < end; ++i)
                addChecksAndPorts(factory, hostIds[size_t(i)], hostRows[size_t(i)].constFirst());
        };
        runSpread(unitsFor(hosts.size(), kHostsPerUnit), factoryPerThread(), fill, meanwhile);
    }

    void addChecksAndPorts(RowFactory &factory, int hostId, QStandardItem *hostItem) const
    {
        const int count = checksByHost.count(hostId) + portsByHost.count(hostId);
        if (count == 0)
            return;
        // Sized once: appending row by row would regrow the host's list of children again and again.
        hostItem->setColumnCount(kColumns);
        hostItem->setRowCount(count);
        int r = 0;
        const auto place = [&](const Row &row) {
            for (int c = 0; c < kColumns; ++c)
                hostItem->setChild(r, c, row.at(c));
            ++r;
        };
        const Decimal host(hostId);
        checksByHost.forEach(hostId, [&](int position) {
            const QJsonObject check = checks.at(position).toObject();
            const int checkId = jsInt(check, "plugin_id", 0);
            QString label = factory.shared(js(check, "name", QString()));
            if (label.isEmpty())
                label = kCheckFallbackName.arg(checkId);
            const QVariantMap target{
                {kKind, kKindPlugin}, {kHostId, hostId}, {kPluginId, checkId}, {kName, label}};
            place(factory.makeRow(
                label, js(check, "status", kStatusPending), js(check, "output_text", QString()),
                js(check, "last_success_at", QString()), flagText(check),
                QLatin1StringView("p:") + host.view() + QLatin1Char(':') + Decimal(checkId).view(), target));
        });
        portsByHost.forEach(hostId, [&](int position) {
            const QJsonObject port = ports.at(position).toObject();
            const int portId = jsInt(port, "port_id", 0);
            QString label = factory.shared(js(port, "name", QString()));
            if (label.isEmpty())
                label = kPortFallbackName.arg(portId);
            const QVariantMap target{
                {kKind, kKindPort}, {kHostId, hostId}, {kPortId, portId}, {kName, label}};
            place(factory.makeRow(label, js(port, "status", kStatusPending),
                                  js(port, "output_text", QString()), js(port, "collected_at", QString()),
                                  flagText(port), QLatin1StringView("sp:") + Decimal(portId).view(), target));
        });
    }

    // A bucket has no status of its own: it shows the sum of its direct children.
    void sumBucket(int id)
    {
        QStandardItem *bucket = groupRows.value(id);
        QList<QString> statuses;
        statuses.reserve(bucket->rowCount());
        for (int r = 0; r < bucket->rowCount(); ++r)
            statuses.append(bucket->child(r, 0)->data(treemodel::StatusRole).toString());
        rows.restyle(bucket, bucketStatusItems.value(id), treemodel::aggregateStatus(statuses));
    }

    void append(QStandardItem *parent, const Row &row)
    {
        if (parent)
            parent->appendRow(row);
        else
            topRows.append(row);
    }

    const QJsonArray groups;
    const QJsonArray hosts;
    const QJsonArray checks;
    const QJsonArray ports;
    QMap<int, QJsonObject> groupsById;
    ByHost checksByHost;
    ByHost portsByHost;
    QHash<int, QStandardItem *> groupRows;
    QSet<int> inProgress;
    QSet<int> bucketIds;
    QHash<int, QStandardItem *> bucketStatusItems;
    std::vector<Row> hostRows;
    std::vector<int> hostIds;
    std::vector<int> hostGroupIds;
    QList<Row> topRows;
    RowFactory rows{StatusPaints::prepared()};
};

const QStringList &headerLabels()
{
    static const QStringList labels{QStringLiteral("Namn"), QStringLiteral("Status"),
                                    QStringLiteral("Utdata"), QStringLiteral("Senast OK"),
                                    QStringLiteral("Flaggor")};
    return labels;
}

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
    QList<Row> oldRows;
    const auto clearModel = [&] {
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
    };

    // Subtrees are built detached and enter the model whole, one insertion per top-level row. The old
    // rows leave the model while the helper threads build.
    const QList<Row> topRows = TreeBuilder(tree).build(clearModel);
    for (const Row &row : topRows)
        model->appendRow(row);

    RowDisposer::instance().dispose(std::move(oldRows));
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
