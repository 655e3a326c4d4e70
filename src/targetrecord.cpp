#include "targetrecord.h"

TargetRecord TargetRecord::group(int groupId, const QString &name)
{
    TargetRecord record;
    record.kind = Kind::Group;
    record.name = name;
    record.groupId = groupId;
    return record;
}

TargetRecord TargetRecord::host(int hostId, const QString &name)
{
    TargetRecord record;
    record.kind = Kind::Host;
    record.name = name;
    record.hostId = hostId;
    return record;
}

TargetRecord TargetRecord::check(int hostId, int pluginId, const QString &name)
{
    TargetRecord record;
    record.kind = Kind::Check;
    record.name = name;
    record.hostId = hostId;
    record.pluginId = pluginId;
    return record;
}

TargetRecord TargetRecord::port(int hostId, int portId, const QString &name)
{
    TargetRecord record;
    record.kind = Kind::Port;
    record.name = name;
    record.hostId = hostId;
    record.portId = portId;
    return record;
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

bool TargetRecord::operator==(const TargetRecord &other) const
{
    return kind == other.kind && groupId == other.groupId && hostId == other.hostId &&
           pluginId == other.pluginId && portId == other.portId && name == other.name;
}
