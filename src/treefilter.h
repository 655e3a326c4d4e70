#pragma once

#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

#include <vector>

class QDeadlineTimer;

class QStandardItem;
class QStandardItemModel;

// The filter of the tree: a row is found when its column-0 text contains the
// search text, ignoring case, and so is every row below a found row, so that
// a host that is found brings its checks and ports. A row is shown when it is
// found and (while only problems are asked for) its status word is not "ok",
// or when a row below it is shown. The toolkit's recursive filter finds that out again
// at every level, re-reading every text below each row it looks at, several
// times over on a large tree. This one reads each text once per search text:
// the first question about a row answers it for the whole top-level row it
// belongs to, which is kept until that part of the model changes. Only the
// item model given at construction is shown through it.
class TreeFilterProxy : public QSortFilterProxyModel
{
public:
    TreeFilterProxy(QStandardItemModel *items, QObject *parent);

    void setFilterText(const QString &text);
    // Of the found rows only those whose status word is not "ok", with the rows above them.
    void setProblemsOnly(bool on);
    // Both at once; the answers prepareFilter() worked out for them are used, not read again.
    void setFilter(const QString &text, bool problemsOnly);

    // Works out, until `deadline` and for at most `topsLeft` top-level rows (counted down), the answers of
    // setFilter(text, problemsOnly) that are not known yet, within a row in parts; says whether all are
    // known. What the proxy shows does not change. A changed row's answers are worked out again.
    bool prepareFilter(const QString &text, bool problemsOnly, const QDeadlineTimer &deadline, int &topsLeft);
    // Whether a search text or the problems switch hides rows.
    bool isFiltering() const { return !filterText.isEmpty() || problemsOnly; }

    // Until the next setFilter(), rows that change keep the answers they had and rows that arrive are
    // hidden: a refresh's changes are answered without reading any text, however many rows they touch.
    // prepareFilter() works out the changed rows' answers, setFilter() shows them.
    void freeze() { frozen = true; }

    // Answers again, at once, for the rows whose parts changed, instead of from the event loop: a
    // refresh that changed rows in place expands the matches right after.
    void refilterNow();

    bool hasChildren(const QModelIndex &parent) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    using ShownRows = QSet<const QStandardItem *>;
    struct Frame
    {
        const QStandardItem *item;
        int next;
        bool found;
        bool shown;
    };
    // The walk of one top-level row for prepareFilter(), where it stopped.
    struct Preparing
    {
        QString text;
        bool problemsOnly = false;
        QHash<const QStandardItem *, ShownRows> shownBelow;
        int nextTop = 0;
        std::vector<Frame> stack;
        ShownRows shown;
    };

    void forgetAll();
    void forgetPrepared(const QStandardItem *top);
    bool preparing(const QString &text, bool problemsOnly) const;
    bool prepareTop(const QDeadlineTimer &deadline);
    Frame frameOf(const QStandardItem *item, bool belowFound, const QString &text, bool problems) const;
    bool walkRows(std::vector<Frame> &stack, ShownRows &shown, const QString &text, bool problems,
                  const QDeadlineTimer *deadline) const;
    void forgetBelow(const QModelIndex &parent, int row = -1);
    QSet<const QStandardItem *> rowsToShow(const QStandardItem *top) const;
    const QStandardItem *topOf(const QStandardItem *parentItem, const QStandardItem *item) const;

    QStandardItemModel *items;
    QString filterText;
    bool problemsOnly = false;
    mutable QHash<const QStandardItem *, QSet<const QStandardItem *>> shownBelow;
    bool refilterPending = false;
    Preparing prepared;
    bool frozen = false;
    // Top-level rows whose answers are kept while frozen, though a row below them changed.
    QSet<const QStandardItem *> staleTops;
    mutable const QStandardItem *lastParent = nullptr;
    mutable const QStandardItem *lastTop = nullptr;
};
