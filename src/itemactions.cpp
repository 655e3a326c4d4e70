#include "itemactions.h"

#include <initializer_list>

namespace itemactions {
namespace {

// The states someone can acknowledge: an alarm, or a check that stopped reporting.
bool hasAlarm(const QString &status)
{
    return status == QLatin1String("warning") || status == QLatin1String("unknown") ||
           status == QLatin1String("critical") || status == QLatin1String("stale");
}

bool hasAll(std::initializer_list<int> ids)
{
    for (const int id : ids) {
        if (id <= 0)
            return false;
    }
    return true;
}

// A separator only stands between entries.
void dropLoneSeparators(QList<MenuEntry> &entries)
{
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const bool separator = entries.at(i).action == Action::Separator;
        const bool atEdge = i == 0 || i == entries.size() - 1;
        if (separator && (atEdge || entries.at(i + 1).action == Action::Separator))
            entries.removeAt(i);
    }
}

} // namespace

bool hasIds(Action action, const TargetRecord &target)
{
    const bool check = target.kind == TargetRecord::Kind::Check;
    const bool port = target.kind == TargetRecord::Kind::Port;
    switch (action) {
    case Action::Acknowledge:
    case Action::Unacknowledge:
        // A port's acknowledgement names the port alone.
        return check ? hasAll({target.hostId, target.pluginId}) : port && hasAll({target.portId});
    case Action::Dnd:
        // Every kind but a check or a port stands for its host here.
        return check  ? hasAll({target.hostId, target.pluginId})
               : port ? hasAll({target.portId})
                      : hasAll({target.hostId});
    case Action::Recheck:
        return check && hasAll({target.hostId, target.pluginId});
    case Action::Chart:
        return check ? hasAll({target.hostId, target.pluginId})
                     : port && hasAll({target.hostId, target.portId});
    case Action::RecheckHost:
        return hasAll({target.hostId});
    case Action::Separator:
        break;
    }
    return true;
}

QList<MenuEntry> menuEntries(TargetRecord::Kind kind, const QString &status, bool canAct)
{
    QList<MenuEntry> entries;
    if (kind == TargetRecord::Kind::Check || kind == TargetRecord::Kind::Port) {
        if (canAct) {
            if (hasAlarm(status))
                entries.append({Action::Acknowledge, QStringLiteral("Kvittera…")});
            entries.append({Action::Unacknowledge, QStringLiteral("Avkvittera")});
            entries.append({Action::Dnd, QStringLiteral("Stör ej…")});
            if (kind == TargetRecord::Kind::Check)
                entries.append({Action::Recheck, QStringLiteral("Kör recheck")});
            entries.append({Action::Separator, QString()});
        }
        entries.append({Action::Chart, QStringLiteral("Graf…")});
    } else if (kind == TargetRecord::Kind::Host && canAct) {
        entries.append({Action::RecheckHost, QStringLiteral("Kör recheck (alla checkar)")});
        entries.append({Action::Dnd, QStringLiteral("Stör ej hela enheten…")});
    }
    return entries;
}

QList<MenuEntry> menuEntries(const TargetRecord &target, const QString &status, bool canAct)
{
    QList<MenuEntry> entries = menuEntries(target.kind, status, canAct);
    entries.removeIf([&target](const MenuEntry &entry) { return !hasIds(entry.action, target); });
    dropLoneSeparators(entries);
    return entries;
}

} // namespace itemactions
