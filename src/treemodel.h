#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QStandardItem;
class QStandardItemModel;

namespace treemodel {

// Data carried by column 0 of every tree row.
enum ItemRole {
    KeyRole = Qt::UserRole,        // item key, e.g. "h:12"
    TargetRole = Qt::UserRole + 1, // target record (QVariantMap)
    StatusRole = Qt::UserRole + 2, // status word after defaults
};

// What an item key names: "g:<group>", "h:<host>", "p:<host>:<check>", "sp:<port>".
enum class KeyKind { Other, Group, Host, Check, Port };
KeyKind keyKind(const QString &key);
// The key of the host that a check's key names ("p:12:3" gives "h:12"); empty for other keys.
QString hostKeyOfCheck(const QString &key);
// The item key of a column-0 row.
QString itemKey(const QStandardItem *item);

// The most severe status word of the list; "none" when no word outranks it.
QString aggregateStatus(const QList<QString> &statuses);

// Refills `model` in place from the server's tree document: afterwards it holds exactly the rows of the
// document, whatever it held before. Rows that stay are changed in place, so views keep their state.
void buildTreeModel(const QJsonObject &tree, QStandardItemModel *model);

// The same refill with the comparison done off the GUI thread: once the changes are worked out, the texts
// outside column 0 that changed are changed in slices, the event loop running in between; then it calls
// show(refill) on the model's thread, and `show` runs `refill` to make the other changes (which takes time
// in proportion to what changed). When `show` does not run `refill`, the next refill makes every row anew.
// A newer document waits for the refresh under way; a buildTreeModel call completes or supersedes it; a
// refresh for a destroyed model is dropped.
void updateTreeModel(const QJsonObject &tree, QStandardItemModel *model,
                     std::function<void(const std::function<void()> &refill)> show);

// Empties the model, freeing its rows off the GUI thread and without recursion however deep they nest.
// Call before a model with a large or deep tree is destroyed: the toolkit deletes rows recursively.
void releaseRows(QStandardItemModel *model);

// How many levels of rows the model holds at most, as the last refill left it (the top level is 1); -1
// when the model was changed otherwise since.
int shownDepth(QStandardItemModel *model);

// Whether a document handed to updateTreeModel has not been shown yet.
bool refreshUnderWay(QStandardItemModel *model);

// The distinct non-empty texts of the flags column, as the last refill left them (read from the rows when
// the model was changed otherwise since).
QStringList flagTexts(QStandardItemModel *model);

// The rows buildTreeModel replaces are freed on a background thread; this waits until they are.
void waitForReleasedRows();

} // namespace treemodel
