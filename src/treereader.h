#pragma once

#include "targetrecord.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <deque>
#include <optional>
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

// The fields of the document's objects that rows show or are placed by. A reader that does not hold the
// document as JSON objects gives their values in this form, so that both read values alike.
enum class Field : quint8 {
    Id,
    PluginId,
    PortId,
    HostId,
    GroupId,
    ParentId,
    Name,
    Address,
    Status,
    OutputText,
    LastSuccessAt,
    CollectedAt,
    Acknowledged,
    AcknowledgedByName,
    Dnd,
    HasDnd,
    HasAcked,
    SuppressedReason,
    Hard,
    ConsecutiveFailures,
    MaxAttempts,
};
constexpr int kFieldCount = int(Field::MaxAttempts) + 1;
// The field a key of an object names, if the rows read it.
std::optional<Field> fieldNamed(QLatin1StringView key);

// One field's value as JSON gives it, reduced to what rows read of it.
struct FieldValue
{
    enum Kind : quint8 { Missing, Null, False, True, Number, String, Container };
    Kind kind = Missing;
    bool isInteger = false; // a number JSON reading keeps as a whole number
    qint64 integer = 0;
    double number = 0;
    QString text; // a string's text; a number's shortest form when it is no whole number

    static FieldValue fromJson(const QJsonValue &value);
};

// The fields of one object of the document.
using RecordFields = std::array<FieldValue, kFieldCount>;

// A text that many rows show, such as a check's name, a time or a flag text, is kept once per reader.
class TextPool
{
public:
    QString shared(const QString &text);

private:
    // Bounds the table on documents whose texts never repeat.
    static constexpr int kLimit = 16384;
    QSet<QString> texts;
};

// The four lists of the document, each element read into its row. The rows are placed (hosts under
// groups, checks and ports under hosts) when the tree is made from them.
struct GroupRecord
{
    int id = 0;
    int parentId = 0;
    RowContent row;
};
struct HostRecord
{
    int id = 0;
    int groupId = -1; // -1: no group
    RowContent row;
};
struct LeafRecord
{
    int hostId = 0;
    RowContent row;
};
enum class ListKind : quint8 { Groups, Hosts, Checks, Ports };

GroupRecord groupRecord(const RecordFields &fields);
HostRecord hostRecord(TextPool &texts, const RecordFields &fields);
LeafRecord leafRecord(TextPool &texts, const RecordFields &fields, ListKind kind);

struct SiteRecords
{
    std::vector<GroupRecord> groups;
    std::deque<HostRecord> hosts;
    std::deque<LeafRecord> checks;
    std::deque<LeafRecord> ports;
};

// The rows the records give, in the order and with the contents that the model shows. The records' texts
// are moved into the rows.
RowTree rowsOf(SiteRecords &&records);

} // namespace treereader
