/*
 * Tests how the treemodel functions turn a JSON document of groups, hosts, checks and ports into
 * the rows of a five-column QStandardItemModel. The helpers come first: some parse or generate
 * documents, others flatten a model into lists of strings or check the rules that hold for a
 * single row. The table-driven tests build a small document and compare the flattened rows with
 * the ones expected. The refill and refresh tests take a model built from empty as their yardstick
 * and compare full dumps of both. The last tests run the event loop as well, since a refresh
 * through TreeRefresher returns before the rows have changed.
 */
#include "icons.h"
#include "targetrecord.h"
#include "testmain.h"
#include "treecases.h"
#include "treefilter.h"
#include "treemodel.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <utility>
#include <vector>

using treemodel::KeyRole;
using treemodel::StatusRole;
using treemodel::TargetRole;

// Something done to a model behind the builder's back.
using Meddle = std::function<void(QStandardItemModel &)>;
Q_DECLARE_METATYPE(Meddle)

namespace {

// In column order, as verifyModel() compares entry n with the header of column n. The rest of the
// tests address columns by the same numbers: 0 name, 1 status, 2 output, 3 time, 4 flags.
const QStringList kHeaderLabels{"Namn", "Status", "Utdata", "Senast OK", "Flaggor"};

// Stops the whole run on malformed JSON. Without that, a typo in a test document would give an
// empty object, and a test that expects few or no rows could pass for the wrong reason. A document
// whose top level is an array parses but also comes back as an empty object.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test document: %s", qPrintable(error.errorString()));
    return document.object();
}

QJsonObject fixture(const QString &name)
{
    // The directory is a string literal supplied by the build, which is why it can be joined to
    // "/" by the compiler inside QStringLiteral.
    QFile file(QStringLiteral(TEVRA_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return parse(file.readAll());
}

// A row is named by its parent and number, not by its first item, so that a row whose column 0
// holds no item can still be described. The pointers are borrowed from the model: a RowAt is good
// only until the model removes or moves that row. The depth is 0 for top-level rows.
struct RowAt
{
    QStandardItem *parent;
    int row;
    int depth;
    QStandardItem *item(int column) const { return parent->child(row, column); }
};

// Lists a row, then everything below it, then its next sibling, which is the order a fully
// expanded tree shows. It calls itself once per level, so deepGroupChain() walks its very deep
// chain with a loop instead.
QList<RowAt> rowsInOrder(QStandardItem *parent, int depth = 0)
{
    QList<RowAt> rows;
    for (int r = 0; r < parent->rowCount(); ++r) {
        rows.append({parent, r, depth});
        // Child rows hang on the item in column 0. A row without that item is still listed, so
        // that verifyRow() can report it.
        if (QStandardItem *child = parent->child(r, 0))
            rows.append(rowsInOrder(child, depth + 1));
    }
    return rows;
}

// One line per row, depth first: key, label, status word, output, last success, flags.
QStringList render(QStandardItemModel &model)
{
    QStringList lines;
    // Depth becomes two leading spaces per level, so a host "a" without address, status or group
    // prints as "  h:1 | a  () | none |  |  | " below its group. The status word comes from
    // StatusRole as it was sent; the upper-case text of column 1 is left out here and compared in
    // verifyRow().
    for (const RowAt &at : rowsInOrder(model.invisibleRootItem())) {
        QStringList cells{QString(at.depth * 2, QLatin1Char(' ')) + at.item(0)->data(KeyRole).toString(),
                          at.item(0)->text(), at.item(0)->data(StatusRole).toString()};
        for (int column = 2; column < 5; ++column)
            cells.append(at.item(column)->text());
        lines.append(cells.join(QStringLiteral(" | ")));
    }
    return lines;
}

QColor centreColor(const QIcon &icon, int size)
{
    // For a 12 by 12 icon this reads pixel (6, 6), well inside a dot, so that smoothing at the
    // edge cannot change the colour read.
    return icon.pixmap(size, size).toImage().pixelColor(size / 2, size / 2);
}

QString describe(const RowAt &at)
{
    // Called before verifyRow() has made sure that the items exist, so a missing first item must
    // give a text and not be dereferenced.
    return at.item(0) ? at.item(0)->data(KeyRole).toString() : QStringLiteral("<no item>");
}

// What must hold for every row of every document, whatever its content.
void verifyRow(const RowAt &at)
{
    // The QVERIFY2 and QCOMPARE macros return from this function only, not from the test that
    // called it. A caller that loops has to look at QTest::currentTestFailed() after each call, as
    // verifyModel() does.
    const QString where = describe(at);
    QCOMPARE(at.parent->columnCount(), 5);
    // These are the flags a QStandardItem has by default, minus Qt::ItemIsEditable. Comparing for
    // equality also catches a flag too many, such as a checkbox.
    const Qt::ItemFlags standardNotEditable =
        Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    for (int column = 0; column < 5; ++column) {
        const QStandardItem *item = at.item(column);
        QVERIFY2(item, qPrintable(where));
        QVERIFY2(item->flags() == standardNotEditable, qPrintable(where));
        // Roles that the builder leaves alone must be unset, not set to an empty value: an invalid
        // variant lets the view use its own default font and background.
        QVERIFY2(!item->data(Qt::ToolTipRole).isValid(), qPrintable(where));
        QVERIFY2(!item->data(Qt::FontRole).isValid(), qPrintable(where));
        QVERIFY2(!item->data(Qt::BackgroundRole).isValid(), qPrintable(where));
        // The name column carries the key, target, status, icon and child rows of the whole row,
        // so the checks below, which require these to be absent, apply to columns 1 to 4.
        if (column == 0)
            continue;
        QVERIFY2(!item->hasChildren(), qPrintable(where));
        QVERIFY2(!item->data(KeyRole).isValid(), qPrintable(where));
        QVERIFY2(!item->data(TargetRole).isValid(), qPrintable(where));
        QVERIFY2(!item->data(StatusRole).isValid(), qPrintable(where));
        QVERIFY2(!item->data(Qt::DecorationRole).isValid(), qPrintable(where));
        // Only the status text is coloured; the name, output, time and flags columns keep the
        // colour of the view. Column 0 is not checked for this, as the loop has already moved on.
        if (column != 1)
            QVERIFY2(!item->data(Qt::ForegroundRole).isValid(), qPrintable(where));
    }

    const QStandardItem *name = at.item(0);
    const QVariant status = name->data(StatusRole);
    // The type is compared before the value is used, since toString() would quietly turn a number
    // or an unset status into a text.
    QCOMPARE(status.typeId(), QMetaType::QString);
    const QColor color = icons::statusColor(status.toString());
    const QIcon dot = name->data(Qt::DecorationRole).value<QIcon>();
    // Exactly one pixmap size is expected. The centre pixel is then read at that same size, so no
    // scaling takes part in the colour comparison.
    QVERIFY2(dot.availableSizes() == QList<QSize>{QSize(12, 12)}, qPrintable(where));
    QVERIFY2(centreColor(dot, 12) == color, qPrintable(where));
    // Column 1 is derived from the role: "warning" shows as "WARNING", and an unlisted word such
    // as "Degraded" shows as "DEGRADED" while the role keeps the case it was sent in.
    QCOMPARE(at.item(1)->text(), status.toString().toUpper());
    const QBrush brush = at.item(1)->data(Qt::ForegroundRole).value<QBrush>();
    QCOMPARE(brush.style(), Qt::SolidPattern);
    QCOMPARE(brush.color(), color);

    // The key names the row's kind and ids; the target record says the same.
    const QString key = name->data(KeyRole).toString();
    const QVariant targetValue = name->data(TargetRole);
    QCOMPARE(targetValue.metaType(), QMetaType::fromType<TargetRecord>());
    const TargetRecord target = targetValue.value<TargetRecord>();
    // "p:10:3" splits into "p", "10" and "3", and "g:-1" into "g" and "-1", as the minus sign is
    // no separator. The first part picks the branch below.
    const QStringList parts = key.split(QLatin1Char(':'));
    // Top-level rows have the invisible root as parent, which holds no key, so this is empty for
    // them.
    const QString parentKey = at.parent->data(KeyRole).toString();
    const auto id = [](int value) { return QString::number(value); };
    if (parts.first() == "g") {
        QCOMPARE(target.kind, TargetRecord::Kind::Group);
        QCOMPARE(id(target.groupId), parts.at(1));
        // The ids that do not belong to this kind of row are expected to be left at 0; their sum
        // is compared to keep it to one line.
        QCOMPARE(target.hostId + target.pluginId + target.portId, 0);
        QCOMPARE(target.name, name->text());
        // A group may sit at the top or inside another group, whereas the host branch below
        // insists on a group: a host without one still hangs under a bucket row with a "g:" key.
        QVERIFY2(parentKey.isEmpty() || parentKey.startsWith("g:"), qPrintable(where));
    } else if (parts.first() == "h") {
        QCOMPARE(target.kind, TargetRecord::Kind::Host);
        QCOMPARE(id(target.hostId), parts.at(1));
        QCOMPARE(target.groupId + target.pluginId + target.portId, 0);
        // The text is the name, two spaces and the address in parentheses, while the target holds
        // the bare name. For "sw1  (A)" the target name is "sw1".
        QVERIFY2(name->text().startsWith(target.name + "  ("), qPrintable(where));
        QVERIFY2(parentKey.startsWith("g:"), qPrintable(where));
    } else if (parts.first() == "p") {
        QCOMPARE(target.kind, TargetRecord::Kind::Check);
        // The host id in the target must match the row that the check hangs under as well as its
        // own key: "p:10:3" belongs below "h:10".
        QCOMPARE(QStringLiteral("h:") + id(target.hostId), parentKey);
        QCOMPARE(id(target.hostId), parts.at(1));
        QCOMPARE(id(target.pluginId), parts.at(2));
        QCOMPARE(target.groupId + target.portId, 0);
        QCOMPARE(target.name, name->text());
    } else {
        QCOMPARE(parts.first(), QStringLiteral("sp"));
        QCOMPARE(target.kind, TargetRecord::Kind::Port);
        // The key of a port holds only the port id, so the host can be checked only against the
        // parent row. Two switches may both have a row "sp:3", and the host id in the target is
        // what tells them apart.
        QCOMPARE(QStringLiteral("h:") + id(target.hostId), parentKey);
        QCOMPARE(id(target.portId), parts.at(1));
        QCOMPARE(target.groupId + target.pluginId, 0);
        QCOMPARE(target.name, name->text());
    }
}

void verifyModel(QStandardItemModel &model)
{
    QCOMPARE(model.columnCount(), 5);
    for (int column = 0; column < 5; ++column)
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), kHeaderLabels.at(column));
    for (const RowAt &at : rowsInOrder(model.invisibleRootItem())) {
        verifyRow(at);
        // Stops at the first bad row, so that one mistake in a large tree does not print thousands
        // of failures.
        if (QTest::currentTestFailed())
            return;
    }
}

// The first row with the given item key, depth first.
RowAt findRow(QStandardItemModel &model, const QString &key)
{
    for (const RowAt &at : rowsInOrder(model.invisibleRootItem()))
        if (at.item(0)->data(KeyRole).toString() == key)
            return at;
    // Stands for "not found". RowAt::item() goes through the parent, so a caller that cannot be
    // sure of the row has to test the parent first.
    return {nullptr, -1, -1};
}

// Item keys of the rows the proxy shows, depth first.
QStringList visibleKeys(const QAbstractItemModel &proxy, const QModelIndex &parent = {})
{
    QStringList keys;
    for (int r = 0; r < proxy.rowCount(parent); ++r) {
        // Child rows are looked up under the index of column 0, where the model keeps them. The
        // index is asked anew for each row, and nothing changes the proxy while the list is made.
        const QModelIndex index = proxy.index(r, 0, parent);
        keys.append(index.data(KeyRole).toString());
        keys.append(visibleKeys(proxy, index));
    }
    return keys;
}

// Many hosts under nested groups, their checks listed round-robin and their ports in reverse, so that a
// large tree is built, and replaced, with the checks and ports of each host spread over the document.
// Check c of host h shows "check c", output "load h.c", a time and flags that recur across hosts.
QJsonObject largeDocument(int hosts, int checksPerHost)
{
    QJsonArray groups;
    // Groups 1 to 3 stand at the top and the others hang under one of them: group 4 goes under 4 %
    // 3 + 1 = 2, group 5 under 3 and group 6 under 1.
    for (int g = 1; g <= 10; ++g)
        groups.append(
            QJsonObject{{"id", g}, {"parent_id", g > 3 ? g % 3 + 1 : 0}, {"name", QString("G%1").arg(g)}});
    QJsonArray hostArray;
    for (int h = 1; h <= hosts; ++h) {
        // Host 13 gets a null group and host 11 gets group 0, which is not listed, so both kinds
        // of bucket appear. Host 143 is divisible by 13 and by 11, and the null wins;
        // largeDocumentGroupKey() has to test in the same order.
        const QJsonValue group = h % 13 == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(h % 11);
        hostArray.append(QJsonObject{{"id", h}, {"name", QString("host-%1").arg(h)}, {"group_id", group}});
    }
    QJsonArray checks;
    // The check number is the outer loop, so the checks of one host lie a whole round of hosts
    // apart in the array. With 700 hosts, check 1 and check 2 of the same host are 700 entries
    // apart.
    for (int c = 1; c <= checksPerHost; ++c) {
        for (int h = 1; h <= hosts; ++h) {
            // The status is "warning" when c + h is divisible by 3, as for check 2 of host 1, and
            // "ok" otherwise. The minute is padded to two digits, so check 7 gets "09:07".
            QJsonObject check{{"host_id", h},
                              {"plugin_id", c},
                              {"name", QString("check %1").arg(c)},
                              {"status", (c + h) % 3 ? "ok" : "warning"},
                              {"output_text", QString("load %1.%2").arg(h).arg(c)},
                              {"last_success_at", QString("2024-05-14 09:%1:00").arg(c, 2, 10, QChar('0'))}};
            // Even checks are in a soft state and show attempts, such as "2/5" for check 2 and
            // "4/5" for check 4. Odd checks have no "hard" key and show no flags.
            if (c % 2 == 0) {
                check.insert("hard", false);
                check.insert("consecutive_failures", c);
                check.insert("max_attempts", 5);
            }
            checks.append(check);
        }
    }
    QJsonArray ports;
    // One port per host, with the host's own number as port id, listed from the last host to the
    // first.
    for (int h = hosts; h >= 1; --h)
        ports.append(QJsonObject{{"host_id", h}, {"port_id", h}});
    return {{"groups", groups}, {"hosts", hostArray}, {"plugins", checks}, {"ports", ports}};
}

// The group row a host of largeDocument() hangs under.
QString largeDocumentGroupKey(int host)
{
    // Host 26 gives "g:-1", host 22 gives "g:0" and host 25 gives "g:3". These are the row keys
    // that the null group, the unlisted group 0 and a listed group lead to.
    return host % 13 == 0 ? QStringLiteral("g:-1") : QStringLiteral("g:%1").arg(host % 11);
}

// Everything a model holds, one line per item, depth first without recursion: the row's depth and column,
// then every role with its value. Icons and brushes by the data they share, so that a row repainted
// in place must carry the very icon and colour a fresh build gives.
QStringList dumpModel(QStandardItemModel &model)
{
    const auto describeValue = [](const QVariant &value) -> QString {
        // Tested ahead of the switch because a custom type gets its id at run time and cannot be a
        // case label. Written out field by field, since a TargetRecord has no general text form to
        // rely on here.
        if (value.metaType() == QMetaType::fromType<TargetRecord>()) {
            const TargetRecord target = value.value<TargetRecord>();
            return QStringLiteral("target %1 %2 g%3 h%4 p%5 sp%6")
                .arg(int(target.kind))
                .arg(target.name)
                .arg(target.groupId)
                .arg(target.hostId)
                .arg(target.pluginId)
                .arg(target.portId);
        }
        switch (value.typeId()) {
        case QMetaType::QIcon:
            return QStringLiteral("icon %1").arg(value.value<QIcon>().cacheKey());
        case QMetaType::QBrush: {
            const QBrush brush = value.value<QBrush>();
            return QStringLiteral("brush %1 %2").arg(brush.color().name(QColor::HexArgb)).arg(brush.style());
        }
        case QMetaType::QVariantMap: {
            QStringList fields;
            // The type name of each value is written too, so that a number 5 and a text "5" in the
            // same field count as different: "int:5" against "QString:5".
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                fields.append(it.key() + QLatin1Char('=') + QString::fromLatin1(it.value().typeName()) +
                              QLatin1Char(':') + it.value().toString());
            return QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
        }
        default:
            return QString::fromLatin1(value.typeName()) + QLatin1Char(':') + value.toString();
        }
    };
    QStringList lines;
    for (int c = 0; c < model.columnCount(); ++c)
        lines.append(
            QStringLiteral("header %1 %2").arg(c).arg(describeValue(model.headerData(c, Qt::Horizontal))));
    // A stack of parents still to be visited takes the place of recursion, so the depth of the
    // tree costs heap memory and not call stack. The root starts at depth -1, which puts the
    // top-level rows at depth 0.
    std::vector<std::pair<QStandardItem *, int>> pending{{model.invisibleRootItem(), -1}};
    while (!pending.empty()) {
        const auto [parent, depth] = pending.back();
        pending.pop_back();
        // The size of each parent is a line of its own, so that a difference in row or column
        // count shows up even where the cells are empty.
        lines.append(QStringLiteral("%1 rows %2 columns %3")
                         .arg(depth)
                         .arg(parent->rowCount())
                         .arg(parent->columnCount()));
        // Rows are taken last to first because the stack hands back the newest entry first: row 0
        // is pushed last and so is visited next. The cells of one parent are therefore listed from
        // the bottom row up, which does no harm as both dumps compared have the same order.
        for (int r = parent->rowCount() - 1; r >= 0; --r) {
            for (int c = 0; c < parent->columnCount(); ++c) {
                QStandardItem *item = parent->child(r, c);
                QStringList roles;
                // A cell without an item still gives a line, with nothing after its position, so
                // an absent item differs from one without data.
                if (item) {
                    // itemData() returns the roles that hold something, in ascending order, which
                    // makes the line independent of the order in which the roles were set.
                    const QMap<int, QVariant> data = model.itemData(item->index());
                    for (auto it = data.cbegin(); it != data.cend(); ++it)
                        roles.append(QStringLiteral("%1=%2").arg(it.key()).arg(describeValue(it.value())));
                    roles.append(QStringLiteral("flags=%1").arg(int(item->flags())));
                    // Asked for directly too: an item may make a role's value when asked.
                    for (const int role : {int(KeyRole), int(TargetRole), int(StatusRole)})
                        roles.append(
                            QStringLiteral("data(%1)=%2").arg(role).arg(describeValue(item->data(role))));
                }
                lines.append(QStringLiteral("%1 %2/%3 %4")
                                 .arg(depth + 1)
                                 .arg(r)
                                 .arg(c)
                                 .arg(roles.join(QLatin1Char(' '))));
            }
            if (QStandardItem *child = parent->child(r, 0))
                pending.emplace_back(child, depth + 1);
        }
    }
    return lines;
}

// An item whose memory is handed out again to the next one made once it is deleted, as the allocator may
// do with any item.
class RecycledItem : public QStandardItem
{
public:
    using QStandardItem::QStandardItem;
    // Hands out the block kept by operator delete, if there is one, and empties the slot so that
    // the same block cannot be given to two live items. The size is not compared, which holds as
    // long as no larger class derives from this one.
    static void *operator new(size_t size)
    {
        if (void *again = std::exchange(freed, nullptr))
            return again;
        return ::operator new(size);
    }
    // Also reached when the model deletes the item through a QStandardItem pointer, because the
    // destructor is virtual. The memory is kept instead of returned, so the next RecycledItem is
    // bound to get the same address.
    static void operator delete(void *memory)
    {
        // Only the most recently deleted block is kept; the one before it goes back to the heap.
        if (freed)
            ::operator delete(freed);
        freed = memory;
    }

private:
    static inline void *freed = nullptr;
};

// A model row of `name` with one child row of `childName`.
RecycledItem *rowWithChild(const QString &name, const QString &childName)
{
    // The child is a plain QStandardItem on purpose: a RecycledItem child would compete with its
    // row for the one kept block, and the address the test waits for could go to the wrong item.
    auto *row = new RecycledItem(name);
    row->appendRow(new QStandardItem(childName));
    return row;
}

// A proxy as the window filters: recursive, case-insensitive, on the name column.
void filterLikeWindow(QSortFilterProxyModel &proxy, QStandardItemModel &model, const QString &text)
{
    // Recursive filtering keeps a group or host visible when something below it matches, even if
    // its own name does not.
    proxy.setRecursiveFilteringEnabled(true);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterKeyColumn(0);
    proxy.setSourceModel(&model);
    proxy.setFilterFixedString(text);
}

// A chain of groups, each the parent of the one before, listed deepest first, with one host at the bottom.
QByteArray groupChain(int depth)
{
    QByteArray json = "{\"groups\":[";
    // For a depth of 3 this lists group 1 with parent 2, group 2 with parent 3 and group 3 with
    // parent 0. Group 3 is thus the top row and the host sits in group 1, three levels down. Each
    // parent comes after its child, so the builder meets parents it has not read yet.
    for (int g = 1; g <= depth; ++g) {
        if (g > 1)
            json += ',';
        json += "{\"id\":" + QByteArray::number(g) + ",\"name\":\"level " + QByteArray::number(g) +
                "\",\"parent_id\":" + QByteArray::number(g < depth ? g + 1 : 0) + '}';
    }
    json += "],\"hosts\":[{\"id\":1,\"name\":\"bottom\",\"group_id\":1}]}";
    return json;
}

} // namespace

// Qt Test runs each slot below as a test. A slot whose name ends in _data fills a table first, and
// the slot of the same name then runs once per row of it, reading the columns with QFETCH.
class TestTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void aggregateStatus_data();
    void aggregateStatus();
    void workedExample_data();
    void workedExample();
    void documents_data();
    void documents();
    void itemFlags_data();
    void itemFlags();
    void rollupFlags_data();
    void rollupFlags();
    void largeDocumentKeepsDocumentOrder();
    void rebuildUnderProxyAndView();
    void filterAnswersRowMadeWhereRemovedOneWas();
    void refreshMatchesFreshBuild_data();
    void refreshMatchesFreshBuild();
    void refreshTouchesOnlyWhatChanged();
    void changesMadeByOthersAreNotTrusted_data();
    void changesMadeByOthersAreNotTrusted();
    void refreshWorkedOutInBackground();
    void textsChangeInSlices_data();
    void textsChangeInSlices();
    void deepGroupChain();
};

void TestTreeModel::aggregateStatus_data()
{
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QString>("sum");

    QTest::newRow("empty list") << QStringList{} << "none";
    QTest::newRow("the worst word wins") << QStringList{"ok", "warning", "ok"} << "warning";
    QTest::newRow("stale outranks critical") << QStringList{"critical", "stale"} << "stale";
    // A word without a rank adds nothing to the sum, so the result is the one for an empty list.
    QTest::newRow("only a word not in the table") << QStringList{"degraded"} << "none";
    QTest::newRow("ignored alone") << QStringList{"ignored"} << "ignored";
    QTest::newRow("ignored outranks none") << QStringList{"none", "ignored"} << "ignored";
    // "Critical" does not match "critical" and counts as an unknown word, which leaves "ok" as the
    // only word that has a rank.
    QTest::newRow("priorities are case-sensitive") << QStringList{"Critical", "ok"} << "ok";
    QTest::newRow("pending above ok") << QStringList{"ok", "pending", "ok"} << "pending";
    QTest::newRow("unknown above pending") << QStringList{"pending", "unknown"} << "unknown";
    // Ends with the unlisted word on purpose: coming last, it must not replace the worst word
    // found so far.
    QTest::newRow("every word") << QStringList{"none",    "ignored",  "ok",    "pending", "unknown",
                                               "warning", "critical", "stale", "bogus"}
                                << "stale";
}

void TestTreeModel::aggregateStatus()
{
    QFETCH(QStringList, statuses);
    QFETCH(QString, sum);
    QCOMPARE(treemodel::aggregateStatus(statuses), sum);
}

void TestTreeModel::workedExample_data()
{
    // The place of the row in rowsInOrder(), counted from 0 through the whole tree and not within
    // its parent.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("key");
    QTest::addColumn<TargetRecord>("target");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("statusColor");

    QTest::newRow("Net") << 0 << 0 << QStringList{"Net", "WARNING", "", "", ""} << "g:1"
                         << TargetRecord::group(1, "Net") << "warning"
                         << "#b45309";
    QTest::newRow("Edge") << 1 << 1 << QStringList{"Edge", "OK", "", "", ""} << "g:2"
                          << TargetRecord::group(2, "Edge") << "ok"
                          << "#15803d";
    // The host shows "OK" although its port 7 is at "warning": a listed host or group shows the
    // status the server gave it, and nothing is summed up from the rows below.
    QTest::newRow("sw1") << 2 << 2 << QStringList{"sw1  (A)", "OK", "", "", ""} << "h:10"
                         << TargetRecord::host(10, "sw1") << "ok"
                         << "#15803d";
    QTest::newRow("ping") << 3 << 3 << QStringList{"ping", "OK", "", "", ""} << "p:10:3"
                          << TargetRecord::check(10, 3, "ping") << "ok"
                          << "#15803d";
    QTest::newRow("port 7") << 4 << 3 << QStringList{"port 7", "WARNING", "", "", ""} << "sp:7"
                            << TargetRecord::port(10, 7, "port 7") << "warning"
                            << "#b45309";
    QTest::newRow("bucket") << 5 << 0 << QStringList{"Utan grupp", "CRITICAL", "", "", ""} << "g:-1"
                            << TargetRecord::group(-1, "Utan grupp") << "critical"
                            << "#b91c1c";
    // A host with nothing to show as address keeps the two spaces and the empty parentheses, so
    // the text is still name, gap, parentheses.
    QTest::newRow("lab") << 6 << 1 << QStringList{"lab  ()", "CRITICAL", "", "", ""} << "h:11"
                         << TargetRecord::host(11, "lab") << "critical"
                         << "#b91c1c";
    QTest::newRow("plugin 4") << 7 << 2 << QStringList{"plugin 4", "CRITICAL", "", "", "f\u00f6rs\u00f6k 1/3"}
                              << "p:11:4" << TargetRecord::check(11, 4, "plugin 4") << "critical"
                              << "#b91c1c";
}

void TestTreeModel::workedExample()
{
    QFETCH(int, position);
    QFETCH(int, depth);
    QFETCH(QStringList, texts);
    QFETCH(QString, key);
    QFETCH(TargetRecord, target);
    QFETCH(QString, status);
    QFETCH(QString, statusColor);

    QStandardItemModel model;
    treemodel::buildTreeModel(fixture("tree_worked_example.json"), &model);
    const QList<RowAt> rows = rowsInOrder(model.invisibleRootItem());
    // Checked before a row is picked, since rows.at() with a position past the end would stop the
    // program instead of failing the test.
    QCOMPARE(rows.size(), 8);

    const RowAt &at = rows.at(position);
    QCOMPARE(at.depth, depth);
    for (int column = 0; column < 5; ++column)
        QCOMPARE(at.item(column)->text(), texts.at(column));
    QCOMPARE(at.item(0)->data(KeyRole).toString(), key);
    QCOMPARE(at.item(0)->data(TargetRole).value<TargetRecord>(), target);
    QCOMPARE(at.item(0)->data(StatusRole).toString(), status);
    QCOMPARE(at.item(1)->foreground().color().name(), statusColor);
    verifyRow(at);
}

void TestTreeModel::documents_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("empty object") << QByteArray("{}") << QStringList{};
    QTest::newRow("arrays of other kinds count as empty")
        << QByteArray(R"({"groups": 5, "hosts": "web", "plugins": {"host_id": 1}, "ports": null})")
        << QStringList{};
    // 7 and "x" are read as {}. The host gets id 0 and group id 0, hence the bucket "g:0", and the
    // name "?". The check gets host id 0 and so lands under that very host, as plugin 0. Without a
    // status a host shows "none" but a check "pending".
    QTest::newRow("elements that are no objects count as empty objects")
        << QByteArray(R"({"hosts": [7], "plugins": ["x"]})")
        << QStringList{"g:0 | Utan grupp | none |  |  | ", "  h:0 | ?  () | none |  |  | ",
                       "    p:0:0 | plugin 0 | pending |  |  | "};

    // Group 1 is read first and needs group 2, so the row of group 2 is made at that moment and
    // group 1 is put inside it.
    QTest::newRow("child group listed before its parent")
        << QByteArray(R"({"groups": [{"id": 1, "parent_id": 2, "name": "A"}, {"id": 2, "name": "B"}]})")
        << QStringList{"g:2 | B | none |  |  | ", "  g:1 | A | none |  |  | "};
    QTest::newRow("parent group listed first gives the same tree")
        << QByteArray(R"({"groups": [{"id": 2, "name": "B"}, {"id": 1, "parent_id": 2, "name": "A"}]})")
        << QStringList{"g:2 | B | none |  |  | ", "  g:1 | A | none |  |  | "};
    // Group 3 makes the row of its parent 2 early, right after group 1 and before group 4 is read.
    // When the entry of group 2 is reached at the end of the list its row is already in place and
    // does not move.
    QTest::newRow("a parent made early comes before its child's later siblings")
        << QByteArray(R"({"groups": [{"id": 1, "name": "A"}, {"id": 3, "parent_id": 2, "name": "C"},
                                     {"id": 4, "name": "D"}, {"id": 2, "name": "B"}]})")
        << QStringList{"g:1 | A | none |  |  | ", "g:2 | B | none |  |  | ", "  g:3 | C | none |  |  | ",
                       "g:4 | D | none |  |  | "};
    // Group 1 asks for its parent 2, which asks for its parent 1. That one is already being
    // placed, so group 2 goes to the top and group 1 under it.
    QTest::newRow("two groups naming each other as parent")
        << QByteArray(
               R"({"groups": [{"id": 1, "parent_id": 2, "name": "A"}, {"id": 2, "parent_id": 1, "name": "B"}]})")
        << QStringList{"g:2 | B | none |  |  | ", "  g:1 | A | none |  |  | "};
    // Starting at group 1 the parents are 3, then 2, then 1 again. The link from 2 back to 1
    // closes the ring and is dropped, which leaves 2 at the top, 3 below it and 1 at the bottom.
    QTest::newRow("a longer parent cycle is cut where it closes")
        << QByteArray(
               R"({"groups": [{"id": 1, "parent_id": 3, "name": "A"}, {"id": 2, "parent_id": 1, "name": "B"},
                                     {"id": 3, "parent_id": 2, "name": "C"}]})")
        << QStringList{"g:2 | B | none |  |  | ", "  g:3 | C | none |  |  | ", "    g:1 | A | none |  |  | "};
    QTest::newRow("a group that is its own parent sits at the top")
        << QByteArray(
               R"({"groups": [{"id": 5, "parent_id": 5, "name": "Self"}, {"id": 6, "parent_id": 5, "name": "Kid"}]})")
        << QStringList{"g:5 | Self | none |  |  | ", "  g:6 | Kid | none |  |  | "};
    // Group 7 is not listed, so a bucket takes its id and the worst status among its direct
    // children, here "warning" over "ok". The flags of the children are not summed up: the
    // bucket's last column stays empty.
    QTest::newRow("missing parent group hangs under a bucket with the sum of its children")
        << QByteArray(
               R"({"groups": [{"id": 1, "parent_id": 7, "name": "A", "status": "ok", "has_acked": true},
                                     {"id": 2, "parent_id": 7, "name": "B", "status": "warning"}]})")
        << QStringList{"g:7 | Utan grupp | warning |  |  | ", "  g:1 | A | ok |  |  | \u2713 kvitterat under",
                       "  g:2 | B | warning |  |  | "};
    // A null group id gives -1, a missing one or the text "zero" gives 0, and 99 stays 99. The
    // buckets stand after the listed group in the order their first host appears. "g:-1" holds ok
    // and critical and shows critical, while the listed group 1 stays ok despite its critical
    // host.
    QTest::newRow("buckets g:-1, g:0 and g:99 side by side")
        << QByteArray(R"({"groups": [{"id": 1, "name": "Real", "status": "ok"}],
                          "hosts": [{"id": 1, "name": "a", "group_id": null, "status": "ok"},
                                    {"id": 2, "name": "b", "status": "unknown"},
                                    {"id": 3, "name": "c", "group_id": 99, "status": "warning"},
                                    {"id": 4, "name": "d", "group_id": null, "status": "critical"},
                                    {"id": 5, "name": "e", "group_id": 1, "status": "critical"},
                                    {"id": 6, "name": "f", "group_id": "zero", "status": "ignored"}]})")
        << QStringList{"g:1 | Real | ok |  |  | ",
                       "  h:5 | e  () | critical |  |  | ",
                       "g:-1 | Utan grupp | critical |  |  | ",
                       "  h:1 | a  () | ok |  |  | ",
                       "  h:4 | d  () | critical |  |  | ",
                       "g:0 | Utan grupp | unknown |  |  | ",
                       "  h:2 | b  () | unknown |  |  | ",
                       "  h:6 | f  () | ignored |  |  | ",
                       "g:99 | Utan grupp | warning |  |  | ",
                       "  h:3 | c  () | warning |  |  | "};
    // Host 1 has no group id, which reads as 0, and here a listed group has that id. The host goes
    // there and no bucket is made.
    QTest::newRow("a real group 0 takes the hosts without group")
        << QByteArray(
               R"({"groups": [{"id": 0, "name": "Zero", "status": "ok"}], "hosts": [{"id": 1, "name": "a"}]})")
        << QStringList{"g:0 | Zero | ok |  |  | ", "  h:1 | a  () | none |  |  | "};
    // The text "2" and the number 2.0 both read as 2. The fraction 3.5 and the value true read as
    // 0, so the group "Odd" gets id 0 and host 3 lands in it.
    QTest::newRow("group ids as numeric text, fraction and boolean")
        << QByteArray(R"({"groups": [{"id": "2", "name": "Two"}, {"id": 3.5, "name": "Odd"}],
                          "hosts": [{"id": 1, "name": "a", "group_id": "2"}, {"id": 2, "name": "b", "group_id": 2.0},
                                    {"id": 3, "name": "c", "group_id": true}]})")
        << QStringList{"g:2 | Two | none |  |  | ", "  h:1 | a  () | none |  |  | ",
                       "  h:2 | b  () | none |  |  | ", "g:0 | Odd | none |  |  | ",
                       "  h:3 | c  () | none |  |  | "};
    // The row keeps the place of the first entry with that id, ahead of group 2, but the name,
    // status and flags come from the last one.
    QTest::newRow("duplicate group ids give one row after the later entry")
        << QByteArray(R"({"groups": [{"id": 1, "name": "Old", "status": "ok"}, {"id": 2, "name": "Other"},
                                     {"id": 1, "name": "New", "status": "critical", "dnd": true}],
                          "hosts": [{"id": 9, "name": "h", "group_id": 1}]})")
        << QStringList{"g:1 | New | critical |  |  | \U0001F515 St\u00f6r ej",
                       "  h:9 | h  () | none |  |  | ", "g:2 | Other | none |  |  | "};
    // The second check has no host id, which reads as 0. No host 0 is listed, so it is dropped
    // like those that name hosts 2 and 3; unlike a missing group, a missing host gets no bucket.
    QTest::newRow("checks and ports of hosts not listed are not shown")
        << QByteArray(R"({"hosts": [{"id": 1, "name": "a", "group_id": null}],
                          "plugins": [{"host_id": 2, "plugin_id": 1}, {"plugin_id": 2}],
                          "ports": [{"host_id": 3, "port_id": 1}]})")
        << QStringList{"g:-1 | Utan grupp | none |  |  | ", "  h:1 | a  () | none |  |  | "};
    // Checks come before ports under a host whatever the order of the arrays. Within each kind the
    // document order counts and not the id: check 5 before 1, port 8 before 2.
    QTest::newRow("checks before ports, each in document order")
        << QByteArray(
               R"({"ports": [{"host_id": 1, "port_id": 8, "name": "ge-0/1"}, {"host_id": 1, "port_id": 2}],
                          "hosts": [{"id": 1, "name": "sw", "address": "10.1.1.1", "group_id": null}],
                          "plugins": [{"host_id": 1, "plugin_id": 5, "name": "snmp"}, {"host_id": 1, "plugin_id": 1}]})")
        << QStringList{"g:-1 | Utan grupp | none |  |  | ",    "  h:1 | sw  (10.1.1.1) | none |  |  | ",
                       "    p:1:5 | snmp | pending |  |  | ",  "    p:1:1 | plugin 1 | pending |  |  | ",
                       "    sp:8 | ge-0/1 | pending |  |  | ", "    sp:2 | port 2 | pending |  |  | "};
    // Both rows have the key "h:1" and each gets its own copy of the check, so a key alone does
    // not identify one row of a model.
    QTest::newRow("a host listed twice gets two full rows")
        << QByteArray(
               R"({"hosts": [{"id": 1, "name": "a", "group_id": null}, {"id": 1, "name": "b", "group_id": null}],
                          "plugins": [{"host_id": 1, "plugin_id": 4, "name": "ping", "status": "ok"}]})")
        << QStringList{"g:-1 | Utan grupp | none |  |  | ", "  h:1 | a  () | none |  |  | ",
                       "    p:1:4 | ping | ok |  |  | ", "  h:1 | b  () | none |  |  | ",
                       "    p:1:4 | ping | ok |  |  | "};
    QTest::newRow("ports with the same id on two switches share their key")
        << QByteArray(
               R"({"hosts": [{"id": 1, "name": "sw1", "group_id": null}, {"id": 2, "name": "sw2", "group_id": null}],
                          "ports": [{"host_id": 2, "port_id": 3, "status": "ok"}, {"host_id": 1, "port_id": 3}]})")
        << QStringList{"g:-1 | Utan grupp | none |  |  | ", "  h:1 | sw1  () | none |  |  | ",
                       "    sp:3 | port 3 | pending |  |  | ", "  h:2 | sw2  () | none |  |  | ",
                       "    sp:3 | port 3 | ok |  |  | "};
    QTest::newRow("negative ids keep their sign")
        << QByteArray(
               R"({"groups": [{"id": -5, "name": "Neg"}], "hosts": [{"id": -3, "name": "n", "group_id": -5}],
                          "plugins": [{"host_id": -3, "plugin_id": -2}], "ports": [{"host_id": -3, "port_id": -9}]})")
        << QStringList{"g:-5 | Neg | none |  |  | ", "  h:-3 | n  () | none |  |  | ",
                       "    p:-3:-2 | plugin -2 | pending |  |  | ",
                       "    sp:-9 | port -9 | pending |  |  | "};
    // A text put together with successive QString::arg() calls would take "%1" or "%2" inside a
    // name for a place to fill in, and the name would come out changed.
    QTest::newRow("placeholders in names are shown as sent")
        << QByteArray(R"({"hosts": [{"id": 1, "name": "a%2b", "address": "%1", "group_id": null}]})")
        << QStringList{"g:-1 | Utan grupp | none |  |  | ", "  h:1 | a%2b  (%1) | none |  |  | "};
    // For checks and ports an empty name counts like a missing one and gives "plugin 12" or "port
    // 3". The next case shows that hosts and groups differ in this.
    QTest::newRow("defaults of a bare host, check and port")
        << QByteArray(R"({"hosts": [{"id": 5}], "plugins": [{"host_id": 5, "plugin_id": 12, "name": ""}],
                          "ports": [{"host_id": 5, "port_id": 3, "name": null}]})")
        << QStringList{"g:0 | Utan grupp | none |  |  | ", "  h:5 | ?  () | none |  |  | ",
                       "    p:5:12 | plugin 12 | pending |  |  | ", "    sp:3 | port 3 | pending |  |  | "};
    QTest::newRow("empty names stay empty, only missing ones become ?")
        << QByteArray(R"({"groups": [{"id": 1, "name": ""}, {"id": 2, "name": null}],
                          "hosts": [{"id": 3, "name": "", "group_id": 1}]})")
        << QStringList{"g:1 |  | none |  |  | ", "  h:3 |   () | none |  |  | ", "g:2 | ? | none |  |  | "};
    // Matching is by exact case, so "OK" is not the known word "ok". The word is kept in the role
    // all the same and is not replaced by a default.
    QTest::newRow("status words not in the tables are kept as sent")
        << QByteArray(R"({"hosts": [{"id": 1, "name": "a", "status": "Degraded", "group_id": null}],
                          "plugins": [{"host_id": 1, "plugin_id": 1, "status": "OK"}]})")
        << QStringList{"g:-1 | Utan grupp | none |  |  | ", "  h:1 | a  () | Degraded |  |  | ",
                       "    p:1:1 | plugin 1 | OK |  |  | "};
    // Numbers and booleans are turned into text, while arrays and objects give an empty cell. A
    // port takes its time from "collected_at", and its "last_success_at" is not shown. The raw
    // string needs the delimiter "json" because the text contains a closing parenthesis followed
    // by a quote, which would end a plain one.
    QTest::newRow("texts shown as sent, other kinds as text")
        << QByteArray(
               R"json({"hosts": [{"id": 1, "name": 42, "address": true, "group_id": null, "status": "ok"}],
                          "plugins": [{"host_id": 1, "plugin_id": 1, "name": 7.5, "output_text": "Load: 0.50, 0.70",
                                       "last_success_at": "2024-03-01T10:00:00+01:00 (lokal)"
},
                                      {"host_id": 1, "plugin_id": 2, "output_text": 5, "last_success_at": null},
                                      {"host_id": 1, "plugin_id": 3, "output_text": 2.5, "last_success_at": ""},
                                      {"host_id": 1, "plugin_id": 4, "output_text": [1, 2], "last_success_at": {"t": 1}}],
                          "ports": [{"host_id": 1, "port_id": 1, "output_text": "up 1 Gbit/s",
                                     "collected_at": "2024-03-01 10:00:05", "last_success_at": "ignored"}]
})json")
        << QStringList{"g:-1 | Utan grupp | ok |  |  | ",
                       "  h:1 | 42  (true) | ok |  |  | ",
                       "    p:1:1 | 7.5 | pending | Load: 0.50, 0.70 | 2024-03-01T10:00:00+01:00 (lokal) | ",
                       "    p:1:2 | plugin 2 | pending | 5 |  | ",
                       "    p:1:3 | plugin 3 | pending | 2.5 |  | ",
                       "    p:1:4 | plugin 4 | pending |  |  | ",
                       "    sp:1 | port 1 | pending | up 1 Gbit/s | 2024-03-01 10:00:05 | "};
}

void TestTreeModel::documents()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, rows);

    QStandardItemModel model;
    treemodel::buildTreeModel(parse(document), &model);
    // The rows are compared first, so a failure shows the whole tree; the general rules are then
    // checked on the same model.
    QCOMPARE(render(model), rows);
    verifyModel(model);
}

void TestTreeModel::itemFlags_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("flags");

    const QString acked = QStringLiteral("\u2713 Sett");
    const QString dnd = QStringLiteral("\U0001F515 St\u00f6r ej");
    const QString dot = QStringLiteral(" \u00b7 ");

    QTest::newRow("nothing set") << QByteArray("") << "";
    QTest::newRow("acknowledged by a named user, do not disturb")
        << QByteArray(R"("acknowledged": true, "acknowledged_by_name": "Anna", "dnd": true)")
        << acked + " av Anna" + dot + dnd;
    QTest::newRow("acknowledged, name null")
        << QByteArray(R"("acknowledged": true, "acknowledged_by_name": null)") << acked;
    QTest::newRow("acknowledged, name empty")
        << QByteArray(R"("acknowledged": true, "acknowledged_by_name": "")") << acked;
    QTest::newRow("acknowledger named with a placeholder")
        << QByteArray(R"("acknowledged": true, "acknowledged_by_name": "%1")") << acked + " av %1";
    // Only the JSON value true counts as set. The number 1 and the text "true" do not, even with a
    // name beside them.
    QTest::newRow("acknowledged as the number 1 is not true")
        << QByteArray(R"("acknowledged": 1, "acknowledged_by_name": "Anna")") << "";
    QTest::newRow("acknowledged as text is not true") << QByteArray(R"("acknowledged": "true")") << "";
    QTest::newRow("dnd as text is not true") << QByteArray(R"("dnd": "true")") << "";
    QTest::newRow("suppressed with a reason") << QByteArray(R"("suppressed_reason": "Underh\u00e5ll")")
                                              << QStringLiteral("\U0001F515 Underh\u00e5ll");
    QTest::newRow("empty reason adds nothing") << QByteArray(R"("suppressed_reason": "")") << "";
    QTest::newRow("reason as a number")
        << QByteArray(R"("suppressed_reason": 5)") << QStringLiteral("\U0001F515 5");
    QTest::newRow("soft state") << QByteArray(
                                       R"("hard": false, "consecutive_failures": 2, "max_attempts": 3)")
                                << QStringLiteral("f\u00f6rs\u00f6k 2/3");
    // The key is present and its value is not true, so the state counts as soft. With neither
    // counter given, 0 failures and 1 attempt are shown.
    QTest::newRow("hard null alone gives the defaults")
        << QByteArray(R"("hard": null)") << QStringLiteral("f\u00f6rs\u00f6k 0/1");
    QTest::newRow("hard as text counts as soft") << QByteArray(R"("hard": "true", "consecutive_failures": 1)")
                                                 << QStringLiteral("f\u00f6rs\u00f6k 1/1");
    QTest::newRow("hard state shows no attempts")
        << QByteArray(R"("hard": true, "consecutive_failures": 2, "max_attempts": 3)") << "";
    QTest::newRow("no hard key shows no attempts") << QByteArray(R"("consecutive_failures": 2)") << "";
    // A text that is no number gives 0 and not the default: "many" gives 2/0, where a missing
    // maximum would give 2/1.
    QTest::newRow("numeric text is parsed, other text counts as 0")
        << QByteArray(R"("hard": false, "consecutive_failures": "2", "max_attempts": "many")")
        << QStringLiteral("f\u00f6rs\u00f6k 2/0");
    QTest::newRow("negative text and empty text")
        << QByteArray(R"("hard": false, "consecutive_failures": "-4", "max_attempts": "")")
        << QStringLiteral("f\u00f6rs\u00f6k -4/0");
    // 1.5 is no whole number, so the failures fall back to 0, while 4.0 is the same as 4.
    QTest::newRow("fractions fall back, whole doubles count")
        << QByteArray(R"("hard": false, "consecutive_failures": 1.5, "max_attempts": 4.0)")
        << QStringLiteral("f\u00f6rs\u00f6k 0/4");
    // 4294967296 is 2 to the power of 32 and does not fit an int, so the default 0 of the failures
    // applies. The maximum is a text that does not fit and gives 0, not its default of 1.
    QTest::newRow("numbers beyond 32 bits fall back, such text counts as 0")
        << QByteArray(R"("hard": false, "consecutive_failures": 4294967296, "max_attempts": "99999999999")")
        << QStringLiteral("f\u00f6rs\u00f6k 0/0");
    QTest::newRow("the 32-bit limits themselves")
        << QByteArray(R"("hard": false, "consecutive_failures": -2147483648, "max_attempts": "2147483647")")
        << QStringLiteral("f\u00f6rs\u00f6k -2147483648/2147483647");
    // Both counters fall back to their own defaults here, 0 for the failures and 1 for the
    // maximum.
    QTest::newRow("other kinds of counters fall back")
        << QByteArray(R"("hard": false, "consecutive_failures": true, "max_attempts": null)")
        << QStringLiteral("f\u00f6rs\u00f6k 0/1");
    // The keys are deliberately listed in another order than the texts. The parts appear as
    // acknowledged, do not disturb, reason, attempts, whatever order the document has.
    QTest::newRow("all four in their order")
        << QByteArray(
               R"("max_attempts": 5, "hard": false, "suppressed_reason": "Planerat", "consecutive_failures": 1,
                         "dnd": true, "acknowledged_by_name": "Bo", "acknowledged": true)")
        << acked + " av Bo" + dot + dnd + dot + QStringLiteral("\U0001F515 Planerat") + dot +
               QStringLiteral("f\u00f6rs\u00f6k 1/5");
}

void TestTreeModel::itemFlags()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, flags);

    // The same fields on a check and on a switch port.
    const QByteArray extra = fields.isEmpty() ? QByteArray() : ", " + fields;
    // With the fields "dnd": true the check becomes {"host_id": 1, "plugin_id": 2, "dnd": true}.
    // The leading comma is part of the extra text, so the row without fields still gives valid
    // JSON.
    const QByteArray document =
        R"({"hosts": [{"id": 1, "group_id": null}], "plugins": [{"host_id": 1, "plugin_id": 2)" + extra +
        R"(}], "ports": [{"host_id": 1, "port_id": 3)" + extra + "}]}";
    QStandardItemModel model;
    treemodel::buildTreeModel(parse(document), &model);
    const RowAt check = findRow(model, "p:1:2");
    const RowAt port = findRow(model, "sp:3");
    // findRow() gives a null parent for a missing row, and item() below would go through it.
    QVERIFY(check.parent && port.parent);
    QCOMPARE(check.item(4)->text(), flags);
    QCOMPARE(port.item(4)->text(), flags);
    verifyModel(model);
}

void TestTreeModel::rollupFlags_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("flags");

    const QString dnd = QStringLiteral("\U0001F515 St\u00f6r ej");
    const QString ackedBelow = QStringLiteral("\u2713 kvitterat under");

    QTest::newRow("nothing set") << QByteArray("") << "";
    // A group that is itself set to do not disturb shows just that; the "under" variant is for
    // when only something below it is. The acknowledged part does not depend on either.
    QTest::newRow("dnd hides dnd below") << QByteArray(R"("dnd": true, "has_dnd": true, "has_acked": true)")
                                         << dnd + QStringLiteral(" \u00b7 ") + ackedBelow;
    QTest::newRow("only dnd below") << QByteArray(R"("has_dnd": true)") << dnd + " under";
    QTest::newRow("only acknowledged below") << QByteArray(R"("has_acked": true)") << ackedBelow;
    QTest::newRow("dnd below and acknowledged below")
        << QByteArray(R"("dnd": false, "has_dnd": true, "has_acked": true)")
        << dnd + " under" + QStringLiteral(" \u00b7 ") + ackedBelow;
    // An array holding true is not true itself, and neither are the number 1 and the text "true".
    QTest::newRow("only JSON true counts")
        << QByteArray(R"("dnd": 1, "has_dnd": "true", "has_acked": [true])") << "";
    // Groups and hosts use their own set of keys, so the keys that fill the last column of a check
    // give nothing here.
    QTest::newRow("check flags do not apply")
        << QByteArray(R"("acknowledged": true, "hard": false, "suppressed_reason": "x")") << "";
}

void TestTreeModel::rollupFlags()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, flags);

    // The same fields on a group and on a host.
    const QByteArray extra = fields.isEmpty() ? QByteArray() : ", " + fields;
    const QByteArray document =
        R"({"groups": [{"id": 4)" + extra + R"(}], "hosts": [{"id": 1, "group_id": 4)" + extra + "}]}";
    QStandardItemModel model;
    treemodel::buildTreeModel(parse(document), &model);
    const RowAt group = findRow(model, "g:4");
    const RowAt host = findRow(model, "h:1");
    QVERIFY(group.parent && host.parent);
    QCOMPARE(group.item(4)->text(), flags);
    QCOMPARE(host.item(4)->text(), flags);
    verifyModel(model);
}

void TestTreeModel::largeDocumentKeepsDocumentOrder()
{
    // Large enough to be built by several threads.
    const int hosts = 700;
    const int checksPerHost = 5;
    // Replacing another large tree: its rows are freed in the background while these are read.
    QStandardItemModel model;
    treemodel::buildTreeModel(largeDocument(900, 3), &model);
    treemodel::buildTreeModel(largeDocument(hosts, checksPerHost), &model);

    QMap<QString, QStringList> hostsByGroup;
    // The expected order within a group is that of the document, thus rising host numbers: "g:3"
    // starts with hosts 3, 14 and 25.
    for (int h = 1; h <= hosts; ++h)
        hostsByGroup[largeDocumentGroupKey(h)].append(QStringLiteral("h:%1").arg(h));
    QMap<QString, QStringList> shownByGroup;
    int hostRows = 0;
    for (const RowAt &at : rowsInOrder(model.invisibleRootItem())) {
        const QString key = at.item(0)->data(KeyRole).toString();
        if (!key.startsWith("h:"))
            continue;
        ++hostRows;
        shownByGroup[at.parent->data(KeyRole).toString()].append(key);
        // Cuts off "h:", so "h:57" gives 57. The expected texts below are worked out from this
        // number alone, which catches a check that ended up under the wrong host.
        const int id = key.mid(2).toInt();
        QStringList expectedChildren;
        for (int c = 1; c <= checksPerHost; ++c) {
            const QString flags = c % 2 == 0 ? QStringLiteral("f\u00f6rs\u00f6k %1/5").arg(c) : QString();
            expectedChildren.append(
                QStringList{QStringLiteral("p:%1:%2").arg(id).arg(c), QStringLiteral("check %1").arg(c),
                            QStringLiteral("load %1.%2").arg(id).arg(c),
                            QStringLiteral("2024-05-14 09:%1:00").arg(c, 2, 10, QChar('0')), flags}
                    .join(" | "));
        }
        // The port comes after the five checks, and it has the number of its host as
        // largeDocument() gives it.
        expectedChildren.append(
            QStringList{QStringLiteral("sp:%1").arg(id), QStringLiteral("port %1").arg(id), "", "", ""}.join(
                " | "));
        QStringList children;
        for (int r = 0; r < at.item(0)->rowCount(); ++r) {
            QStringList cells{at.item(0)->child(r, 0)->data(KeyRole).toString()};
            // Leaves out the status column, which verifyModel() compares with the role at the end.
            for (int column = 0; column < 5; ++column)
                if (column != 1)
                    cells.append(at.item(0)->child(r, column)->text());
            children.append(cells.join(" | "));
        }
        QCOMPARE(children, expectedChildren);
    }
    // Without this count the loop above would also pass on a tree that shows no hosts at all.
    QCOMPARE(hostRows, hosts);
    QCOMPARE(shownByGroup, hostsByGroup);
    // 10 listed groups, the 2 buckets "g:-1" and "g:0", and for each host its own row, 5 checks
    // and 1 port: 12 + 700 * 7 = 4912 rows.
    QCOMPARE(rowsInOrder(model.invisibleRootItem()).size(), 10 + 2 + hosts * (checksPerHost + 2));
    verifyModel(model);
}

// The filter answers a row by its top-level row. A row made in the memory of a removed one, at the top
// level now, is answered by itself, not by the group the removed one was in.
void TestTreeModel::filterAnswersRowMadeWhereRemovedOneWas()
{
    QStandardItemModel model;
    TreeFilterProxy proxy(&model, nullptr);
    auto *group = new QStandardItem(QStringLiteral("alfa"));
    model.appendRow(group);
    RecycledItem *host = rowWithChild(QStringLiteral("web-1"), QStringLiteral("cpu"));
    group->appendRow(host);
    proxy.setFilterText(QStringLiteral("cpu"));
    const QModelIndex shownGroup = proxy.index(0, 0);
    // Asking for the child rows makes the proxy work out its answer for the host while it is still
    // inside the group, so that anything it remembers about that item is in place before the item
    // is deleted.
    QCOMPARE(proxy.rowCount(proxy.index(0, 0, shownGroup)), 1);

    const void *memory = host;
    // removeRow() deletes the host, and RecycledItem keeps its memory for the next row made.
    group->removeRow(0);
    RecycledItem *again = rowWithChild(QStringLiteral("web-2"), QStringLiteral("cpu"));
    // Makes sure the new row really has the old address; otherwise the rest of the test would pass
    // without testing anything.
    QCOMPARE(static_cast<const void *>(again), memory);
    model.appendRow(again);
    const QModelIndex shownAgain = proxy.mapFromSource(model.indexFromItem(again));
    QVERIFY(shownAgain.isValid());
    // "web-2" does not contain "cpu" itself, so the row and its child are shown only if the proxy
    // looks at the new row's own subtree.
    QCOMPARE(proxy.rowCount(shownAgain), 1);
    QCOMPARE(proxy.index(0, 0, shownAgain).data().toString(), QStringLiteral("cpu"));
}

void TestTreeModel::rebuildUnderProxyAndView()
{
    QStandardItemModel model;
    TreeFilterProxy proxy(&model, nullptr);
    // Attached before the first build, so that the testers follow the signals of every build
    // below. The model is declared first and so is destroyed last, after the view and the proxy
    // that point to it.
    QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTreeView view;
    view.setModel(&proxy);
    view.resize(800, 600);
    view.show();

    const QJsonObject search = fixture("tree_search.json");
    treemodel::buildTreeModel(largeDocument(300, 10), &model);
    view.expandAll();
    // Host 150 is in group 150 % 11 = 7, which hangs under group 2, so this check lies four levels
    // down. Making it the current row gives the view an index deep in the tree that is about to
    // go.
    const QModelIndex deep = proxy.mapFromSource(model.indexFromItem(findRow(model, "p:150:7").item(0)));
    QVERIFY(deep.isValid());
    view.setCurrentIndex(deep);
    const QPersistentModelIndex oldSource = model.indexFromItem(findRow(model, "h:150").item(0));
    const QPersistentModelIndex oldProxy = deep;
    // A header changed from outside: the next build must put its own label back, which
    // verifyModel() checks.
    model.setHorizontalHeaderItem(0, new QStandardItem("stale header"));

    treemodel::buildTreeModel(search, &model);
    // The document is replaced by an unrelated one, so the indexes into the old rows must become
    // invalid and not come to point at new rows.
    QVERIFY(!oldSource.isValid());
    QVERIFY(!oldProxy.isValid());
    QVERIFY(!view.currentIndex().isValid());
    verifyModel(model);
    const QStringList firstBuild = render(model);
    QCOMPARE(visibleKeys(proxy).size(), firstBuild.size());
    view.expandAll();
    QCoreApplication::processEvents();

    // With an active filter, rebuild twice: once to another document, once back.
    proxy.setFilterText(QStringLiteral("web"));
    view.expandAll();
    // The hosts that are found bring their checks; of db-01 only the check that is found.
    const QStringList webRows{"g:1", "g:2", "h:22", "p:22:3", "h:23", "p:23:4", "h:21", "p:21:1"};
    QCOMPARE(visibleKeys(proxy), webRows);
    view.setCurrentIndex(proxy.index(0, 0));

    treemodel::buildTreeModel(fixture("tree_worked_example.json"), &model);
    // Nothing in this document contains "web", so the filter hides the whole tree. Going back
    // afterwards shows that the proxy picks the rows up again from nothing.
    QCOMPARE(visibleKeys(proxy), QStringList{});
    view.expandAll();
    QCoreApplication::processEvents();

    treemodel::buildTreeModel(search, &model);
    view.expandAll();
    QCoreApplication::processEvents();
    QCOMPARE(visibleKeys(proxy), webRows);
    QCOMPARE(render(model), firstBuild);
    verifyModel(model);

    proxy.setFilterText(QString());
    QCOMPARE(visibleKeys(proxy).size(), firstBuild.size());
}

void TestTreeModel::refreshMatchesFreshBuild_data()
{
    testsupport::addTreeRefreshRows();
}

// Whatever the model showed before, a refill leaves exactly what a build into an empty model gives, and a
// view and filter that followed the changes show what they show on the fresh build.
void TestTreeModel::refreshMatchesFreshBuild()
{
    QFETCH(QJsonObject, before);
    QFETCH(QJsonObject, after);
    QFETCH(QString, search);

    // Tester, proxy and view are connected before the first build, so they have to follow the
    // refill by its signals alone. The second proxy is set up on a finished model and shows what
    // they should have arrived at.
    QStandardItemModel refreshed;
    QAbstractItemModelTester tester(&refreshed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSortFilterProxyModel proxy;
    filterLikeWindow(proxy, refreshed, search);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTreeView view;
    view.setModel(&proxy);
    view.show();
    treemodel::buildTreeModel(before, &refreshed);
    view.expandAll();
    treemodel::buildTreeModel(after, &refreshed);
    // A view puts off part of its layout work to the event loop; running it here brings out
    // trouble with rows that are gone while the model is still in its new state.
    QCoreApplication::processEvents();

    QStandardItemModel fresh;
    treemodel::buildTreeModel(after, &fresh);
    QSortFilterProxyModel freshProxy;
    filterLikeWindow(freshProxy, fresh, search);

    QCOMPARE(dumpModel(refreshed), dumpModel(fresh));
    QCOMPARE(visibleKeys(proxy), visibleKeys(freshProxy));
    verifyModel(refreshed);
}

// A refill tells the views only of what changed: nothing for the same document, one change of one row
// for a changed check, and rows that stay keep their items (and the views their indexes on them).
void TestTreeModel::refreshTouchesOnlyWhatChanged()
{
    const QJsonObject site = testsupport::smallSite();
    QStandardItemModel model;
    treemodel::buildTreeModel(site, &model);
    const RowAt host = findRow(model, "h:12");
    // The persistent index shows whether the views would keep their place, and the item pointer
    // compared later shows that the row was kept and not made again at the same position.
    const QPersistentModelIndex hostIndex = host.item(0)->index();
    const QPersistentModelIndex checkIndex = findRow(model, "p:13:2").item(0)->index();

    // The spies start after the first build, so they count only what the refills report.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    treemodel::buildTreeModel(site, &model);
    // Counts cannot be negative, so a sum of 0 means that none of the five signals was sent.
    QCOMPARE(changed.count() + inserted.count() + removed.count() + reset.count() + layout.count(), 0);

    // JSON arrays and objects are values: the change is made in copies, which have to be written
    // back at each level up to the document.
    QJsonArray checks = site["plugins"].toArray();
    for (qsizetype i = 0; i < checks.size(); ++i) {
        QJsonObject check = checks[i].toObject();
        if (check["host_id"].toInt() == 13 && check["plugin_id"].toInt() == 2) {
            check["output_text"] = "load 0.5";
            checks[i] = check;
        }
    }
    QJsonObject changedSite = site;
    changedSite["plugins"] = checks;
    treemodel::buildTreeModel(changedSite, &model);
    QCOMPARE(inserted.count() + removed.count() + reset.count() + layout.count(), 0);
    QCOMPARE(changed.count(), 1);
    // First and last cell are the same one, the output column of that check, so a view repaints a
    // single cell.
    QCOMPARE(changed.first().at(0).toModelIndex(), QModelIndex(checkIndex).siblingAtColumn(2));
    QCOMPARE(changed.first().at(1).toModelIndex(), QModelIndex(checkIndex).siblingAtColumn(2));
    QCOMPARE(QModelIndex(checkIndex).siblingAtColumn(2).data().toString(), QStringLiteral("load 0.5"));
    QVERIFY(hostIndex.isValid());
    QCOMPARE(model.itemFromIndex(hostIndex), host.item(0));

    // Every row's time changes: the rows stay, and the views hear of each host's rows at once, in the
    // time column alone.
    QJsonObject retimed = changedSite;
    for (const char *array : {"plugins", "ports"}) {
        QJsonArray rows = retimed[QLatin1StringView(array)].toArray();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QJsonObject row = rows[i].toObject();
            // The second letter tells the two arrays apart, "plugins" from "ports", as checks take
            // their time from one key and ports from another. The seconds are not padded; the text
            // only has to differ from the one before.
            row[QLatin1StringView(array[1] == 'l' ? "last_success_at" : "collected_at")] =
                QStringLiteral("2025-01-01 00:00:%1").arg(i % 60);
            rows[i] = row;
        }
        retimed[QLatin1StringView(array)] = rows;
    }
    changed.clear();
    treemodel::buildTreeModel(retimed, &model);
    QCOMPARE(inserted.count() + removed.count() + reset.count() + layout.count(), 0);
    // One signal per host, not one per row. This presumes that each host of the site has at least
    // one check or port.
    QCOMPARE(changed.count(), retimed["hosts"].toArray().size());
    for (const QList<QVariant> &signal : std::as_const(changed)) {
        const QModelIndex first = signal.at(0).toModelIndex();
        const QModelIndex last = signal.at(1).toModelIndex();
        QCOMPARE(first.column(), 3);
        QCOMPARE(last.column(), 3);
        QCOMPARE(first.row(), 0);
        // The range runs from the first to the last row below the host, so checks and ports are
        // reported together.
        QCOMPARE(last.row(), model.itemFromIndex(first.parent())->rowCount() - 1);
    }
    QCOMPARE(model.itemFromIndex(hostIndex), host.item(0));
    QStandardItemModel fresh;
    treemodel::buildTreeModel(retimed, &fresh);
    QCOMPARE(dumpModel(model), dumpModel(fresh));
}

void TestTreeModel::changesMadeByOthersAreNotTrusted_data()
{
    QTest::addColumn<Meddle>("meddle");
    QTest::newRow("a text changed") << Meddle(
        [](QStandardItemModel &m) { findRow(m, "h:12").item(2)->setText("x"); });
    // Changes a role that has no visible text, which shows that it is not enough to compare what
    // the cells display.
    QTest::newRow("a role changed") << Meddle([](QStandardItemModel &m) {
        findRow(m, "p:12:1").item(0)->setData(QStringLiteral("ok?"), StatusRole);
    });
    QTest::newRow("a row removed") << Meddle([](QStandardItemModel &m) { m.removeRow(0); });
    QTest::newRow("a row added") << Meddle(
        [](QStandardItemModel &m) { findRow(m, "h:12").item(0)->appendRow(new QStandardItem("extra")); });
    QTest::newRow("rows moved by sorting")
        << Meddle([](QStandardItemModel &m) { m.sort(0, Qt::DescendingOrder); });
    // Leaves every row as it was; the header counts as part of what the model shows.
    QTest::newRow("the header changed")
        << Meddle([](QStandardItemModel &m) { m.setHorizontalHeaderItem(1, new QStandardItem("other")); });
    QTest::newRow("a column added") << Meddle([](QStandardItemModel &m) { m.insertColumn(5); });
    QTest::newRow("cleared") << Meddle([](QStandardItemModel &m) { m.clear(); });
}

// The rows shown are known only as long as the refills alone changed the model.
void TestTreeModel::changesMadeByOthersAreNotTrusted()
{
    QFETCH(Meddle, meddle);
    const QJsonObject site = testsupport::smallSite();
    QStandardItemModel model;
    treemodel::buildTreeModel(site, &model);
    meddle(model);
    // -1 says that the rows are no longer known. The refill below is given the same document, so
    // it would have nothing to do if it trusted what it had shown last.
    QCOMPARE(treemodel::shownDepth(&model), -1);
    treemodel::buildTreeModel(site, &model);
    // The refill makes the rows known again, with the depth that belongs to this site.
    QCOMPARE(treemodel::shownDepth(&model), 4);
    QStandardItemModel fresh;
    treemodel::buildTreeModel(site, &fresh);
    QCOMPARE(dumpModel(model), dumpModel(fresh));
}

// Refreshes worked out off the GUI thread change the rows only between the refresher's aboutToApply and
// applied, the newest document wins, and a refresh for a model that is gone is dropped.
void TestTreeModel::refreshWorkedOutInBackground()
{
    const QList<testsupport::TreeRefresh> refreshes = testsupport::treeRefreshes();
    const QJsonObject site = testsupport::smallSite();
    QStandardItemModel model;
    treemodel::buildTreeModel(site, &model);
    const QStringList before = dumpModel(model);
    treemodel::TreeRefresher *refresher = treemodel::TreeRefresher::of(&model);

    int shown = 0;
    int applied = 0;
    QStringList firstSeen;
    const QMetaObject::Connection watchBefore =
        connect(refresher, &treemodel::TreeRefresher::aboutToApply, [&] {
            // Keeps the state at the first signal only; comparing it below shows that no row had
            // changed when aboutToApply was sent.
            if (++shown == 1)
                firstSeen = dumpModel(model);
        });
    const QMetaObject::Connection watchAfter =
        connect(refresher, &treemodel::TreeRefresher::applied, [&] { ++applied; });
    const QJsonObject moved = refreshes.at(4).after;
    const QJsonObject last = refreshes.at(8).after;
    refresher->refresh(moved);
    refresher->refresh(last);
    // No event loop has run since the two calls, so the rows must still be the old ones: refresh()
    // only starts the work.
    QCOMPARE(dumpModel(model), before);
    QTRY_VERIFY(!refresher->underWay());
    QCOMPARE(dumpModel(model), [&] {
        QStandardItemModel fresh;
        treemodel::buildTreeModel(last, &fresh);
        return dumpModel(fresh);
    }());
    // The first refresh is either overtaken before it is applied, which gives one signal, or
    // applied before the second, which gives two. Both are allowed, as it depends on the timing of
    // the threads.
    QVERIFY(shown >= 1 && shown <= 2);
    QCOMPARE(applied, shown);
    QCOMPARE(firstSeen, before);

    // A synchronous refill supersedes a refresh under way.
    shown = 0;
    refresher->refresh(moved);
    treemodel::buildTreeModel(site, &model);
    // Gives a result still on its way the time to arrive, as its absence can only be shown by
    // waiting.
    QTest::qWait(200);
    QCOMPARE(shown, 0);
    QVERIFY(!refresher->underWay());
    QCOMPARE(dumpModel(model), before);
    // The handlers refer to local variables that are destroyed before the model is, so they are
    // cut off while those variables still exist.
    disconnect(watchBefore);
    disconnect(watchAfter);

    // Made on the heap so that it can be deleted while its refresh is under way. The refresher
    // must not be touched after that, and the handler must not be called.
    auto *doomed = new QStandardItemModel;
    int calls = 0;
    treemodel::TreeRefresher *doomedRefresher = treemodel::TreeRefresher::of(doomed);
    connect(doomedRefresher, &treemodel::TreeRefresher::aboutToApply, [&] { ++calls; });
    doomedRefresher->refresh(site);
    delete doomed;
    QTest::qWait(200);
    QCOMPARE(calls, 0);
}

// Groups nested as deep as the server likes are built, refilled and torn down without recursion.
// `site` with every check's output changed.
QJsonObject withNewOutputs(QJsonObject site)
{
    QJsonArray checks = site["plugins"].toArray();
    for (qsizetype i = 0; i < checks.size(); ++i) {
        QJsonObject check = checks[i].toObject();
        // The number of the check is part of the text, so the outputs differ from each other and
        // from the "load h.c" texts of largeDocument().
        check["output_text"] = QStringLiteral("round 2, %1").arg(i);
        checks[i] = check;
    }
    site["plugins"] = checks;
    return site;
}

using MidRefresh = std::function<void(QStandardItemModel &, const QJsonObject &site)>;

// How a refresh ends after something happened between its slices. Shown: it is applied in full.
// Superseded: a synchronous refill took over. Abandoned: a change from outside stopped it and the
// rows are no longer known. Held: it waits before its last step until the refresher is released.
enum class Ending { Shown, Superseded, Abandoned, Held };
Q_DECLARE_METATYPE(Ending)

void TestTreeModel::textsChangeInSlices_data()
{
    QTest::addColumn<MidRefresh>("meanwhile");
    QTest::addColumn<Ending>("ending");
    QTest::newRow("nothing") << MidRefresh() << Ending::Shown;
    QTest::newRow("a synchronous refill") << MidRefresh([](QStandardItemModel &m, const QJsonObject &site) {
        treemodel::buildTreeModel(site, &m);
    }) << Ending::Superseded;
    // Sets a text in the first top-level row, directly on the item, in one of the columns that the
    // slices change too.
    QTest::newRow("a change made by others")
        << MidRefresh([](QStandardItemModel &m, const QJsonObject &) { m.item(0, 2)->setText("x"); })
        << Ending::Abandoned;
    QTest::newRow("the refresher held meanwhile")
        << MidRefresh(
               [](QStandardItemModel &m, const QJsonObject &) { treemodel::TreeRefresher::of(&m)->hold(); })
        << Ending::Held;
}

// A refresh that gives most rows new texts outside column 0 changes them in slices with the event loop
// running in between, before the rest of it; whatever happens meanwhile, the rows are either known and as
// a fresh build gives them, or not known and made anew by the next refill. A held refresher changes the
// texts all the same and applies the rest once released.
void TestTreeModel::textsChangeInSlices()
{
    QFETCH(MidRefresh, meanwhile);
    QFETCH(Ending, ending);
    // More rows than one slice changes; made once for all rows of the table.
    static const QJsonObject site = largeDocument(1000, 10);
    static const QJsonObject next = withNewOutputs(site);
    static const auto freshDump = [](const QJsonObject &document) {
        QStandardItemModel fresh;
        treemodel::buildTreeModel(document, &fresh);
        return dumpModel(fresh);
    };
    static const QStringList siteRows = freshDump(site);
    static const QStringList nextRows = freshDump(next);
    QStandardItemModel model;
    treemodel::buildTreeModel(site, &model);

    int turns = 0;
    QTimer loopTurns;
    connect(&loopTurns, &QTimer::timeout, [&] { ++turns; });
    // A timer of 0 ms fires once per turn of the event loop, so the count tells whether two events
    // happened in the same turn or the loop ran in between.
    loopTurns.start(0);
    int turnAtFirstChange = -1;
    int turnAtShow = -1;
    // Starts as true so that the check further down also fails if the queued function below does
    // not run.
    bool shownBeforeSecondSlice = true;
    const QMetaObject::Connection watch = connect(&model, &QAbstractItemModel::dataChanged, [&] {
        // Acts on the first change only; the slices and the interference itself send many more of
        // these signals.
        if (turnAtFirstChange >= 0)
            return;
        turnAtFirstChange = turns;
        // Queued during the first slice, so it runs before the next one.
        QTimer::singleShot(0, &model, [&] {
            // Notes whether aboutToApply has already been sent. It must not have been, since the
            // texts are changed in slices before the rest is applied.
            shownBeforeSecondSlice = turnAtShow >= 0;
            QVERIFY(treemodel::refreshUnderWay(&model));
            if (meanwhile)
                meanwhile(model, site);
        });
    });
    treemodel::TreeRefresher *refresher = treemodel::TreeRefresher::of(&model);
    const QMetaObject::Connection watchShow =
        connect(refresher, &treemodel::TreeRefresher::aboutToApply, [&] { turnAtShow = turns; });
    refresher->refresh(next);
    // The hold is set between the slices. The wait then shows that the last step does not come by
    // itself, although the texts have begun to change, and release() lets it go on.
    if (ending == Ending::Held) {
        QTRY_VERIFY(turnAtFirstChange >= 0);
        QTest::qWait(200);
        QCOMPARE(turnAtShow, -1);
        QVERIFY(refresher->underWay());
        refresher->release();
    }
    // Waiting for the first change as well keeps the test from going on at a moment when nothing
    // has started yet.
    QTRY_VERIFY(turnAtFirstChange >= 0 && !treemodel::refreshUnderWay(&model));
    disconnect(watch);
    disconnect(watchShow);
    QVERIFY(!shownBeforeSecondSlice);
    QTest::qWait(50);

    const bool shown = ending == Ending::Shown || ending == Ending::Held;
    // The turn of the show stays at -1 when aboutToApply is not sent, so the comparison is false
    // for Superseded and Abandoned. For the other two the show must come in a later turn than the
    // first change, not in the same one.
    QCOMPARE(turnAtShow > turnAtFirstChange, shown);
    const bool known = ending != Ending::Abandoned;
    QCOMPARE(treemodel::shownDepth(&model) >= 0, known);
    // After an outside change the next refill has to make everything anew, and must remove the
    // text "x" that was set from outside.
    if (!known)
        treemodel::buildTreeModel(next, &model);
    // The synchronous refill was given the old document, so its rows are the ones that stay; in
    // the other cases the new outputs are shown.
    QCOMPARE(dumpModel(model), ending == Ending::Superseded ? siteRows : nextRows);
}

void TestTreeModel::deepGroupChain()
{
    const int depth = 100000;
    const QJsonObject chain = parse(groupChain(depth));
    QElapsedTimer clock;
    clock.start();
    // Held by pointer so that tearing the model down happens before the clock is read, not at the
    // end of the function.
    auto model = std::make_unique<QStandardItemModel>();
    treemodel::buildTreeModel(chain, model.get());
    QStandardItem *item = model->invisibleRootItem();
    int levels = 0;
    // Goes down one row at a time in a loop. Level 1 must be "g:100000", level 2 "g:99999" and
    // level 100000 "g:1". It stops at the host, whose key has another prefix.
    while (item->rowCount() == 1 && item->child(0, 0)->data(KeyRole).toString().startsWith("g:")) {
        item = item->child(0, 0);
        ++levels;
        if (item->data(KeyRole).toString() != QStringLiteral("g:%1").arg(depth - levels + 1))
            QFAIL(
                qPrintable(QStringLiteral("level %1 is %2").arg(levels).arg(item->data(KeyRole).toString())));
    }
    QCOMPARE(levels, depth);
    QCOMPARE(item->child(0, 0)->data(KeyRole).toString(), QStringLiteral("h:1"));
    // The groups, the host, and room for the host's checks.
    QCOMPARE(treemodel::shownDepth(model.get()), depth + 2);

    // The same chain again changes nothing; one level more moves the whole chain under a new top row.
    treemodel::buildTreeModel(chain, model.get());
    // Group 100000 was at the top before and now names 100001 as its parent, so the old top row
    // and everything under it belongs one level deeper.
    treemodel::buildTreeModel(parse(groupChain(depth + 1)), model.get());
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->item(0)->data(KeyRole).toString(), QStringLiteral("g:%1").arg(depth + 1));
    treemodel::releaseRows(model.get());
    QCOMPARE(model->rowCount(), 0);
    // releaseRows() empties the model at once and leaves the freeing to go on by itself; waiting
    // for it here counts that work in the time limit too.
    treemodel::waitForReleasedRows();
    model.reset();
    // A generous limit of 30 seconds, meant to catch work that grows with the square of the depth.
    // On failure the message gives the milliseconds used.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

TEVRA_TEST_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
