#pragma once

#include "targetrecord.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

class QStandardItem;

// Reading the server's tree document into the rows it gives, as plain data that any thread may read.
namespace treereader {

// A row's target record in the least memory a row can keep it in: the record follows from the row's kind,
// its own id (the group's, host's, check's or port's), its host's id and its name. The name is the row's
// own, or where the row shows more (a host's address), the first characters of it, so that no row keeps
// a text for it.
struct RowTarget
{
    TargetRecord::Kind kind = TargetRecord::Kind::None;
    int id = 0;
    int hostId = 0;      // checks and ports
    int nameLength = -1; // -1: the whole of the row's name

    QString nameIn(const QString &rowName) const;
    TargetRecord record(const QString &rowName) const;
    bool operator==(const RowTarget &other) const
    {
        return kind == other.kind && id == other.id && hostId == other.hostId &&
               nameLength == other.nameLength;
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
// no destructor recurses however deep the groups nest. A node's children are one range of the tree's list
// of children, which costs a row less than a list of its own. Once shown, each node knows the column-0
// item that shows it; the item pointers are only followed on the GUI thread.
struct Node
{
    RowContent row;
    int firstChild = 0; // in RowTree::childNodes
    int childCount = 0;
    QStandardItem *item = nullptr;
};

// The nodes below one node, in their order.
class Children
{
public:
    Children(const int *first, int count) : first(first), count(size_t(count)) {}

    const int *begin() const { return first; }
    const int *end() const { return first + count; }
    std::reverse_iterator<const int *> rbegin() const { return std::make_reverse_iterator(end()); }
    std::reverse_iterator<const int *> rend() const { return std::make_reverse_iterator(begin()); }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    int operator[](size_t i) const { return first[i]; }

private:
    const int *first;
    size_t count;
};

// A list that grows in blocks of many elements and never moves them. Rows are made while the texts they
// show are: blocks this large leave whole pages behind when they go, which the heap can give back, where
// a vector's regrowth would copy every row and small blocks would leave holes between the texts.
template <typename T> class ChunkedList
{
public:
    ChunkedList() = default;
    ChunkedList(ChunkedList &&) = default;
    ChunkedList &operator=(ChunkedList &&) = default;
    ChunkedList(const ChunkedList &other) { *this = other; }
    ChunkedList &operator=(const ChunkedList &other)
    {
        if (this == &other)
            return *this;
        clear();
        resize(other.size());
        for (size_t i = 0; i < count; ++i)
            (*this)[i] = other[i];
        return *this;
    }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T &operator[](size_t i) { return blocks[i / kPerBlock][i % kPerBlock]; }
    const T &operator[](size_t i) const { return blocks[i / kPerBlock][i % kPerBlock]; }
    T &front() { return (*this)[0]; }
    const T &front() const { return (*this)[0]; }
    T &back() { return (*this)[count - 1]; }

    T &emplace_back()
    {
        resize(count + 1);
        return back();
    }
    void push_back(T &&element) { emplace_back() = std::move(element); }
    // Blocks never move: there is nothing to reserve.
    void reserve(size_t) {}

    void resize(size_t size)
    {
        while (blocks.size() * kPerBlock < size)
            blocks.push_back(std::make_unique<T[]>(kPerBlock));
        count = size;
    }

    void clear()
    {
        blocks.clear();
        count = 0;
    }

    template <typename Owner, typename Element> class Iterator
    {
    public:
        Iterator(Owner *list, size_t at) : list(list), at(at) {}
        Element &operator*() const { return (*list)[at]; }
        Iterator &operator++()
        {
            ++at;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return at != other.at; }

    private:
        Owner *list;
        size_t at;
    };
    Iterator<ChunkedList, T> begin() { return {this, 0}; }
    Iterator<ChunkedList, T> end() { return {this, count}; }
    Iterator<const ChunkedList, const T> begin() const { return {this, 0}; }
    Iterator<const ChunkedList, const T> end() const { return {this, count}; }

private:
    static constexpr size_t kPerBlock = 4096;
    std::vector<std::unique_ptr<T[]>> blocks;
    size_t count = 0;
};

struct RowTree
{
    ChunkedList<Node> nodes;
    std::vector<int> childNodes; // every node's children, node by node
    int depth = 0;               // levels of rows at most, the top level being 1
    QStringList flagTexts;       // the distinct non-empty flag texts of the rows

    Children children(int node) const
    {
        const Node &parent = nodes[size_t(node)];
        return {childNodes.data() + parent.firstChild, parent.childCount};
    }
};

// Whether two readings give the same rows in the same places (the items that show them aside).
bool sameRows(const RowTree &one, const RowTree &other);

// A tree to show: the server's document, or the rows already read from its answer.
struct TreeSource
{
    QJsonObject document;
    std::shared_ptr<RowTree> rows; // when set, there is no document to read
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
// Where a host's row, already made as node `node`, hangs: under its group.
struct HostPlace
{
    int node = 0;
    int id = 0;
    int groupId = -1; // -1: no group
};
// Where a check's or a port's row hangs: under its host.
struct LeafPlace
{
    int node = 0;
    int hostId = 0;
};
enum class ListKind : quint8 { Groups, Hosts, Checks, Ports };

GroupRecord groupRecord(const RecordFields &fields);
// A host's or a leaf's row, made from its fields into `row`; says where it hangs.
HostPlace hostRow(TextPool &texts, const RecordFields &fields, RowContent &row);
LeafPlace leafRow(TextPool &texts, const RecordFields &fields, ListKind kind, RowContent &row);

// The document's four lists read: the groups as records, every other element's row made in `tree`
// (after its root) and its place noted. The rows are placed (hosts under groups, checks and ports under
// hosts) when the tree is made from them.
struct SiteRecords
{
    std::vector<GroupRecord> groups;
    RowTree tree;
    std::vector<HostPlace> hosts;
    std::vector<LeafPlace> checks;
    std::vector<LeafPlace> ports;
};

// The rows the records give, placed in the order and with the contents that the model shows.
RowTree rowsOf(SiteRecords &&records);

} // namespace treereader
