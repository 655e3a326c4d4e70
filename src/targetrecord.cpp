/*
 * Builds target records and derives their ids and row keys from the kind. Each factory sets the
 * ids its kind uses and leaves the others 0.
 */
#include "targetrecord.h"

TargetRecord TargetRecord::group(int groupId, const QString &name)
{
    // The values follow the order of the fields: kind, name, group, host, plugin, port. Swapped
    // ids would still compile.
    return {Kind::Group, name, groupId, 0, 0, 0};
}

TargetRecord TargetRecord::host(int hostId, const QString &name)
{
    return {Kind::Host, name, 0, hostId, 0, 0};
}

TargetRecord TargetRecord::check(int hostId, int pluginId, const QString &name)
{
    return {Kind::Check, name, 0, hostId, pluginId, 0};
}

TargetRecord TargetRecord::port(int hostId, int portId, const QString &name)
{
    return {Kind::Port, name, 0, hostId, 0, portId};
}

int TargetRecord::ownId() const
{
    switch (kind) {
    case Kind::Group:
        return groupId;
    case Kind::Host:
        return hostId;
    case Kind::Check:
        return pluginId;
    case Kind::Port:
        return portId;
    case Kind::None:
        break;
    }
    return 0;
}

QString TargetRecord::itemKey() const
{
    switch (kind) {
    case Kind::Group:
        return QStringLiteral("g:%1").arg(groupId);
    case Kind::Host:
        return QStringLiteral("h:%1").arg(hostId);
    case Kind::Check:
        // Check 7 on host 12 gives "p:12:7", while its ownId is 7 alone.
        return QStringLiteral("p:%1:%2").arg(hostId).arg(pluginId);
    case Kind::Port:
        return QStringLiteral("sp:%1").arg(portId);
    case Kind::None:
        break;
    }
    return {};
}

bool TargetRecord::operator==(const TargetRecord &other) const
{
    // The name counts as well, so a renamed host differs from its earlier record although both
    // give the same itemKey.
    return kind == other.kind && groupId == other.groupId && hostId == other.hostId &&
           pluginId == other.pluginId && portId == other.portId && name == other.name;
}
