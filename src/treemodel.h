#pragma once

#include "treeitem.h"
#include "treereader.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QStandardItem;
class QStandardItemModel;
class QTimer;

namespace treerows {
struct Patch;
struct RowUpdate;
} // namespace treerows

namespace treemodel {

// Refills `model` in place from the server's tree document: afterwards it holds exactly the rows of the
// document, whatever it held before. Rows that stay are changed in place, so views keep their state. It
// completes or supersedes a refresh under way, and tells no one.
void buildTreeModel(const QJsonObject &tree, QStandardItemModel *model);

// Keeps one model filled from the server's tree documents, the comparison with the rows shown done off the
// GUI thread. Once the changes are worked out, the texts outside column 0 that changed are changed in
// slices, the event loop running in between; then aboutToApply(), the other changes (which take time in
// proportion to what changed) and applied(), one after the other. A newer document waits for the refresh
// under way, the newest one only. Lives as a child of its model, so a refresh for a destroyed model is
// dropped. Any change to the model that a refresh did not make means its rows are no longer known, and the
// next refresh makes every row anew.
class TreeRefresher : public QObject
{
    Q_OBJECT
public:
    // The model's refresher, made at the first call.
    static TreeRefresher *of(QStandardItemModel *model);
    ~TreeRefresher() override;

    void refresh(const QJsonObject &tree);
    // The same for rows read already from the server's answer.
    void refresh(treereader::RowTree &&rows);
    // While held, no refresh changes which rows there are, their names or their status words: the newest
    // document waits, and a refresh worked out meanwhile changes only its texts until released.
    void hold();
    void release();

    // Whether a document handed to refresh() has not been shown yet.
    bool underWay() const { return busy || waiting.has_value(); }
    // How many levels of rows the model holds at most, as the last refill left it; -1 when not known.
    int shownDepth() const;
    // The distinct non-empty flag texts as the last refill left them, when known.
    std::optional<QStringList> shownFlagTexts() const;

    // For the synchronous refill and the release of rows: what they do to the model is known to it.
    void fill(const QJsonObject &tree);
    void empty();

Q_SIGNALS:
    void aboutToApply();
    void applied();

private:
    struct Slicing;
    explicit TreeRefresher(QStandardItemModel *model);
    void forgetChange();
    void apply(treerows::Patch &patch);
    void forgetPending();
    void dropWaiting();
    void startNext();
    void arrived(std::shared_ptr<treerows::Patch> patch, quint64 started);
    void changeTexts();
    void finishSlicing();
    bool changeSliceOfTexts(Slicing &at);
    void endRefresh(std::shared_ptr<treerows::Patch> patch);
    void completeSlicing();
    void abandonSlicing();
    void applyWhole(treerows::Patch &patch);
    void applyChanges(treerows::Patch &patch);
    bool updateRows(QStandardItem *parent, std::vector<treerows::RowUpdate> &updates, size_t begin,
                    size_t end, quint8 parts, const treereader::RowTree &now);

    QStandardItemModel *model;
    std::shared_ptr<const treereader::RowTree> shown;
    std::unique_ptr<Slicing> slicing;
    bool applying = false;
    bool busy = false;
    bool held = false;
    quint64 generation = 0;
    void refresh(treereader::TreeSource &&source);

    std::optional<treereader::TreeSource> waiting;
    QTimer *heapTrim;
};

// Empties the model, freeing its rows off the GUI thread and without recursion however deep they nest.
// Call before a model with a large or deep tree is destroyed: the toolkit deletes rows recursively.
void releaseRows(QStandardItemModel *model);

// How many levels of rows the model holds at most, as the last refill left it (the top level is 1); -1
// when the model was changed otherwise since.
int shownDepth(QStandardItemModel *model);

// Whether a document handed to the model's refresher has not been shown yet.
bool refreshUnderWay(QStandardItemModel *model);

// The distinct non-empty texts of the flags column, as the last refill left them (read from the rows when
// the model was changed otherwise since).
QStringList flagTexts(QStandardItemModel *model);

// The rows buildTreeModel replaces are freed on a background thread; this waits until they are.
void waitForReleasedRows();

} // namespace treemodel
