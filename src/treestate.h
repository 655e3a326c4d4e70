#pragma once

#include <QSet>
#include <QString>

#include <vector>

class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace treestate {

// What one walk finds after a rebuild: the rows to expand again, in walk
// order, and the first row with the current row's key.
struct RowsFound
{
    std::vector<QStandardItem *> expanded;
    QStandardItem *current = nullptr;
};

// The rows below `root` whose item keys are in `expandedKeys`, and the first
// row whose key is `currentKey` (none for an empty key), from one walk.
RowsFound findRows(QStandardItem *root, const QSet<QString> &expandedKeys, const QString &currentKey);

// How deep the window expands rows by itself; rows below this depth (the top level being 1) stay
// collapsed: the view lays out expanded rows recursively, one stack frame per level, and the server
// decides how deep groups nest.
inline constexpr int ExpandAllDepth = 1000;

// Expands every row the view shows of `model`, down to that bound, in one go.
void expandAllRows(QTreeView *tree, QStandardItemModel *model);

} // namespace treestate
