#pragma once

#include "scenario.h"

#include <QByteArray>
#include <QString>

class Simulation;
struct DndSession;

// The JSON documents of the API, written from one state of the simulation.
namespace documents {

// The status document without its clock: the members after "server_time",
// so that the bulk can be reused while only the time changes.
QByteArray statusTail(const Simulation &simulation, const QString &serverVersion);
// Puts the clock in front of a tail from statusTail().
QByteArray status(const QByteArray &tail, qint64 nowMs);

QByteArray tree(const Simulation &simulation);

struct AlarmQuery
{
    int page = 1;
    int limit = 50;
    bool active = false;
    QString q;
};
// Newest first; a page past the end answers the last page.
QByteArray alarmLog(const Simulation &simulation, const AlarmQuery &query);

QByteArray dndSessions(const Simulation &simulation);
QByteArray dndSession(const Simulation &simulation, const DndSession &session);

// {"id", "username", "name", "roles"}: never the password.
QByteArray user(const ScenarioUser &user);

} // namespace documents
