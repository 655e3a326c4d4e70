#pragma once

#include "targetrecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QWidget>

#include <vector>

namespace treereader {
struct RowTree;
}

class QLabel;
class QMenu;
class QModelIndex;
class QPoint;
class QStandardItem;
class QStandardItemModel;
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
    // asked, with the rows above them; an empty text and no problems switch show every row.
    void applyFilter(const QString &text, bool problemsOnly);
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
    void prepareForRows();
    void showNewRows();
    void fitColumns();
    // Every change of the rows or the filter starts here: the view must hold no current row and no
    // selection while the proxy changes, or it moves them half-way through the change and reads rows the
    // proxy is not done with. Returns the key of the row that was current.
    QString releaseShownRows();
    // After such a change: the remembered open rows (all rows while filtering) and the current row again.
    void showOpenAndCurrentRows(const QString &currentKey);
    void fitFlagsColumn();
    void expandRows(const std::vector<QStandardItem *> &rows);
    void makeCurrent(QStandardItem *item);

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
};
