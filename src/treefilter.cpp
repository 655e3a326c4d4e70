#include "treefilter.h"

#include "treemodel.h"

#include <QStandardItemModel>

#include <vector>

TreeFilterProxy::TreeFilterProxy(QStandardItemModel *items, QObject *parent)
    : QSortFilterProxyModel(parent), items(items)
{
    // Connected before the proxy's own handlers, which ask about the changed rows at once.
    connect(items, &QAbstractItemModel::modelAboutToBeReset, this, &TreeFilterProxy::forgetAll);
    connect(items, &QAbstractItemModel::layoutAboutToBeChanged, this, &TreeFilterProxy::forgetAll);
    connect(items, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &parent) { forgetBelow(parent); });
    connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                forgetBelow(parent);
                if (!parent.isValid()) {
                    for (int row = first; row <= last; ++row)
                        shownBelow.remove(this->items->item(row, 0));
                }
            });
    // Only column 0 holds what the filter reads: a refresh that changes times alone leaves the answers.
    connect(items, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                if (topLeft.column() != 0)
                    return;
                if (topLeft.parent().isValid())
                    forgetBelow(topLeft.parent());
                else
                    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                        forgetBelow(QModelIndex(), row);
            });
    setSourceModel(items);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(0);
}

void TreeFilterProxy::setFilterText(const QString &text)
{
    filterText = text;
    forgetAll();
    setFilterFixedString(text);
}

void TreeFilterProxy::setProblemsOnly(bool on)
{
    if (on == problemsOnly)
        return;
    problemsOnly = on;
    forgetAll();
    invalidateFilter();
}

bool TreeFilterProxy::hasChildren(const QModelIndex &parent) const
{
    // Without a filter every row passes, so a row has rows in the view
    // exactly when it has rows in the model; the base class would map all
    // rows below every row the view draws just to answer that.
    if (isFiltering())
        return QSortFilterProxyModel::hasChildren(parent);
    const QModelIndex source = mapToSource(parent);
    if (parent.isValid() && !source.isValid())
        return false;
    return items->hasChildren(source);
}

bool TreeFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!isFiltering())
        return true;
    const QStandardItem *parentItem =
        sourceParent.isValid() ? items->itemFromIndex(sourceParent) : items->invisibleRootItem();
    const QStandardItem *item = parentItem ? parentItem->child(sourceRow, 0) : nullptr;
    if (!item)
        return false;
    const QStandardItem *top = item;
    while (top->parent())
        top = top->parent();
    auto found = shownBelow.find(top);
    if (found == shownBelow.end())
        found = shownBelow.insert(top, rowsToShow(top));
    return found->contains(item);
}

void TreeFilterProxy::forgetAll()
{
    shownBelow.clear();
}

// Forgets the answers for the top-level row that holds `parent` (or, for the
// top level, the row `row`). A change of a row can change the answers for the
// rows above it and, through its text, for the rows below it; the proxy asks
// again about neither.
void TreeFilterProxy::forgetBelow(const QModelIndex &parent, int row)
{
    if (!isFiltering())
        return;
    QModelIndex top = parent.isValid() ? parent : items->index(row, 0);
    while (top.parent().isValid())
        top = top.parent();
    if (!top.isValid())
        return;
    shownBelow.remove(items->itemFromIndex(top));
    if (!refilterPending) {
        refilterPending = true;
        QMetaObject::invokeMethod(
            this, [this] { refilterNow(); }, Qt::QueuedConnection);
    }
}

void TreeFilterProxy::refilterNow()
{
    if (!refilterPending)
        return;
    refilterPending = false;
    invalidateFilter();
}

bool TreeFilterProxy::containsText(const QStandardItem *item) const
{
    return item->text().contains(filterText, Qt::CaseInsensitive);
}

bool TreeFilterProxy::passesProblems(const QStandardItem *item) const
{
    return !problemsOnly || item->data(treemodel::StatusRole).toString() != QLatin1String("ok");
}

// The rows of `top`'s subtree, itself included, that are found and pass the
// problems switch, or have such a row below them. Iterative, post-order.
QSet<const QStandardItem *> TreeFilterProxy::rowsToShow(const QStandardItem *top) const
{
    struct Frame
    {
        const QStandardItem *item;
        int next;
        bool found;
        bool shown;
    };
    const auto frameOf = [this](const QStandardItem *item, bool belowFound) {
        const bool found = belowFound || containsText(item);
        return Frame{item, 0, found, found && passesProblems(item)};
    };
    QSet<const QStandardItem *> shown;
    std::vector<Frame> stack{frameOf(top, false)};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.item->rowCount()) {
            if (const QStandardItem *child = frame.item->child(frame.next++, 0))
                stack.push_back(frameOf(child, frame.found));
            continue;
        }
        const Frame done = frame;
        stack.pop_back();
        if (done.shown) {
            shown.insert(done.item);
            if (!stack.empty())
                stack.back().shown = true;
        }
    }
    return shown;
}
