#include "treefilter.h"

#include "treemodel.h"

#include <QDeadlineTimer>
#include <QStandardItemModel>

#include <vector>

namespace {

// A walk that works until a deadline reads the clock after this many rows.
constexpr int kRowsPerClockLook = 256;

} // namespace

TreeFilterProxy::TreeFilterProxy(QStandardItemModel *items, QObject *parent)
    : QSortFilterProxyModel(parent), items(items)
{
    // Connected before the proxy's own handlers, which ask about the changed rows at once.
    connect(items, &QAbstractItemModel::modelAboutToBeReset, this, &TreeFilterProxy::forgetAll);
    connect(items, &QAbstractItemModel::layoutAboutToBeChanged, this, &TreeFilterProxy::forgetAll);
    connect(items, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &parent) { forgetBelow(parent); });
    // Rows that go or move may take the last parent asked about with them, and a new row may be made
    // where it was.
    const auto forgetLastParent = [this] { lastParent = nullptr; };
    connect(items, &QAbstractItemModel::rowsAboutToBeMoved, this, forgetLastParent);
    connect(items, &QAbstractItemModel::columnsAboutToBeRemoved, this, forgetLastParent);
    connect(items, &QAbstractItemModel::columnsAboutToBeMoved, this, forgetLastParent);
    connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parent, int first, int last) {
                lastParent = nullptr;
                forgetBelow(parent);
                if (!parent.isValid()) {
                    for (int row = first; row <= last; ++row) {
                        shownBelow.remove(this->items->item(row, 0));
                        staleTops.remove(this->items->item(row, 0));
                        forgetPrepared(this->items->item(row, 0));
                    }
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

void TreeFilterProxy::setFilter(const QString &text, bool problemsOnly)
{
    const bool same = text == filterText && problemsOnly == this->problemsOnly;
    const bool known = preparing(text, problemsOnly);
    for (const QStandardItem *top : std::as_const(staleTops))
        shownBelow.remove(top);
    staleTops.clear();
    frozen = false;
    if (!same)
        shownBelow.clear();
    if (known) {
        for (auto it = prepared.shownBelow.begin(); it != prepared.shownBelow.end(); ++it)
            shownBelow.insert(it.key(), std::move(it.value()));
    }
    prepared = Preparing();
    filterText = text;
    this->problemsOnly = problemsOnly;
    // Every answer is fresh: a refilter still asked for would only ask them all again.
    refilterPending = false;
    setFilterFixedString(text);
    invalidateFilter();
}

bool TreeFilterProxy::preparing(const QString &text, bool problemsOnly) const
{
    return prepared.text == text && prepared.problemsOnly == problemsOnly;
}

bool TreeFilterProxy::prepareFilter(const QString &text, bool problemsOnly, const QDeadlineTimer &deadline,
                                    int &topsLeft)
{
    if (!preparing(text, problemsOnly)) {
        prepared = Preparing();
        prepared.text = text;
        prepared.problemsOnly = problemsOnly;
    }
    // Without a text or the problems switch every row shows: there is nothing to answer.
    if (text.isEmpty() && !problemsOnly)
        return true;
    while (prepared.nextTop < items->rowCount()) {
        if (topsLeft <= 0 || !prepareTop(deadline))
            return false;
        --topsLeft;
    }
    return true;
}

// Answers the next top-level row, or goes on with its walk; says whether it is answered.
bool TreeFilterProxy::prepareTop(const QDeadlineTimer &deadline)
{
    const QStandardItem *top = items->item(prepared.nextTop, 0);
    const bool shownKnown =
        prepared.text == filterText && prepared.problemsOnly == problemsOnly && shownBelow.contains(top);
    if (!top || shownKnown || prepared.shownBelow.contains(top)) {
        ++prepared.nextTop;
        return true;
    }
    if (prepared.stack.empty())
        prepared.stack.push_back(frameOf(top, false, prepared.text, prepared.problemsOnly));
    if (!walkRows(prepared.stack, prepared.shown, prepared.text, prepared.problemsOnly, &deadline))
        return false;
    prepared.shownBelow.insert(top, std::exchange(prepared.shown, ShownRows()));
    ++prepared.nextTop;
    return true;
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
    const QStandardItem *top = topOf(parentItem, item);
    auto found = shownBelow.find(top);
    if (found == shownBelow.end()) {
        if (frozen)
            return false;
        found = shownBelow.insert(top, rowsToShow(top));
    }
    return found->contains(item);
}

// The view asks about rows parent by parent: the top-level row of the last parent is kept, sparing a
// walk up from every row.
const QStandardItem *TreeFilterProxy::topOf(const QStandardItem *parentItem, const QStandardItem *item) const
{
    if (parentItem == items->invisibleRootItem())
        return item;
    if (parentItem != lastParent) {
        const QStandardItem *top = parentItem;
        while (top->parent())
            top = top->parent();
        lastParent = parentItem;
        lastTop = top;
    }
    return lastTop;
}

void TreeFilterProxy::forgetAll()
{
    lastParent = nullptr;
    shownBelow.clear();
    staleTops.clear();
    Preparing emptied;
    emptied.text = prepared.text;
    emptied.problemsOnly = prepared.problemsOnly;
    prepared = std::move(emptied);
}

// The rows of a walk under way may be gone, and top-level rows may have moved: the walk starts again
// from the first top-level row whose answers are not known.
void TreeFilterProxy::forgetPrepared(const QStandardItem *top)
{
    prepared.shownBelow.remove(top);
    prepared.stack.clear();
    prepared.shown.clear();
    prepared.nextTop = 0;
}

// Forgets the answers for the top-level row that holds `parent` (or, for the
// top level, the row `row`). A change of a row can change the answers for the
// rows above it and, through its text, for the rows below it; the proxy asks
// again about neither.
void TreeFilterProxy::forgetBelow(const QModelIndex &parent, int row)
{
    QModelIndex top = parent.isValid() ? parent : items->index(row, 0);
    while (top.parent().isValid())
        top = top.parent();
    forgetPrepared(top.isValid() ? items->itemFromIndex(top) : nullptr);
    if (!isFiltering() || !top.isValid())
        return;
    if (frozen) {
        staleTops.insert(items->itemFromIndex(top));
        return;
    }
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

TreeFilterProxy::Frame TreeFilterProxy::frameOf(const QStandardItem *item, bool belowFound,
                                                const QString &text, bool problems) const
{
    const bool found = belowFound || item->text().contains(text, Qt::CaseInsensitive);
    const bool passes = !problems || item->data(treemodel::StatusRole).toString() != QLatin1String("ok");
    return Frame{item, 0, found, found && passes};
}

// The rows of `top`'s subtree, itself included, that are found and pass the
// problems switch, or have such a row below them.
QSet<const QStandardItem *> TreeFilterProxy::rowsToShow(const QStandardItem *top) const
{
    std::vector<Frame> stack{frameOf(top, false, filterText, problemsOnly)};
    ShownRows shown;
    walkRows(stack, shown, filterText, problemsOnly, nullptr);
    return shown;
}

// Goes on with the iterative, post-order walk in `stack`, adding the rows to show to `shown`; with a
// deadline, stops once it has passed. Says whether the walk is done.
bool TreeFilterProxy::walkRows(std::vector<Frame> &stack, ShownRows &shown, const QString &text,
                               bool problems, const QDeadlineTimer *deadline) const
{
    int sinceClockLook = 0;
    while (!stack.empty()) {
        if (deadline && ++sinceClockLook == kRowsPerClockLook) {
            sinceClockLook = 0;
            if (deadline->hasExpired())
                return false;
        }
        Frame &frame = stack.back();
        if (frame.next < frame.item->rowCount()) {
            if (const QStandardItem *child = frame.item->child(frame.next++, 0))
                stack.push_back(frameOf(child, frame.found, text, problems));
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
    return true;
}
