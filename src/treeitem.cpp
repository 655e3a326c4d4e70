/*
 * Classifies row keys by prefix and ranks status words, without keeping any state;
 * hostKeyOfCheck() lets keyKind() turn other keys away before it cuts one apart.
 */
#include "treeitem.h"

#include "statuswords.h"

#include <QStandardItem>

namespace treemodel {

QString aggregateStatus(const QList<QString> &statuses)
{
    QString result = QStringLiteral("none");
    int best = statuswords::statusPriority(result);
    for (const QString &status : statuses) {
        const int priority = statuswords::statusPriority(status);
        // Strictly greater, so among words of equal priority the first in the list wins.
        if (priority > best) {
            best = priority;
            result = status;
        }
    }
    return result;
}

KeyKind keyKind(const QString &key)
{
    // Hosts first: the walks over a large tree ask most about them.
    if (key.startsWith(QLatin1String("h:")))
        return KeyKind::Host;
    if (key.startsWith(QLatin1String("p:")))
        return KeyKind::Check;
    if (key.startsWith(QLatin1String("sp:")))
        return KeyKind::Port;
    if (key.startsWith(QLatin1String("g:")))
        return KeyKind::Group;
    return KeyKind::Other;
}

QString hostKeyOfCheck(const QString &key)
{
    if (keyKind(key) != KeyKind::Check)
        return QString();
    // Section 1 ends at the second colon or, without one, at the key's end: "p:12" also gives
    // "h:12".
    return QLatin1String("h:") + key.section(QLatin1Char(':'), 1, 1);
}

QString itemKey(const QStandardItem *item)
{
    // The item must not be null; one without a key gives an empty string.
    return item->data(KeyRole).toString();
}

} // namespace treemodel
