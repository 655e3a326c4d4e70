#include "itemactions.h"

#include "statuswords.h"

#include <QMetaType>

#include <initializer_list>

namespace itemactions {
namespace {

const QString KindPlugin = QStringLiteral("plugin");
const QString KindPort = QStringLiteral("port");
const QString KindHost = QStringLiteral("host");

const QString HostId = QStringLiteral("host_id");
const QString PluginId = QStringLiteral("plugin_id");
const QString PortId = QStringLiteral("port_id");

// Only integers count: a text or a fraction in a record is no id, whatever it would convert to.
bool isId(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        break;
    default:
        return false;
    }
    bool fits = false;
    const int id = value.toString().toInt(&fits);
    return fits && id > 0;
}

bool hasAll(const QVariantMap &target, std::initializer_list<const QString *> fields)
{
    for (const QString *field : fields) {
        if (!isId(target.value(*field)))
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

bool hasIds(Action action, const QVariantMap &target)
{
    const QString kind = target.value(QStringLiteral("kind")).toString();
    const bool check = kind == KindPlugin;
    const bool port = kind == KindPort;
    switch (action) {
    case Action::Acknowledge:
    case Action::Unacknowledge:
        // A port's acknowledgement names the port alone.
        return check ? hasAll(target, {&HostId, &PluginId}) : port && hasAll(target, {&PortId});
    case Action::Dnd:
        // Every kind but a check or a port stands for its host here.
        return check  ? hasAll(target, {&HostId, &PluginId})
               : port ? hasAll(target, {&PortId})
                      : hasAll(target, {&HostId});
    case Action::Recheck:
        return check && hasAll(target, {&HostId, &PluginId});
    case Action::Chart:
        return check ? hasAll(target, {&HostId, &PluginId}) : port && hasAll(target, {&HostId, &PortId});
    case Action::RecheckHost:
        return hasAll(target, {&HostId});
    case Action::Separator:
        break;
    }
    return true;
}

bool isItemKind(const QString &kind)
{
    return kind == KindPlugin || kind == KindPort;
}

QList<MenuEntry> menuEntries(const QString &kind, const QString &status, bool canAct)
{
    QList<MenuEntry> entries;
    if (isItemKind(kind)) {
        if (canAct) {
            if (statuswords::canAcknowledge(status))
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

QList<MenuEntry> menuEntries(const QVariantMap &target, const QString &status, bool canAct)
{
    QList<MenuEntry> entries = menuEntries(target.value(QStringLiteral("kind")).toString(), status, canAct);
    entries.removeIf([&target](const MenuEntry &entry) { return !hasIds(entry.action, target); });
    dropLoneSeparators(entries);
    return entries;
}

} // namespace itemactions
