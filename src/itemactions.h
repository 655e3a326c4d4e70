#pragma once

#include <QList>
#include <QString>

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
QList<MenuEntry> menuEntries(const QString &kind, const QString &status, bool canAct);

// Whether a row of this kind stands for one check or one switch port.
bool isItemKind(const QString &kind);

} // namespace itemactions
