#include "itemactions.h"

#include "apiclient.h"
#include "busy.h"
#include "dialogs.h"
#include "statuswords.h"

#include <QMenu>
#include <QMessageBox>
#include <QMetaType>
#include <QStatusBar>

#include <algorithm>
#include <initializer_list>
#include <iterator>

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

// Every action once: its entry in a row's menu, the label its outcome messages name, and what runs it.
struct ActionDefinition
{
    Action action;
    const char *itemText; // on a check's or a port's row
    const char *hostText; // on a host's row
    const char *label;
    void (ItemActions::*run)(const QVariantMap &target);
};

// A chart is not this unit's to open: its entry only asks for one.
const ActionDefinition Actions[] = {
    {Action::Acknowledge, "Kvittera…", nullptr, "Kvittensen", &ItemActions::acknowledge},
    {Action::Unacknowledge, "Avkvittera", nullptr, "Avkvitteringen", &ItemActions::unacknowledge},
    {Action::Dnd, "Stör ej…", "Stör ej hela enheten…", "Stör ej", &ItemActions::dnd},
    {Action::Recheck, "Kör recheck", nullptr, "Recheck", &ItemActions::recheck},
    {Action::Chart, "Graf…", nullptr, "Grafen", &ItemActions::chartWanted},
    {Action::RecheckHost, nullptr, "Kör recheck (alla checkar)", "Recheck", &ItemActions::recheckHost},
};

// A separator is no action and has no definition.
const ActionDefinition &definitionOf(Action action)
{
    const ActionDefinition *found =
        std::find_if(std::begin(Actions), std::end(Actions),
                     [action](const ActionDefinition &candidate) { return candidate.action == action; });
    Q_ASSERT(found != std::end(Actions));
    return *found;
}

MenuEntry itemEntry(Action action)
{
    return {action, QString::fromUtf8(definitionOf(action).itemText)};
}

MenuEntry hostEntry(Action action)
{
    return {action, QString::fromUtf8(definitionOf(action).hostText)};
}

QString labelOf(Action action)
{
    return QString::fromUtf8(definitionOf(action).label);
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
                entries.append(itemEntry(Action::Acknowledge));
            entries.append(itemEntry(Action::Unacknowledge));
            entries.append(itemEntry(Action::Dnd));
            if (kind == KindPlugin)
                entries.append(itemEntry(Action::Recheck));
            entries.append({Action::Separator, QString()});
        }
        entries.append(itemEntry(Action::Chart));
    } else if (kind == KindHost && canAct) {
        entries.append(hostEntry(Action::RecheckHost));
        entries.append(hostEntry(Action::Dnd));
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

using itemactions::Action;

namespace {

constexpr int ActionDoneMessageMs = 5000;
// Stands in the status bar while an action's request waits for the server.
const char *const SendingText = "%1 skickas…";
// A record without the ids of its action would send it to another item's path, or to none.
const QString MissingIdsText = QStringLiteral("Raden saknar giltigt id");

QString targetName(const QVariantMap &target)
{
    const QString name = target.value(QStringLiteral("name")).toString();
    return name.isEmpty() ? QStringLiteral("?") : name;
}

int targetId(const QVariantMap &target, const char *field)
{
    return target.value(QLatin1String(field)).toInt();
}

void showActionFailure(QWidget *parent, const QString &label, const QString &message)
{
    // The message may be the server's own text: shown as it is, never as markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tevra"),
                    QStringLiteral("%1 misslyckades: %2").arg(label, message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

ItemActions::ItemActions(ApiClient *api, bool canAct, QWidget *window, QStatusBar *bar)
    : QObject(window), api(api), canAct(canAct), window(window), bar(bar)
{}

std::unique_ptr<QMenu> ItemActions::menuFor(const QVariantMap &target, const QString &status)
{
    const QList<itemactions::MenuEntry> entries = itemactions::menuEntries(target, status, canAct);
    if (entries.isEmpty())
        return nullptr;
    auto menu = std::make_unique<QMenu>(window);
    for (const itemactions::MenuEntry &entry : entries) {
        if (entry.action == Action::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.text);
        connect(action, &QAction::triggered, this,
                [this, target, run = itemactions::definitionOf(entry.action).run] { (this->*run)(target); });
    }
    return menu;
}

bool ItemActions::refusedWithoutIds(Action action, const QVariantMap &target)
{
    if (itemactions::hasIds(action, target))
        return false;
    showActionFailure(window, itemactions::labelOf(action), MissingIdsText);
    return true;
}

void ItemActions::acknowledge(const QVariantMap &target)
{
    if (refusedWithoutIds(Action::Acknowledge, target))
        return;
    bool confirmed = false;
    const QString comment = askAckComment(window, targetName(target), &confirmed);
    if (!confirmed)
        return;
    const int hostId = targetId(target, "host_id");
    const int pluginId = targetId(target, "plugin_id");
    const int portId = targetId(target, "port_id");
    runAction(Action::Acknowledge, [this, hostId, pluginId, portId, comment] {
        api->acknowledge(hostId, pluginId, portId, comment);
    });
}

void ItemActions::unacknowledge(const QVariantMap &target)
{
    if (refusedWithoutIds(Action::Unacknowledge, target))
        return;
    const int hostId = targetId(target, "host_id");
    const int pluginId = targetId(target, "plugin_id");
    const int portId = targetId(target, "port_id");
    runAction(Action::Unacknowledge,
              [this, hostId, pluginId, portId] { api->unacknowledge(hostId, pluginId, portId); });
}

void ItemActions::dnd(const QVariantMap &target)
{
    if (refusedWithoutIds(Action::Dnd, target))
        return;
    DndDialog dialog(targetName(target), window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString kind = target.value(QStringLiteral("kind")).toString();
    // A period for a port names the port alone; one for a host (every other
    // kind) covers all of the host's checks and ports.
    const QString scope = kind == itemactions::KindPlugin ? itemactions::KindPlugin
                          : kind == itemactions::KindPort ? itemactions::KindPort
                                                          : itemactions::KindHost;
    const int hostId = scope == itemactions::KindPort ? 0 : targetId(target, "host_id");
    const int pluginId = scope == itemactions::KindPlugin ? targetId(target, "plugin_id") : 0;
    const int portId = scope == itemactions::KindPort ? targetId(target, "port_id") : 0;
    const int minutes = dialog.minutes();
    const QString reason = dialog.reason();
    runAction(Action::Dnd, [this, scope, hostId, pluginId, portId, minutes, reason] {
        api->dndCreate(scope, hostId, pluginId, portId, minutes, reason);
    });
}

void ItemActions::recheck(const QVariantMap &target)
{
    if (refusedWithoutIds(Action::Recheck, target))
        return;
    const int hostId = targetId(target, "host_id");
    const int pluginId = targetId(target, "plugin_id");
    runAction(Action::Recheck, [this, hostId, pluginId] { api->recheckPlugin(hostId, pluginId); });
}

void ItemActions::recheckHost(const QVariantMap &target)
{
    if (refusedWithoutIds(Action::RecheckHost, target))
        return;
    const int hostId = targetId(target, "host_id");
    runAction(Action::RecheckHost, [this, hostId] { api->recheckHost(hostId); });
}

void ItemActions::runAction(Action action, const std::function<void()> &call)
{
    const QString label = itemactions::labelOf(action);
    QString failure;
    bool failed = false;
    try {
        const BusyIndicator busy(bar, QString::fromUtf8(SendingText).arg(label));
        call();
    } catch (const ApiError &error) {
        failed = true;
        failure = error.message;
    }
    // The box waits outside the handler, so no exception is held while it runs.
    if (failed) {
        showActionFailure(window, label, failure);
        return;
    }
    bar->showMessage(QStringLiteral("%1 utförd").arg(label), ActionDoneMessageMs);
    Q_EMIT refreshWanted();
}
