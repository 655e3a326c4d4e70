#pragma once

#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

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
    // Whether a search text or the problems switch hides rows.
    bool isFiltering() const { return !filterText.isEmpty() || problemsOnly; }

    // Answers again, at once, for the rows whose parts changed, instead of from the event loop: a
    // refresh that changed rows in place expands the matches right after.
    void refilterNow();

    bool hasChildren(const QModelIndex &parent) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void forgetAll();
    void forgetBelow(const QModelIndex &parent, int row = -1);
    QSet<const QStandardItem *> rowsToShow(const QStandardItem *top) const;
    bool containsText(const QStandardItem *item) const;
    bool passesProblems(const QStandardItem *item) const;

    QStandardItemModel *items;
    QString filterText;
    bool problemsOnly = false;
    mutable QHash<const QStandardItem *, QSet<const QStandardItem *>> shownBelow;
    bool refilterPending = false;
};
