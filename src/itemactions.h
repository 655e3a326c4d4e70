#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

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
// The entries for a row's target record: those of its kind whose action finds
// the ids it needs in the record.
QList<MenuEntry> menuEntries(const QVariantMap &target, const QString &status, bool canAct);

// Whether the target record holds every id the action sends for the record's
// kind. An id is a positive integer; a missing one, 0, a negative one or any
// other value is none.
bool hasIds(Action action, const QVariantMap &target);

// Whether a row of this kind stands for one check or one switch port.
bool isItemKind(const QString &kind);

} // namespace itemactions
