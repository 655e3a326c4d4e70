#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// One element of the status document's "problems": an open problem of one
// check or switch port. An element that is not an object reads as an empty one.
struct StatusProblem
{
    // Empty when not given; only the alarm words make an alarm.
    QString status;
    bool acknowledged = false;
    bool dnd = false;
    // A problem without "hard" has used up its retries; one whose "hard" is
    // no boolean has not.
    bool hard = true;
    // "host_id:plugin_id:port_id" from the ids as sent; stays the same for
    // one problem across documents.
    QString alarmKey() const;
    // The ids as the tree's records hold them: a whole number, 0 for none.
    int hostId() const;
    int pluginId() const;
    int portId() const;
    // Read only when asked for: of the tens of thousands of problems of a large site, only the alarms
    // are keyed and only the new ones named.
    QString hostName() const;
    QString pluginName() const;
    QString portName() const;

    static StatusProblem fromJson(const QJsonValue &element);

private:
    QJsonObject element;
};
Q_DECLARE_METATYPE(StatusProblem)

// The counters of the document's "summary"; each reads 0 unless given as a
// whole 32-bit number.
struct StatusCounts
{
    int critical = 0;
    int warning = 0;
    int stale = 0;
    int ok = 0;
    int total = 0;
};

// The server's answer on "/api/status", read once for the window and the
// tray. Every field is optional; a missing one, or one of another type,
// reads as the default here. Fields not named here are ignored.
struct StatusDocument
{
    // The overall status word of the installation.
    QString status = QStringLiteral("ok");
    // Absent when the document sends no version or null: the last one stays.
    std::optional<QString> serverVersion;
    // Empty when not given as text: the last one shown stays.
    QString serverTime;
    StatusCounts counts;
    QList<StatusProblem> problems;

    static StatusDocument fromJson(const QJsonObject &document);
};
