#include "treestate.h"

#include "treemodel.h"

#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

namespace treestate {
namespace {

using treemodel::KeyKind;

enum class Walk { Into, Over, Stop };

// Depth-first, pre-order walk over the column-0 children below `root`, in row
// order. `visit(item, key)` says whether to go into the item's rows, past
// them, or to stop. Iterative, since group nesting comes from the server and
// has no depth limit.
template <typename Visit> void walkRows(QStandardItem *root, Visit visit)
{
    std::vector<QStandardItem *> pending;
    pending.reserve(1024);
    const auto pushChildren = [&pending](QStandardItem *parent) {
        for (int row = parent->rowCount() - 1; row >= 0; --row) {
            if (QStandardItem *child = parent->child(row, 0))
                pending.push_back(child);
        }
    };
    pushChildren(root);
    while (!pending.empty()) {
        QStandardItem *item = pending.back();
        pending.pop_back();
        const Walk next = visit(item, treemodel::itemKey(item));
        if (next == Walk::Stop)
            return;
        if (next == Walk::Into)
            pushChildren(item);
    }
}

// The first row of `host` with the key of a port, among the ports at the end of its rows.
QStandardItem *portRow(const QStandardItem *host, const QString &key)
{
    int first = host->rowCount();
    while (first > 0) {
        const QStandardItem *row = host->child(first - 1, 0);
        if (!row || treemodel::keyKind(treemodel::itemKey(row)) != KeyKind::Port)
            break;
        --first;
    }
    for (int row = first; row < host->rowCount(); ++row) {
        QStandardItem *item = host->child(row, 0);
        if (treemodel::itemKey(item) == key)
            return item;
    }
    return nullptr;
}

bool isLeafKey(const QString &key)
{
    const KeyKind kind = treemodel::keyKind(key);
    return kind == KeyKind::Check || kind == KeyKind::Port;
}

} // namespace

// One depth-first, pre-order walk for both, since each visit of a row costs
// more than anything done with it. The rows under a host are its checks, then
// its ports, and none of them has rows of its own: most rows of a large tree,
// so the walk passes over them where it can. A check's key names its host, so
// only that host is searched for it; a port may hang under any host, but only
// among its last rows. Rows below hosts are looked at for remembered keys only
// when a check or port is among them.
RowsFound findRows(QStandardItem *root, const QSet<QString> &expandedKeys, const QString &currentKey)
{
    RowsFound found;
    const bool leafRemembered = std::any_of(expandedKeys.cbegin(), expandedKeys.cend(), isLeafKey);
    const KeyKind currentKind = treemodel::keyKind(currentKey);
    const QString checkHost = treemodel::hostKeyOfCheck(currentKey);
    const bool port = currentKind == KeyKind::Port;
    const bool known = currentKind != KeyKind::Other;
    bool searching = !currentKey.isEmpty();
    walkRows(root, [&](QStandardItem *item, const QString &key) {
        if (!expandedKeys.isEmpty() && expandedKeys.contains(key))
            found.expanded.push_back(item);
        if (searching && key == currentKey) {
            found.current = item;
            searching = false;
            if (expandedKeys.isEmpty())
                return Walk::Stop;
        }
        if (treemodel::keyKind(key) != KeyKind::Host || leafRemembered ||
            (searching && (!known || key == checkHost)))
            return Walk::Into;
        if (searching && port) {
            found.current = portRow(item, currentKey);
            searching = !found.current;
            if (!searching && expandedKeys.isEmpty())
                return Walk::Stop;
        }
        return Walk::Over;
    });
    return found;
}

} // namespace treestate

void treestate::expandAllRows(QTreeView *tree, QStandardItemModel *model)
{
    // Expanding level by level costs half as much again as the view's own expand-all, so that is kept
    // for the trees it can lay out.
    const int depth = treemodel::shownDepth(model);
    if (depth >= 0 && depth <= ExpandAllDepth) {
        tree->expandAll();
        return;
    }
    const QAbstractItemModel *rows = tree->model();
    for (int row = 0; row < rows->rowCount(); ++row)
        tree->expandRecursively(rows->index(row, 0), ExpandAllDepth - 1);
}
