#pragma once

#include <QMetaType>
#include <QString>

// What a tree row or an alarm stands for, as its actions and its chart read it: a group, a host, a check or
// a switch port, with the ids the server's paths take. An id that is not positive is none.
struct TargetRecord
{
    enum class Kind : quint8 { None, Group, Host, Check, Port };

    Kind kind = Kind::None;
    QString name;
    int groupId = 0;  // groups
    int hostId = 0;   // hosts, and the host of a check or a port
    int pluginId = 0; // checks
    int portId = 0;   // ports

    static TargetRecord group(int groupId, const QString &name);
    static TargetRecord host(int hostId, const QString &name);
    static TargetRecord check(int hostId, int pluginId, const QString &name);
    static TargetRecord port(int hostId, int portId, const QString &name);

    bool isNone() const { return kind == Kind::None; }
    // Whether it stands for one check or one switch port, which have charts of their own.
    bool isItem() const { return kind == Kind::Check || kind == Kind::Port; }
    // The id of what it stands for itself: the group's, host's, check's or port's.
    int ownId() const;
    // The key of the tree row that stands for it: "g:<group>", "h:<host>", "p:<host>:<check>", "sp:<port>";
    // empty for none.
    QString itemKey() const;

    bool operator==(const TargetRecord &other) const;
    bool operator!=(const TargetRecord &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(TargetRecord)
