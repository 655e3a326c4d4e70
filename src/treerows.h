#pragma once

#include "rowdisposal.h"
#include "treereader.h"

#include <QBrush>
#include <QHash>
#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QStandardItem;

// Making the model's rows from a read document, and working out how the rows a model shows become those
// of a newer document: a patch, made off the GUI thread and applied on it.
namespace treerows {

using treereader::RowContent;
using treereader::RowTree;
using Row = rowdisposal::Row;

constexpr int kColumns = 5;

// The header's texts, one per column.
const QStringList &headerLabels();

struct StatusPaint
{
    QIcon dot;
    QBrush brush;
};

// A dot icon and a brush per status colour, painted once on the GUI thread for the life of the
// application. Helper threads only copy them, and rows freed on the background thread never hold the
// last reference, so pixmaps are only ever created and destroyed on the GUI thread.
class StatusPaints
{
public:
    // GUI thread only; paints every colour a status word can have.
    static const StatusPaints &prepared();

    // Safe on any thread once prepared.
    const StatusPaint &of(const QString &status) const;

private:
    StatusPaints();
    static void release();

    QHash<QRgb, StatusPaint> byColor;
    StatusPaint fallback;
    static StatusPaints *instance;
};

// Refreshes being worked out on pool threads read the status paints; the paints outlive them. A refresh
// begins on the GUI thread, before its task starts, and ends on the pool thread.
class RefreshesUnderWay
{
public:
    static RefreshesUnderWay &instance();
    void begin();
    void end();
    void waitForNone();

private:
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
};

// What differs between two contents of one row, one bit per part, worked out off the GUI thread so that
// changing the row's items compares no texts.
enum RowPart : quint8 {
    NamePart = 1,
    TargetPart = 2,
    StatusPart = 4,
    OutputPart = 8,
    LastOkPart = 16,
    FlagsPart = 32,
};
constexpr quint8 kAllParts = 63;
// The parts outside column 0, which a filter on the rows never reads.
constexpr quint8 kTextParts = OutputPart | LastOkPart | FlagsPart;

// The columns a change of a row touches, first to last; empty when first > last.
struct ColumnSpan
{
    int first = kColumns;
    int last = -1;

    void add(int column);
    void add(const ColumnSpan &other);
    bool isEmpty() const { return first > last; }
};

// Gives the items of a shown row the given parts of `now`, and says which columns changed. The items tell
// no one: the caller tells the views of whole ranges at once.
ColumnSpan updateRow(QStandardItem *parent, int row, quint8 parts, const RowContent &now,
                     const StatusPaints &paints);

// What changes below one shown row (or the top level): rows whose contents change in place, rows that
// leave (dropped, or taken out to go back at another place among the same siblings), and rows that come
// in, in ascending order of their new places.
struct RowUpdate
{
    int row;
    int now;
    quint8 parts; // RowPart bits
};

struct Leaving
{
    int row;
    bool comesBack;
};

struct Arriving
{
    int row;
    int takenRow; // the row it had before, when it only moves
    int made;     // else its new items, in Patch::made
};

struct ParentChange
{
    QStandardItem *parent = nullptr; // nullptr: the top level
    std::vector<RowUpdate> updates;
    std::vector<Leaving> leaving;
    std::vector<Arriving> arriving;
};

// The way from the rows a model shows to those of a new document, worked out off the GUI thread. Either
// a list of changes against the rows shown before (`base`), or, when there is no such list to be had or
// most rows change, every row anew. Rows made for it and not yet in a model are freed with it.
struct Patch
{
    std::shared_ptr<const RowTree> base;
    std::shared_ptr<const RowTree> result;
    bool whole = false;
    std::vector<ParentChange> changes;
    QList<Row> made;
    bool applied = false;
    // What it was made from, while a refresh may need it again.
    treereader::TreeSource source;

    Patch() = default;
    Patch(Patch &&) = default;
    Patch(const Patch &) = delete;
    Patch &operator=(const Patch &) = delete;
    ~Patch();

    // What it was made from, to make it again. Rows handed in were made this patch's own; the same rows
    // come back, without the items made for them.
    treereader::TreeSource takeSource();
};

// Works out the patch from `base` (what the model shows, or nothing known) to `tree`. Any thread.
Patch makePatch(treereader::TreeSource source, std::shared_ptr<const RowTree> base,
                const StatusPaints &paints);

} // namespace treerows
