#pragma once

#include "targetrecord.h"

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
QList<MenuEntry> menuEntries(TargetRecord::Kind kind, const QString &status, bool canAct);
// The entries for a row's target record: those of its kind whose action finds
// the ids it needs in the record.
QList<MenuEntry> menuEntries(const TargetRecord &target, const QString &status, bool canAct);

// Whether the target record holds every id the action sends for the record's
// kind. An id is a positive integer; 0 or a negative one is none.
bool hasIds(Action action, const TargetRecord &target);

} // namespace itemactions
