#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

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

// Refills `model` in place from the server's tree document.
void buildTreeModel(const QJsonObject &tree, QStandardItemModel *model);

// The rows buildTreeModel replaces are freed on a background thread; this waits until they are.
void waitForReleasedRows();

} // namespace treemodel
