#include "treemodel.h"

#include "background.h"
#include "rowdisposal.h"
#include "treerows.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>

using treerows::Patch;
using treerows::Row;
using treerows::RowTree;
using treerows::RowUpdate;

namespace {

const QString kRefresherName = QStringLiteral("treemodelRowsShown");
// A slice of a refresh's text changes keeps the GUI thread about this long, and changes this many rows at
// most; the clock is read after every so many rows.
constexpr int kSliceMs = 20;
constexpr size_t kUpdatesPerSlice = 8192;
constexpr size_t kUpdatesPerClockLook = 256;
constexpr int kHeapTrimDelayMs = 2000;

// The model's rows, taken out without telling the views of each top-level row: the reset from clear()
// tells them everything at once.
QList<Row> takeAllRows(QStandardItemModel *model)
{
    QList<Row> rows;
    const QSignalBlocker blocker(model);
    rows.reserve(model->rowCount());
    for (int r = model->rowCount() - 1; r >= 0; --r)
        rows.append(model->takeRow(r));
    return rows;
}

} // namespace

namespace treemodel {

// A refresh whose texts are changing: the next update to make, as a change and an update in it.
struct TreeRefresher::Slicing
{
    std::shared_ptr<Patch> patch;
    size_t change = 0;
    size_t update = 0;
    bool textsDone = false;
};

TreeRefresher *TreeRefresher::of(QStandardItemModel *model)
{
    for (QObject *child : model->children())
        if (child->objectName() == kRefresherName)
            if (auto *refresher = qobject_cast<TreeRefresher *>(child))
                return refresher;
    return new TreeRefresher(model);
}

TreeRefresher::TreeRefresher(QStandardItemModel *model)
    : QObject(model), model(model), heapTrim(new QTimer(this)), turns(new QTimer(this))
{
    setObjectName(kRefresherName);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::columnsInserted, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::columnsRemoved, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::columnsMoved, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::dataChanged, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::headerDataChanged, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TreeRefresher::forgetChange);
    connect(model, &QAbstractItemModel::modelReset, this, &TreeRefresher::forgetChange);
    heapTrim->setObjectName(QStringLiteral("memoryTrim"));
    heapTrim->setSingleShot(true);
    heapTrim->setInterval(kHeapTrimDelayMs);
    connect(heapTrim, &QTimer::timeout, this, [] { rowdisposal::trimHeap(); });
    // A timer, not a queued call: the timers and input that came due during a turn go before the next
    // one, where queued calls would run first and keep them waiting for two turns.
    turns->setSingleShot(true);
    turns->setInterval(0);
    connect(turns, &QTimer::timeout, this, &TreeRefresher::nextTurn);
}

TreeRefresher::~TreeRefresher()
{
    if (slicing)
        background::letGo(std::move(slicing->patch));
    if (waiting)
        background::letGo(std::move(*waiting));
    background::letGo(std::move(shown));
}

// The model changed otherwise than by a refresh.
void TreeRefresher::forgetChange()
{
    if (applying)
        return;
    shown.reset();
    abandonSlicing();
}

void TreeRefresher::refresh(const QJsonObject &tree)
{
    refresh(treereader::TreeSource{tree, {}});
}

void TreeRefresher::refresh(treereader::RowTree &&rows)
{
    refresh(treereader::TreeSource{{}, std::make_shared<RowTree>(std::move(rows))});
}

void TreeRefresher::refresh(treereader::TreeSource &&source)
{
    treerows::StatusPaints::prepared();
    dropWaiting();
    waiting = std::move(source);
    if (!busy && !held)
        startNext();
}

void TreeRefresher::hold()
{
    held = true;
}

void TreeRefresher::release()
{
    if (!held)
        return;
    held = false;
    if (slicing && slicing->textsDone)
        finishSlicing();
    else if (!busy && waiting)
        startNext();
}

int TreeRefresher::shownDepth() const
{
    return shown ? shown->depth : -1;
}

std::optional<QStringList> TreeRefresher::shownFlagTexts() const
{
    return shown ? std::optional<QStringList>(shown->flagTexts) : std::nullopt;
}

void TreeRefresher::fill(const QJsonObject &tree)
{
    const treerows::StatusPaints &paints = treerows::StatusPaints::prepared();
    // This document is newer than any refresh still being worked out for the model.
    forgetPending();
    Patch patch = treerows::makePatch(treereader::TreeSource{tree, {}}, shown, paints);
    apply(patch);
}

void TreeRefresher::empty()
{
    forgetPending();
    QList<Row> rows = takeAllRows(model);
    model->clear();
    shown.reset();
    rowdisposal::dispose(std::move(rows));
}

void TreeRefresher::apply(Patch &patch)
{
    applying = true;
    if (patch.whole)
        applyWhole(patch);
    else
        applyChanges(patch);
    patch.applied = true;
    // The rows shown before die with the last reference to them: a few hundred thousand texts to let go,
    // which is no work for the GUI thread.
    background::start([before = std::move(shown), base = std::move(patch.base)]() mutable {
        base.reset();
        before.reset();
    });
    shown = patch.result;
    applying = false;
    // Trimming the heap holds the allocator's lock for a while; done once the window has been quiet for a
    // moment after a refresh, it blocks no one.
    heapTrim->start();
}

void TreeRefresher::forgetPending()
{
    ++generation;
    dropWaiting();
    completeSlicing();
}

void TreeRefresher::dropWaiting()
{
    if (!waiting)
        return;
    background::letGo(std::move(*waiting));
    waiting.reset();
}

void TreeRefresher::startNext()
{
    treereader::TreeSource source = std::move(*waiting);
    waiting.reset();
    busy = true;
    const quint64 started = generation;
    const treerows::StatusPaints &paints = treerows::StatusPaints::prepared();
    treerows::RefreshesUnderWay::instance().begin();
    background::run(
        this,
        [source = std::move(source), base = shown, &paints]() mutable {
            auto patch = std::make_shared<Patch>(treerows::makePatch(std::move(source), base, paints));
            treerows::RefreshesUnderWay::instance().end();
            return patch;
        },
        [this, started](std::shared_ptr<Patch> patch) { arrived(std::move(patch), started); });
}

void TreeRefresher::arrived(std::shared_ptr<Patch> patch, quint64 started)
{
    if (started != generation) {
        endRefresh(std::move(patch));
        return;
    }
    if (!patch->whole && patch->base != shown) {
        // The model changed meanwhile: compare again with what it shows now, unless a newer document is
        // waiting anyway.
        if (!waiting)
            waiting = patch->takeSource();
        endRefresh(std::move(patch));
        return;
    }
    background::letGo(std::move(patch->source));
    slicing = std::make_unique<Slicing>();
    slicing->patch = std::move(patch);
    changeTexts();
}

// Texts outside column 0 change in slices, the event loop running in between, so that however many rows
// show new times no input waits long for them; the filter reads none of them. What else changed comes in
// a turn of its own after a slice that changed texts, and waits while the refresher is held.
void TreeRefresher::changeTexts()
{
    Slicing &at = *slicing;
    const bool changedNow = changeSliceOfTexts(at);
    if (at.change < at.patch->changes.size() || changedNow) {
        turns->start();
        return;
    }
    at.textsDone = true;
    if (held)
        return;
    turns->start();
    emit applyDue();
}

void TreeRefresher::nextTurn()
{
    if (!slicing)
        return;
    if (!slicing->textsDone)
        changeTexts();
    else if (!held)
        finishSlicing();
}

void TreeRefresher::finishSlicing()
{
    const std::unique_ptr<Slicing> done = std::move(slicing);
    emit aboutToApply();
    apply(*done->patch);
    emit applied();
    endRefresh(std::move(done->patch));
}

// One slice: says whether it changed any item.
bool TreeRefresher::changeSliceOfTexts(Slicing &at)
{
    QElapsedTimer clock;
    clock.start();
    const RowTree &now = *at.patch->result;
    applying = true;
    bool changed = false;
    size_t looked = 0;
    while (at.change < at.patch->changes.size() && clock.elapsed() < kSliceMs && looked < kUpdatesPerSlice) {
        treerows::ParentChange &change = at.patch->changes[at.change];
        QStandardItem *parent = change.parent ? change.parent : model->invisibleRootItem();
        const size_t end = std::min(change.updates.size(), at.update + kUpdatesPerClockLook);
        changed |= updateRows(parent, change.updates, at.update, end, treerows::kTextParts, now);
        looked += end - at.update;
        at.update = end;
        if (at.update == change.updates.size()) {
            ++at.change;
            at.update = 0;
        }
    }
    applying = false;
    return changed;
}

// Whatever the patch still holds (its document, the rows of a dropped refresh) is let go off the GUI
// thread too.
void TreeRefresher::endRefresh(std::shared_ptr<Patch> patch)
{
    busy = false;
    background::letGo(std::move(patch));
    if (waiting && !held)
        startNext();
}

// A refill that does not wait: the refresh whose texts are changing is completed first, so that what the
// model shows is known again.
void TreeRefresher::completeSlicing()
{
    if (!slicing)
        return;
    const std::unique_ptr<Slicing> done = std::move(slicing);
    apply(*done->patch);
    busy = false;
    background::letGo(std::move(done->patch));
}

// The model changed otherwise: the rows the refresh would change may be gone.
void TreeRefresher::abandonSlicing()
{
    if (!slicing)
        return;
    std::shared_ptr<Patch> patch = std::move(slicing->patch);
    slicing.reset();
    endRefresh(std::move(patch));
}

void TreeRefresher::applyWhole(Patch &patch)
{
    // Views would handle one removal per top-level row, each walking all their persistent indexes; the
    // reset from clear() below tells them everything at once.
    QList<Row> oldRows = takeAllRows(model);
    model->clear();
    model->setHorizontalHeaderLabels(treerows::headerLabels());
    // Subtrees enter the model whole, one insertion per top-level row.
    for (const Row &row : std::as_const(patch.made))
        model->appendRow(row);
    rowdisposal::dispose(std::move(oldRows));
}

// Gives the rows updates[begin, end) the parts of their changes that `parts` names, once each. Each changed
// item would tell the views once per role, and each changed row once more; they hear once per run of
// neighbouring changed rows, which is once per host when every row's time changed. Says whether any item
// changed.
bool TreeRefresher::updateRows(QStandardItem *parent, std::vector<RowUpdate> &updates, size_t begin,
                               size_t end, quint8 parts, const RowTree &now)
{
    struct Run
    {
        int first;
        int last;
        treerows::ColumnSpan columns;
    };
    const treerows::StatusPaints &paints = treerows::StatusPaints::prepared();
    std::vector<Run> runs;
    {
        const QSignalBlocker blocker(model);
        for (size_t u = begin; u < end; ++u) {
            RowUpdate &update = updates[u];
            const quint8 due = update.parts & parts;
            if (!due)
                continue;
            update.parts &= quint8(~due);
            const treerows::ColumnSpan changed =
                treerows::updateRow(parent, update.row, due, now.nodes[size_t(update.now)].row, paints);
            if (!runs.empty() && runs.back().last + 1 == update.row) {
                runs.back().last = update.row;
                runs.back().columns.add(changed);
            } else {
                runs.push_back({update.row, update.row, changed});
            }
        }
    }
    const QModelIndex parentIndex = parent == model->invisibleRootItem() ? QModelIndex() : parent->index();
    for (const Run &run : runs)
        emit model->dataChanged(model->index(run.first, run.columns.first, parentIndex),
                                model->index(run.last, run.columns.last, parentIndex));
    return !runs.empty();
}

void TreeRefresher::applyChanges(Patch &patch)
{
    const RowTree &now = *patch.result;
    QList<Row> gone;
    for (treerows::ParentChange &change : patch.changes) {
        QStandardItem *parent = change.parent ? change.parent : model->invisibleRootItem();
        if (!change.updates.empty())
            updateRows(parent, change.updates, 0, change.updates.size(), treerows::kAllParts, now);
        QHash<int, Row> moving;
        for (auto it = change.leaving.rbegin(); it != change.leaving.rend(); ++it) {
            Row row = parent->takeRow(it->row);
            if (it->comesBack)
                moving.insert(it->row, std::move(row));
            else
                gone.append(std::move(row));
        }
        for (const treerows::Arriving &arriving : change.arriving)
            parent->insertRow(arriving.row, arriving.takenRow >= 0 ? moving.take(arriving.takenRow)
                                                                   : patch.made.at(arriving.made));
    }
    rowdisposal::dispose(std::move(gone));
}

void buildTreeModel(const QJsonObject &tree, QStandardItemModel *model)
{
    TreeRefresher::of(model)->fill(tree);
}

void releaseRows(QStandardItemModel *model)
{
    TreeRefresher::of(model)->empty();
}

int shownDepth(QStandardItemModel *model)
{
    return TreeRefresher::of(model)->shownDepth();
}

QStringList flagTexts(QStandardItemModel *model)
{
    if (const std::optional<QStringList> known = TreeRefresher::of(model)->shownFlagTexts())
        return *known;
    QSet<QString> texts;
    std::vector<const QStandardItem *> parents{model->invisibleRootItem()};
    while (!parents.empty()) {
        const QStandardItem *parent = parents.back();
        parents.pop_back();
        for (int r = 0; r < parent->rowCount(); ++r) {
            if (const QStandardItem *flags = parent->child(r, treerows::kColumns - 1);
                flags && !flags->text().isEmpty())
                texts.insert(flags->text());
            if (const QStandardItem *child = parent->child(r, 0))
                parents.push_back(child);
        }
    }
    return texts.values();
}

bool refreshUnderWay(QStandardItemModel *model)
{
    return TreeRefresher::of(model)->underWay();
}

void waitForReleasedRows()
{
    rowdisposal::waitUntilIdle();
}

} // namespace treemodel
