#include "itemactions.h"

namespace itemactions {
namespace {

const QString KindPlugin = QStringLiteral("plugin");
const QString KindPort = QStringLiteral("port");
const QString KindHost = QStringLiteral("host");

// The states someone can acknowledge: an alarm, or a check that stopped reporting.
bool hasAlarm(const QString &status)
{
    return status == QLatin1String("warning") || status == QLatin1String("unknown") ||
           status == QLatin1String("critical") || status == QLatin1String("stale");
}

} // namespace

bool isItemKind(const QString &kind)
{
    return kind == KindPlugin || kind == KindPort;
}

QList<MenuEntry> menuEntries(const QString &kind, const QString &status, bool canAct)
{
    QList<MenuEntry> entries;
    if (isItemKind(kind)) {
        if (canAct) {
            if (hasAlarm(status))
                entries.append({Action::Acknowledge, QStringLiteral("Kvittera…")});
            entries.append({Action::Unacknowledge, QStringLiteral("Avkvittera")});
            entries.append({Action::Dnd, QStringLiteral("Stör ej…")});
            if (kind == KindPlugin)
                entries.append({Action::Recheck, QStringLiteral("Kör recheck")});
            entries.append({Action::Separator, QString()});
        }
        entries.append({Action::Chart, QStringLiteral("Graf…")});
    } else if (kind == KindHost && canAct) {
        entries.append({Action::RecheckHost, QStringLiteral("Kör recheck (alla checkar)")});
        entries.append({Action::Dnd, QStringLiteral("Stör ej hela enheten…")});
    }
    return entries;
}

} // namespace itemactions
