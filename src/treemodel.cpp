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
#include <QThreadPool>
#include <QVariant>

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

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
    if (item.contains(QLatin1StringView("hard")) && !jsBool(item, "hard"))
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

// Icons and brushes are painted once per colour for the life of the process. Rows taken out of the
// model are freed on a pool thread; holding the last reference here keeps pixmaps dying on the GUI
// thread.
struct StatusPaint
{
    QIcon dot;
    QBrush brush;
};

QHash<QRgb, StatusPaint> *paintCache = nullptr;

void releasePaintCache()
{
    // Pending row disposals still hold references; let them finish first.
    QThreadPool::globalInstance()->waitForDone();
    delete paintCache;
    paintCache = nullptr;
}

const StatusPaint &statusPaint(const QString &status)
{
    if (!paintCache) {
        paintCache = new QHash<QRgb, StatusPaint>;
        qAddPostRoutine(releasePaintCache);
    }
    const QColor color = icons::statusColor(status);
    auto it = paintCache->find(color.rgba());
    if (it == paintCache->end())
        it = paintCache->insert(color.rgba(), {icons::dotIcon(status, kDotSize), QBrush(color)});
    return *it;
}

// Makes the rows of one build. The items of all rows with the same status word start as copies of
// one prototype, so they share its data until a row sets its own texts.
class RowFactory
{
public:
    RowFactory()
    {
        plain.setText(QString());
        plain.setEditable(false);
    }

    QList<QStandardItem *> makeRow(const QString &name, const QString &status, const QString &output,
                                   const QString &lastOk, const QString &flags, const QString &key,
                                   const QMap<QString, QVariant> &target)
    {
        const Look &look = lookFor(status);
        QStandardItem *nameItem = look.name->clone();
        nameItem->setText(name);
        nameItem->setData(key, treemodel::KeyRole);
        nameItem->setData(target, treemodel::TargetRole);
        return {nameItem, look.status->clone(), textItem(output), textItem(lastOk), textItem(flags)};
    }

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
        const StatusPaint &paint = statusPaint(status);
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

    QStandardItem plain;
    std::unordered_map<QString, Look> looks;
};

using Row = QList<QStandardItem *>;

// One build: the working tables live as long as the call.
class TreeBuilder
{
public:
    explicit TreeBuilder(const QJsonObject &tree)
        : groups(tree.value(QLatin1StringView("groups")).toArray())
        , hosts(tree.value(QLatin1StringView("hosts")).toArray())
    {
        for (const auto &value : groups) {
            const QJsonObject group = value.toObject();
            groupsById.insert(jsInt(group, "id", 0), group);
        }
        for (const auto &value : tree.value(QLatin1StringView("plugins")).toArray()) {
            const QJsonObject check = value.toObject();
            checksByHost[jsInt(check, "host_id", 0)].append(check);
        }
        for (const auto &value : tree.value(QLatin1StringView("ports")).toArray()) {
            const QJsonObject port = value.toObject();
            portsByHost[jsInt(port, "host_id", 0)].append(port);
        }
    }

    // The top-level rows in the order they were made.
    QList<Row> build()
    {
        for (const auto &value : groups)
            groupRow(jsInt(value.toObject(), "id", 0));
        for (const auto &value : hosts)
            addHost(value.toObject());
        for (const int id : std::as_const(bucketIds))
            sumBucket(id);
        return std::move(topRows);
    }

private:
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
        Row row = rows.makeRow(name, js(group, "status", kStatusNone), QString(), QString(),
                               rollupFlags(group), QLatin1StringView("g:") + QString::number(g), target);
        const int parentId = jsInt(group, "parent_id", 0);
        append(parentId == 0 ? nullptr : groupRow(parentId), row);

        inProgress.remove(g);
        groupRows.insert(g, row.first());
        if (bucketIds.contains(g))
            bucketStatusItems.insert(g, row.at(1));
        return row.first();
    }

    void addHost(const QJsonObject &host)
    {
        const int id = jsInt(host, "id", 0);
        const QString name = js(host, "name", kUnnamed);
        const QString address = js(host, "address", QString());
        const int groupId =
            host.value(QLatin1StringView("group_id")).isNull() ? -1 : jsInt(host, "group_id", 0);
        QStandardItem *parent = groupRow(groupId);

        const QVariantMap target{{kKind, kKindHost}, {kHostId, id}, {kName, name}};
        const Row row =
            rows.makeRow(kHostLabel.arg(name, address), js(host, "status", kStatusNone), QString(), QString(),
                         rollupFlags(host), QLatin1StringView("h:") + QString::number(id), target);
        append(parent, row);
        QStandardItem *hostItem = row.first();
        const QString hostKey = QString::number(id);

        for (const QJsonObject &check : checksByHost.value(id)) {
            const int checkId = jsInt(check, "plugin_id", 0);
            QString label = js(check, "name", QString());
            if (label.isEmpty())
                label = kCheckFallbackName.arg(checkId);
            const QVariantMap checkTarget{
                {kKind, kKindPlugin}, {kHostId, id}, {kPluginId, checkId}, {kName, label}};
            hostItem->appendRow(
                rows.makeRow(label, js(check, "status", kStatusPending), js(check, "output_text", QString()),
                             js(check, "last_success_at", QString()), flagText(check),
                             QLatin1StringView("p:") + hostKey + QLatin1Char(':') + QString::number(checkId),
                             checkTarget));
        }
        for (const QJsonObject &port : portsByHost.value(id)) {
            const int portId = jsInt(port, "port_id", 0);
            QString label = js(port, "name", QString());
            if (label.isEmpty())
                label = kPortFallbackName.arg(portId);
            const QVariantMap portTarget{
                {kKind, kKindPort}, {kHostId, id}, {kPortId, portId}, {kName, label}};
            hostItem->appendRow(rows.makeRow(label, js(port, "status", kStatusPending),
                                             js(port, "output_text", QString()),
                                             js(port, "collected_at", QString()), flagText(port),
                                             QLatin1StringView("sp:") + QString::number(portId), portTarget));
        }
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
    QMap<int, QJsonObject> groupsById;
    QHash<int, QList<QJsonObject>> checksByHost;
    QHash<int, QList<QJsonObject>> portsByHost;
    QHash<int, QStandardItem *> groupRows;
    QSet<int> inProgress;
    QSet<int> bucketIds;
    QHash<int, QStandardItem *> bucketStatusItems;
    QList<Row> topRows;
    RowFactory rows;
};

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

// Frees rows that no longer belong to any model on a pool thread, so the GUI thread does not wait for a
// large tree to be deleted. Only plain data and shared references die there (see statusPaint).
void disposeLater(QList<Row> rows)
{
    if (rows.isEmpty())
        return;
    QThreadPool::globalInstance()->start([rows = std::move(rows)] {
        for (const Row &row : rows)
            for (QStandardItem *item : row)
                if (item) {
                    deleteDescendants(item);
                    delete item;
                }
    });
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
    {
        // Views would handle one removal per top-level row, each walking all their persistent
        // indexes; the reset from clear() below tells them everything at once.
        const QSignalBlocker blocker(model);
        oldRows.reserve(model->rowCount());
        for (int r = model->rowCount() - 1; r >= 0; --r)
            oldRows.append(model->takeRow(r));
    }
    model->clear();
    model->setHorizontalHeaderLabels({QStringLiteral("Namn"), QStringLiteral("Status"),
                                      QStringLiteral("Utdata"), QStringLiteral("Senast OK"),
                                      QStringLiteral("Flaggor")});

    // Subtrees are built detached and enter the model whole, one insertion per top-level row.
    const QList<Row> topRows = TreeBuilder(tree).build();
    for (const Row &row : topRows)
        model->appendRow(row);

    disposeLater(std::move(oldRows));
}

} // namespace treemodel
