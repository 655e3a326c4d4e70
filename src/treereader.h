#pragma once

#include "targetrecord.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

class QStandardItem;

// Reading the server's tree document into the rows it gives, as plain data that any thread may read.
namespace treereader {

// A row's target record in the least memory a row can keep it in: the record follows from the row's kind,
// its own id (the group's, host's, check's or port's), its host's id and its name.
struct RowTarget
{
    TargetRecord::Kind kind = TargetRecord::Kind::None;
    int id = 0;
    int hostId = 0; // checks and ports
    QString name;

    TargetRecord record() const;
    bool operator==(const RowTarget &other) const
    {
        return kind == other.kind && id == other.id && hostId == other.hostId && name == other.name;
    }
    bool operator!=(const RowTarget &other) const { return !(*this == other); }
};

// One row as the document gives it: what its five items show and carry.
struct RowContent
{
    QString name;
    QString status;
    QString output;
    QString lastOk;
    QString flags;
    RowTarget target; // also gives the item key
};

// Node 0 stands for the model's invisible root. Children are indexes into the same array, so no walk and
// no destructor recurses however deep the groups nest. Once shown, each node knows the column-0 item that
// shows it; the item pointers are only followed on the GUI thread.
struct Node
{
    RowContent row;
    std::vector<int> children;
    QStandardItem *item = nullptr;
};

struct RowTree
{
    std::vector<Node> nodes;
    int depth = 0;         // levels of rows at most, the top level being 1
    QStringList flagTexts; // the distinct non-empty flag texts of the rows
};

// The rows of `tree` in the order and with the contents that the model shows. Spreads its work over the
// background unit's pool threads.
RowTree read(const QJsonObject &tree);

// Hosts, checks and ports are read in units of this many, one unit per thread at a time.
constexpr int kHostsPerUnit = 64;
int unitsFor(qsizetype count, int perUnit);

} // namespace treereader
