#pragma once

#include <QList>
#include <QString>

class QStandardItem;

// What every row of the tree carries, for the model that makes the rows and for whoever reads them.
namespace treemodel {

// Data carried by column 0 of every tree row.
enum ItemRole {
    KeyRole = Qt::UserRole,        // item key, e.g. "h:12"
    TargetRole = Qt::UserRole + 1, // target record (TargetRecord)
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

} // namespace treemodel
