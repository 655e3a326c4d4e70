#pragma once

#include "targetrecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace treereader {
struct RowTree;
}

class QDeadlineTimer;
class QLabel;
class QMenu;
class QModelIndex;
class QPoint;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class QTreeView;
class TreeFilterProxy;

namespace treemodel {
class TreeRefresher;
}

// The monitored tree as the overview tab shows it: the view, its filter, and the memory of which rows were
// open and current, kept across refreshes and filter changes by item key.
class TreePane : public QWidget
{
    Q_OBJECT
public:
    explicit TreePane(QWidget *parent = nullptr);
    ~TreePane() override;

    // Hands the server's document to the model's refresher; treeShown() follows once the rows show it.
    void showTree(const QJsonObject &document);
    // The same for the rows read from the server's answer as it arrived.
    void showRows(treereader::RowTree &&rows);
    // Shows the rows whose column-0 text contains `text` (ignoring case), of those only the problems when
    // asked, with the rows above them; an empty text and no problems switch show every row. On a large
    // tree the work goes on in slices with the event loop running in between, so keys pressed meanwhile
    // wait for no more than a slice; a newer filter takes over from one under way. Until filterShown()
    // the view shows the rows of the filter before, or those of the new one not yet all expanded.
    void applyFilter(const QString &text, bool problemsOnly);
    // Does what is left of the filter under way at once.
    void completeFilter();
    bool filterUnderWay() const { return pass.has_value(); }
    // At most this many rows worked through per slice (the clock bounds a slice too): small numbers let
    // tests see a filter taken over at every point of its work.
    void setRowsPerSlice(int rows) { rowsPerSlice = rows; }
    void focusTree();

    // Memory of expanded and current rows across rebuilds, by item key.
    QString keyAt(const QModelIndex &index) const;
    void rememberExpanded(const QModelIndex &index);
    void forgetExpanded(const QModelIndex &index);
    void restoreExpanded();
    void restoreCurrent(const QString &key);

    // Acting on rows: the context menu at a point of the view's viewport, a double click, Return.
    void contextMenu(const QPoint &pos);
    void onDoubleClick(const QModelIndex &index);
    void activateCurrent();

    // Whether a row of this key exists and the filter hides it.
    bool isFilteredOut(const QString &key) const;
    // Makes the row of this key current and in view, and gives the tree the focus.
    void showRow(const QString &key);

Q_SIGNALS:
    // The rows show the latest document handed to showTree, with the remembered rows open and current.
    void treeShown();
    // The rows show the latest filter asked for, with the rows open and current that it shows so.
    void filterShown();
    // The context menu of a row is about to open: the receiver fills `menu` with the row's entries (none
    // means no menu).
    void menuWanted(QMenu *menu, const TargetRecord &target, const QString &status);
    // A check's or a port's row was double-clicked, or Return was pressed on it.
    void itemActivated(const TargetRecord &target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addNoMatchesNote();
    void showNoMatchesNote();
    QStandardItem *rowItem(const QModelIndex &index) const;
    TargetRecord targetAt(const QModelIndex &index) const;
    // Before a refresh is applied; and after it, what the view showed is shown again.
    void releaseBeforeRows();
    void resumeAfterDroppedRefresh();
    void prepareForRows();
    void showNewRows();
    void fitColumns();
    // Every change of the rows or the filter starts here: the view must hold no current row and no
    // selection while the proxy changes, or it moves them half-way through the change and reads rows the
    // proxy is not done with. Returns the key of the row that was current.
    QString releaseShownRows();
    // After such a change without a filter: the remembered open rows and the current row again.
    void showOpenAndCurrentRows(const QString &currentKey);
    void fitFlagsColumn();
    void expandRows(const std::vector<QStandardItem *> &rows);
    void makeCurrent(QStandardItem *item);

    // A filter change under way, and the step it is at.
    enum class PassStep { Answers, Release, Switch, Expand, Finish };
    struct FilterPass
    {
        QString text;
        bool problemsOnly = false;
        // The row to make current at the end, unless another one is made current meanwhile.
        QString currentKey;
        PassStep step = PassStep::Answers;
        // Rows the filter shows whose rows are still to be expanded, the next one last, with their levels.
        std::vector<std::pair<QModelIndex, int>> toExpand;
        bool seeded = false;
    };
    void startPass(const QString &text, bool problemsOnly, const QString &currentKey);
    QString keyToKeep() const;
    // One slice of the pass under way of about `sliceMs`, or (`whole`) all that is left of it.
    void runSlice(bool whole, int sliceMs);
    bool runStep(FilterPass &at, const QDeadlineTimer &deadline, int &rowsLeft, bool whole);
    void switchFilter(FilterPass &at);
    bool expandShownRows(FilterPass &at, const QDeadlineTimer &deadline, int &rowsLeft);
    void expandAllShownRows();
    void seedExpansion(FilterPass &at);
    void pushRowsToExpand(FilterPass &at, const QModelIndex &parent, int level);
    void expandWithRows(FilterPass &at, const QModelIndex &index, int level);
    void forgetRowsToExpand();
    void finishPass();
    void makeFirstRowCurrent();
    void resumeFilter();

    QStandardItemModel *model;
    treemodel::TreeRefresher *refresher;
    TreeFilterProxy *proxy;
    QTreeView *tree;
    QLabel *noMatchesNote = nullptr;
    QSet<QString> expandedKeys;
    QString keyBeforeRefresh;
    QByteArray headerState;
    bool restoring = false;
    bool firstTree = true;
    std::optional<FilterPass> pass;
    // The filter last asked for, which a pass under way or done shows.
    QString wantedText;
    bool wantedProblemsOnly = false;
    bool passCutByRefresh = false;
    QTimer *passSlices;
    int rowsPerSlice;
    // While a context menu is open no filter work moves the rows under the pointer.
    bool menuOpen = false;
    // A refresh that filters is shown once its filter pass is done.
    bool treeShownDue = false;
    // Return or Escape in the search field while a filter was under way.
    bool firstRowWanted = false;
};
