#pragma once

#include "targetrecord.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ApiClient;
class QMenu;
class QStatusBar;
class QWidget;

// What a tree row offers in its context menu, decided by the row's kind, its
// status word and whether the signed-in user may act. Kept apart from the
// window so the whole table can be checked without one.
namespace itemactions {

enum class Action { Acknowledge, Unacknowledge, Dnd, Recheck, Chart, RecheckHost, Separator };

struct MenuEntry
{
    Action action;
    QString text; // empty for a separator

    bool operator==(const MenuEntry &other) const { return action == other.action && text == other.text; }
};

// The entries in menu order; empty when the row offers nothing (no menu at all).
QList<MenuEntry> menuEntries(TargetRecord::Kind kind, const QString &status, bool canAct);
// The entries for a row's target record: those of its kind whose action finds
// the ids it needs in the record.
QList<MenuEntry> menuEntries(const TargetRecord &target, const QString &status, bool canAct);

// Whether the target record holds every id the action sends for the record's
// kind. An id is a positive integer; 0 or a negative one is none.
bool hasIds(Action action, const TargetRecord &target);

} // namespace itemactions

// Acting on a row's check, port or host: the menu the row offers and what each of its entries does. The
// details are asked for in dialogs over the window; the server call blocks, with a busy text and then the
// outcome in the status bar, or a box when it failed. Each action works on its own copy of the row's
// target record, so a refresh that rebuilds the tree meanwhile cannot disturb it.
class ItemActions : public QObject
{
    Q_OBJECT
public:
    // `api` is borrowed and called on the GUI thread. Dialogs, boxes and menus open over `window`, which
    // owns this; the busy text and the outcome stand in `bar`.
    ItemActions(ApiClient *api, bool canAct, QWidget *window, QStatusBar *bar);

    // Fills the row's menu, which the caller execs and so does what must happen around it; the menu
    // stays empty when the row offers nothing.
    void fillMenu(QMenu *menu, const TargetRecord &target, const QString &status);

    void acknowledge(const TargetRecord &target);
    void unacknowledge(const TargetRecord &target);
    void dnd(const TargetRecord &target);
    void recheck(const TargetRecord &target);
    void recheckHost(const TargetRecord &target);

    // Whether the record lacks an id the action needs; the user is then told so, and nothing is sent.
    bool refusedWithoutIds(itemactions::Action action, const TargetRecord &target);

Q_SIGNALS:
    // The server took an action: its outcome should show without waiting for the next poll.
    void refreshWanted();
    // The chart entry was chosen. Charts are not this unit's: whoever opens them checks the ids.
    void chartWanted(const TargetRecord &target);

private:
    // Makes one blocking server call and tells the user how it went.
    void runAction(itemactions::Action action, const std::function<void()> &call);

    ApiClient *api;
    bool canAct;
    QWidget *window;
    QStatusBar *bar;
};
