#include "treerows.h"

#include "background.h"
#include "icons.h"
#include "treeitem.h"

#include <QCoreApplication>
#include <QSet>
#include <QStandardItem>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace {

using namespace treerows;
using treereader::Children;
using treereader::Node;
using treereader::RowTarget;
using Kind = TargetRecord::Kind;

constexpr int kDotSize = 12;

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

// The item key of a row's target: "g:<group>", "h:<host>", "p:<host>:<check>", "sp:<port>".
QString keyOf(const RowTarget &target)
{
    switch (target.kind) {
    case Kind::Group:
        return QLatin1StringView("g:") + Decimal(target.id).view();
    case Kind::Host:
        return QLatin1StringView("h:") + Decimal(target.id).view();
    case Kind::Check:
        return QLatin1StringView("p:") + Decimal(target.hostId).view() + QLatin1Char(':') +
               Decimal(target.id).view();
    case Kind::Port:
        return QLatin1StringView("sp:") + Decimal(target.id).view();
    case Kind::None:
        break;
    }
    return {};
}

// Which row among its siblings this is: equal for rows with equal item keys under one parent.
qint64 identity(const RowTarget &target)
{
    return (qint64(target.kind) << 32) | quint32(target.id);
}

// The column-0 item of a row. It makes its item key and target record from the row's target and its own
// text when asked, instead of keeping them as variants among the item's data, which would cost every row
// a list entry each and a text of its own for the key. A key or record set from outside is kept as given,
// and the other one as it was.
class NameItem : public QStandardItem
{
public:
    NameItem() = default;

    QStandardItem *clone() const override { return new NameItem(*this); }

    QVariant data(int role = Qt::UserRole + 1) const override
    {
        if (record.kind != Kind::None) {
            if (role == treemodel::KeyRole)
                return keyOf(record);
            if (role == treemodel::TargetRole)
                return QVariant::fromValue(record.record(text()));
        }
        return QStandardItem::data(role);
    }

    void setData(const QVariant &value, int role = Qt::UserRole + 1) override
    {
        if ((role == treemodel::KeyRole || role == treemodel::TargetRole) && record.kind != Kind::None) {
            const QVariant key = data(treemodel::KeyRole);
            const QVariant target = data(treemodel::TargetRole);
            record = RowTarget();
            QStandardItem::setData(key, treemodel::KeyRole);
            QStandardItem::setData(target, treemodel::TargetRole);
        }
        QStandardItem::setData(value, role);
    }

    void setRecord(const RowTarget &made)
    {
        record = made;
        emitDataChanged();
    }

private:
    NameItem(const NameItem &other) = default;

    RowTarget record;
};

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
                                   const QString &lastOk, const QString &flags, const RowTarget &target)
    {
        const Look &look = lookFor(status);
        QStandardItem *nameItem = look.name->clone();
        nameItem->setText(name);
        static_cast<NameItem *>(nameItem)->setRecord(target);
        return {nameItem, look.status->clone(), textItem(output), repeatedTextItem(lastOk),
                repeatedTextItem(flags)};
    }

    Row makeRow(const RowContent &content)
    {
        return makeRow(content.name, content.status, content.output, content.lastOk, content.flags,
                       content.target);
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
}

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
            const Children top = fresh->children(0);
            arrivingRoots.assign(top.begin(), top.end());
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
            const Children children = tree.children(at);
            pending.insert(pending.end(), children.begin(), children.end());
        }
        return size;
    }

    void compare(std::vector<int> &arrivingRoots)
    {
        std::vector<std::pair<int, int>> pending{{0, 0}};
        while (!pending.empty()) {
            const auto [before, now] = pending.back();
            pending.pop_back();
            compareChildren(before, now, pending, arrivingRoots);
        }
    }

    // Which old row each new row is, -1 for none: by key, the n-th row of a key among siblings being the
    // n-th one before. Most refreshes keep every row in place, which the first test finds cheaply.
    std::vector<int> matchSiblings(const Children &oldRows, const Children &newRows, bool &inPlace) const
    {
        const RowTree &old = *patch.base;
        std::vector<int> match(newRows.size(), -1);
        inPlace = oldRows.size() == newRows.size();
        for (size_t i = 0; inPlace && i < newRows.size(); ++i)
            inPlace = identity(old.nodes[size_t(oldRows[i])].row.target) ==
                      identity(fresh->nodes[size_t(newRows[i])].row.target);
        if (inPlace) {
            for (size_t i = 0; i < newRows.size(); ++i)
                match[i] = int(i);
            return match;
        }
        std::unordered_map<qint64, std::pair<std::vector<int>, size_t>> byKey;
        for (size_t i = 0; i < oldRows.size(); ++i)
            byKey[identity(old.nodes[size_t(oldRows[i])].row.target)].first.push_back(int(i));
        for (size_t i = 0; i < newRows.size(); ++i) {
            const auto found = byKey.find(identity(fresh->nodes[size_t(newRows[i])].row.target));
            if (found != byKey.end() && found->second.second < found->second.first.size())
                match[i] = found->second.first[found->second.second++];
        }
        return match;
    }

    // The old rows that keep their places among the matched ones.
    static std::vector<bool> rowsThatStay(const std::vector<int> &match, size_t oldCount)
    {
        std::vector<bool> stays(oldCount, false);
        std::vector<int> kept;
        for (const int m : match)
            if (m >= 0)
                kept.push_back(m);
        const std::vector<bool> inOrder = longestIncreasing(kept);
        for (size_t i = 0; i < kept.size(); ++i)
            stays[size_t(kept[i])] = inOrder[i];
        return stays;
    }

    // The change below one pair of matched rows (0, 0: the top level); matched rows with rows below them
    // go to `pending`.
    void compareChildren(int before, int now, std::vector<std::pair<int, int>> &pending,
                         std::vector<int> &arrivingRoots)
    {
        const RowTree &old = *patch.base;
        const Children oldRows = old.children(before);
        const Children newRows = fresh->children(now);
        bool inPlace = false;
        const std::vector<int> match = matchSiblings(oldRows, newRows, inPlace);
        const std::vector<bool> stays = inPlace ? std::vector<bool>() : rowsThatStay(match, oldRows.size());

        ParentChange change;
        change.parent = before == 0 ? nullptr : old.nodes[size_t(before)].item;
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
            if (was.childCount != 0 || node.childCount != 0)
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
                const Children children = fresh->children(at);
                pending.insert(pending.end(), children.rbegin(), children.rend());
            } else {
                units.push_back(at);
            }
        }

        std::vector<std::unique_ptr<RowFactory>> factories(size_t(background::workersFor(
            treereader::unitsFor(qsizetype(units.size()), treereader::kHostsPerUnit))));
        const auto factory = [&](int worker) -> RowFactory & {
            auto &slot = factories[size_t(worker)];
            if (!slot)
                slot = std::make_unique<RowFactory>(paints);
            return *slot;
        };
        background::spread(treereader::unitsFor(qsizetype(units.size()), treereader::kHostsPerUnit),
                           [&](int worker, int unit) {
                               RowFactory &rows = factory(worker);
                               const size_t end =
                                   std::min(units.size(), size_t(unit + 1) * treereader::kHostsPerUnit);
                               for (size_t u = size_t(unit) * treereader::kHostsPerUnit; u < end; ++u) {
                                   Node &node = fresh->nodes[size_t(units[u])];
                                   Row row = rows.makeRow(node.row);
                                   node.item = row.first();
                                   const Children leaves = fresh->children(units[u]);
                                   if (!leaves.empty()) {
                                       // Sized once: appending row by row would regrow the host's list of
                                       // children again and again.
                                       node.item->setColumnCount(kColumns);
                                       node.item->setRowCount(int(leaves.size()));
                                       for (int r = 0; r < int(leaves.size()); ++r) {
                                           Node &leaf = fresh->nodes[size_t(leaves[size_t(r)])];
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
            for (const int child : fresh->children(at))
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

} // namespace

namespace treerows {

const QStringList &headerLabels()
{
    static const QStringList labels{QStringLiteral("Namn"), QStringLiteral("Status"),
                                    QStringLiteral("Utdata"), QStringLiteral("Senast OK"),
                                    QStringLiteral("Flaggor")};
    return labels;
}

StatusPaints *StatusPaints::instance = nullptr;

const StatusPaints &StatusPaints::prepared()
{
    if (!instance) {
        instance = new StatusPaints;
        qAddPostRoutine(release);
    }
    return *instance;
}

const StatusPaint &StatusPaints::of(const QString &status) const
{
    const auto it = byColor.constFind(icons::statusColor(status).rgba());
    return it != byColor.cend() ? *it : fallback;
}

StatusPaints::StatusPaints()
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

void StatusPaints::release()
{
    // Refreshes still being worked out and rows still waiting to be freed hold references to the icons.
    RefreshesUnderWay::instance().waitForNone();
    rowdisposal::waitUntilIdle();
    delete instance;
    instance = nullptr;
}

RefreshesUnderWay &RefreshesUnderWay::instance()
{
    static RefreshesUnderWay refreshes;
    return refreshes;
}

void RefreshesUnderWay::begin()
{
    const std::lock_guard<std::mutex> lock(mutex);
    ++count;
}

void RefreshesUnderWay::end()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (--count == 0)
        none.notify_all();
}

void RefreshesUnderWay::waitForNone()
{
    std::unique_lock<std::mutex> lock(mutex);
    none.wait(lock, [this] { return count == 0; });
}

void ColumnSpan::add(int column)
{
    first = std::min(first, column);
    last = std::max(last, column);
}

void ColumnSpan::add(const ColumnSpan &other)
{
    first = std::min(first, other.first);
    last = std::max(last, other.last);
}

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

Patch::~Patch()
{
    if (!applied)
        rowdisposal::dispose(std::move(made));
}

treereader::TreeSource Patch::takeSource()
{
    if (!source.rows)
        return std::move(source);
    auto rows = std::make_shared<RowTree>(*result);
    for (Node &node : rows->nodes)
        node.item = nullptr;
    return {{}, std::move(rows)};
}

Patch makePatch(treereader::TreeSource source, std::shared_ptr<const RowTree> base,
                const StatusPaints &paints)
{
    RowTree rows = source.rows ? std::move(*source.rows) : treereader::read(source.document);
    Patch patch = PatchMaker(paints, std::move(base), std::move(rows)).make();
    patch.source = std::move(source);
    return patch;
}

} // namespace treerows
