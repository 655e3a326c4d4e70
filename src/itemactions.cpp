/*
 * Turns a tree row into a context menu and a chosen entry into one blocking server request. The
 * Actions table ties each action to its menu texts, its label and the member function that runs
 * it, and fillMenu connects entries through that pointer. menuEntries picks entries by kind,
 * status and the right to act, then drops those hasIds rejects. The same check runs again before
 * each request, since the tray reaches acknowledge without the menu. After it come a dialog, where
 * the action has one, and runAction, which reports the outcome and on success emits refreshWanted.
 */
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
    // Backwards, so that a removal moves only entries already looked at, and a separator left last
    // by an earlier removal is seen as last.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const bool separator = entries.at(i).action == Action::Separator;
        const bool atEdge = i == 0 || i == entries.size() - 1;
        // The edge test must come first: it keeps at(i + 1) from reading past the end when i is
        // the last index.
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
    void (ItemActions::*run)(const TargetRecord &target);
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
    // Callers keep Separator out: the assertion is compiled out of release builds, and the line
    // after it dereferences the result.
    Q_ASSERT(found != std::end(Actions));
    return *found;
}

// Only for actions with an itemText: a null one, as RecheckHost has, would give an entry with no
// text.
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
        // False for every other kind, whatever ids its record holds.
        return check && hasAll({target.hostId, target.pluginId});
    case Action::Chart:
        // A port's chart needs the host too: with portId 9 and hostId 0 the port can be
        // acknowledged but has no chart.
        return check ? hasAll({target.hostId, target.pluginId})
                     : port && hasAll({target.hostId, target.portId});
    case Action::RecheckHost:
        return hasAll({target.hostId});
    // A separator needs no ids, so it passes here and survives the filtering in menuEntries;
    // dropLoneSeparators decides about it afterwards.
    case Action::Separator:
        break;
    }
    return true;
}

// Goes by kind alone and looks at no ids. Without the right to act, a check or port still offers
// its chart, while a host offers nothing.
QList<MenuEntry> menuEntries(TargetRecord::Kind kind, const QString &status, bool canAct)
{
    QList<MenuEntry> entries;
    if (kind == TargetRecord::Kind::Check || kind == TargetRecord::Kind::Port) {
        if (canAct) {
            if (statuswords::canAcknowledge(status))
                entries.append(itemEntry(Action::Acknowledge));
            // Offered whatever the status word is; only Acknowledge depends on it.
            entries.append(itemEntry(Action::Unacknowledge));
            entries.append(itemEntry(Action::Dnd));
            if (kind == TargetRecord::Kind::Check)
                entries.append(itemEntry(Action::Recheck));
            entries.append({Action::Separator, QString()});
        }
        entries.append(itemEntry(Action::Chart));
    } else if (kind == TargetRecord::Kind::Host && canAct) {
        entries.append(hostEntry(Action::RecheckHost));
        entries.append(hostEntry(Action::Dnd));
    }
    return entries;
}

QList<MenuEntry> menuEntries(const TargetRecord &target, const QString &status, bool canAct)
{
    QList<MenuEntry> entries = menuEntries(target.kind, status, canAct);
    entries.removeIf([&target](const MenuEntry &entry) { return !hasIds(entry.action, target); });
    // Must follow the id filter, which can strip one side of the separator. A port with portId 9
    // but hostId 0 loses its chart, and the separator before it then ends the menu and goes too.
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

QString targetName(const TargetRecord &target)
{
    return target.name.isEmpty() ? QStringLiteral("?") : target.name;
}

// Blocks until the box is closed. Label and message go in through one arg call, so a "%1" inside
// the message stays as text instead of being replaced.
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

void ItemActions::fillMenu(QMenu *menu, const TargetRecord &target, const QString &status)
{
    const QList<itemactions::MenuEntry> entries = itemactions::menuEntries(target, status, canAct);
    for (const itemactions::MenuEntry &entry : entries) {
        // Has to be handled before definitionOf, which knows no separator.
        if (entry.action == Action::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.text);
        // The lambda holds the record by value, since the caller's reference may be gone when the
        // entry is chosen. For the chart, run points to a signal, so calling it emits chartWanted.
        connect(action, &QAction::triggered, this,
                [this, target, run = itemactions::definitionOf(entry.action).run] { (this->*run)(target); });
    }
}

// True means the caller must stop; the box has then been shown already. MainWindow uses it for
// charts as well.
bool ItemActions::refusedWithoutIds(Action action, const TargetRecord &target)
{
    if (itemactions::hasIds(action, target))
        return false;
    showActionFailure(window, itemactions::labelOf(action), MissingIdsText);
    return true;
}

void ItemActions::acknowledge(const TargetRecord &target)
{
    if (refusedWithoutIds(Action::Acknowledge, target))
        return;
    bool confirmed = false;
    // The flag decides whether to go on, not the comment's text.
    const QString comment = askAckComment(window, targetName(target), &confirmed);
    if (!confirmed)
        return;
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    const int portId = target.portId;
    runAction(Action::Acknowledge, [this, hostId, pluginId, portId, comment] {
        api->acknowledge(hostId, pluginId, portId, comment);
    });
}

void ItemActions::unacknowledge(const TargetRecord &target)
{
    if (refusedWithoutIds(Action::Unacknowledge, target))
        return;
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    const int portId = target.portId;
    runAction(Action::Unacknowledge,
              [this, hostId, pluginId, portId] { api->unacknowledge(hostId, pluginId, portId); });
}

void ItemActions::dnd(const TargetRecord &target)
{
    if (refusedWithoutIds(Action::Dnd, target))
        return;
    DndDialog dialog(targetName(target), window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A period for a port names the port alone; one for a host (every other
    // kind) covers all of the host's checks and ports.
    const bool check = target.kind == TargetRecord::Kind::Check;
    const bool port = target.kind == TargetRecord::Kind::Port;
    const QString scope = check  ? QStringLiteral("plugin")
                          : port ? QStringLiteral("port")
                                 : QStringLiteral("host");
    // Ids outside the scope are sent as 0. A check with host 4 and plugin 7 gives "plugin", 4, 7,
    // 0; a port with id 9 gives "port", 0, 0, 9; a host 4 gives "host", 4, 0, 0.
    const int hostId = port ? 0 : target.hostId;
    const int pluginId = check ? target.pluginId : 0;
    const int portId = port ? target.portId : 0;
    const int minutes = dialog.minutes();
    const QString reason = dialog.reason();
    runAction(Action::Dnd, [this, scope, hostId, pluginId, portId, minutes, reason] {
        api->dndCreate(scope, hostId, pluginId, portId, minutes, reason);
    });
}

void ItemActions::recheck(const TargetRecord &target)
{
    if (refusedWithoutIds(Action::Recheck, target))
        return;
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    runAction(Action::Recheck, [this, hostId, pluginId] { api->recheckPlugin(hostId, pluginId); });
}

void ItemActions::recheckHost(const TargetRecord &target)
{
    if (refusedWithoutIds(Action::RecheckHost, target))
        return;
    const int hostId = target.hostId;
    runAction(Action::RecheckHost, [this, hostId] { api->recheckHost(hostId); });
}

// The call runs before this returns, on the caller's thread. Only ApiError is turned into a
// message box; another exception would pass through to the caller.
void ItemActions::runAction(Action action, const std::function<void()> &call)
{
    const QString label = itemactions::labelOf(action);
    QString failure;
    bool failed = false;
    try {
        // Lives only inside the try block, so it is destroyed before the failure box opens or the
        // outcome is written to the same status bar.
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
    // Reached only on success; MainWindow connects it to the poller's refreshNow.
    Q_EMIT refreshWanted();
}
