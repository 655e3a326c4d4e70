#include "treepane.h"

#include "treefilter.h"
#include "treemodel.h"
#include "treestate.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int NameColumnWidth = 380;
constexpr int StatusColumnWidth = 110;
constexpr int LastOkColumnWidth = 170;
constexpr int NameColumn = 0;
constexpr int StatusColumn = 1;
constexpr int OutputColumn = 2;
constexpr int LastOkColumn = 3;
constexpr int FlagsColumn = 4;

const QString NoMatchesText = QStringLiteral("Inga träffar");

} // namespace

TreePane::TreePane(QWidget *parent)
    : QWidget(parent)
    , model(new QStandardItemModel(this))
    , refresher(treemodel::TreeRefresher::of(model))
    , proxy(new TreeFilterProxy(model, this))
    , tree(new QTreeView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree);
    setFocusProxy(tree);
    model->setObjectName(QStringLiteral("treeModel"));

    tree->setObjectName(QStringLiteral("tree"));
    tree->setModel(proxy);
    tree->setAlternatingRowColors(true);
    // Every row is one line of text with a dot; uniform heights spare the view from measuring each of the
    // many rows on every layout.
    tree->setUniformRowHeights(true);
    connect(tree, &QTreeView::expanded, this, &TreePane::rememberExpanded);
    connect(tree, &QTreeView::collapsed, this, &TreePane::forgetExpanded);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeView::customContextMenuRequested, this, &TreePane::contextMenu);
    connect(tree, &QTreeView::doubleClicked, this, &TreePane::onDoubleClick);
    tree->installEventFilter(this);
    addNoMatchesNote();

    connect(refresher, &treemodel::TreeRefresher::aboutToApply, this, &TreePane::prepareForRows);
    connect(refresher, &treemodel::TreeRefresher::applied, this, &TreePane::showNewRows);
}

TreePane::~TreePane()
{
    // The toolkit would delete the rows recursively, level by level of the groups the server nests.
    treemodel::releaseRows(model);
}

// Over the empty viewport, so a filter that keeps no row does not look like a site without rows or a
// window that never got its tree.
void TreePane::addNoMatchesNote()
{
    noMatchesNote = new QLabel(NoMatchesText, tree->viewport());
    noMatchesNote->setObjectName(QStringLiteral("noMatchesNote"));
    noMatchesNote->setTextFormat(Qt::PlainText);
    noMatchesNote->setForegroundRole(QPalette::PlaceholderText);
    noMatchesNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    noMatchesNote->hide();
    auto *layout = new QVBoxLayout(tree->viewport());
    layout->addWidget(noMatchesNote, 0, Qt::AlignCenter);
    // Rows also come and go outside a refresh or a filter change, when the proxy answers a changed row.
    connect(proxy, &QAbstractItemModel::rowsInserted, this, &TreePane::showNoMatchesNote);
    connect(proxy, &QAbstractItemModel::rowsRemoved, this, &TreePane::showNoMatchesNote);
    connect(proxy, &QAbstractItemModel::modelReset, this, &TreePane::showNoMatchesNote);
    connect(proxy, &QAbstractItemModel::layoutChanged, this, &TreePane::showNoMatchesNote);
}

// Only while a filter hides every row of a tree that has rows: before the first tree there is nothing a
// search could have missed.
void TreePane::showNoMatchesNote()
{
    noMatchesNote->setVisible(proxy->isFiltering() && model->rowCount() > 0 && proxy->rowCount() == 0);
}

void TreePane::showTree(const QJsonObject &document)
{
    refresher->refresh(document);
}

void TreePane::showRows(treereader::RowTree &&rows)
{
    refresher->refresh(std::move(rows));
}

// Rows that stay are changed in place, so the view would keep whatever it had open and current; after a
// refresh it shows the remembered rows open and the remembered row current, as after a rebuild. Collapsing
// first also spares the view from following the changes in rows it shows.
void TreePane::prepareForRows()
{
    if (!firstTree)
        headerState = tree->header()->saveState();
    keyBeforeRefresh = releaseShownRows();
}

void TreePane::showNewRows()
{
    if (proxy->isFiltering())
        proxy->refilterNow();
    fitColumns();
    fitFlagsColumn();
    showOpenAndCurrentRows(keyBeforeRefresh);
    keyBeforeRefresh.clear();
    showNoMatchesNote();
    emit treeShown();
}

// The first tree gets the columns' widths; later ones keep what the operator made of them.
void TreePane::fitColumns()
{
    QHeaderView *header = tree->header();
    if (firstTree) {
        firstTree = false;
        header->resizeSection(NameColumn, NameColumnWidth);
        header->resizeSection(StatusColumn, StatusColumnWidth);
        header->resizeSection(LastOkColumn, LastOkColumnWidth);
    } else {
        header->restoreState(headerState);
    }
    header->setStretchLastSection(false);
    header->setSectionResizeMode(OutputColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FlagsColumn, QHeaderView::Fixed);
}

QString TreePane::releaseShownRows()
{
    const QString currentKey = keyAt(tree->currentIndex());
    restoring = true;
    tree->selectionModel()->clear();
    // Closes every row like collapsing all, but leaves the view to lay out its rows only when next asked:
    // until then the changes that follow cost it nothing, however many rows they touch.
    tree->reset();
    restoring = false;
    return currentKey;
}

void TreePane::showOpenAndCurrentRows(const QString &currentKey)
{
    if (proxy->isFiltering()) {
        restoring = true;
        treestate::expandAllRows(tree, model);
        restoring = false;
        if (!currentKey.isEmpty())
            restoreCurrent(currentKey);
        return;
    }
    // Expanded rows first, then the current row, from one walk.
    const treestate::RowsFound found =
        treestate::findRows(model->invisibleRootItem(), expandedKeys, currentKey);
    expandRows(found.expanded);
    makeCurrent(found.current);
}

// The width the header's own fitting to contents gives, worked out from the few distinct flag texts
// instead of by measuring rows. It covers every row, also those out of sight or below closed rows.
void TreePane::fitFlagsColumn()
{
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = tree->textElideMode();
    QHeaderView *header = tree->header();
    int width = header->sectionSizeHint(FlagsColumn);
    const QStringList texts = treemodel::flagTexts(model);
    for (const QString &text : texts) {
        option.text = text;
        width = std::max(
            width, tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), tree).width());
    }
    header->resizeSection(FlagsColumn,
                          std::clamp(width, header->minimumSectionSize(), header->maximumSectionSize()));
}

void TreePane::applyFilter(const QString &text, bool problemsOnly)
{
    const QString currentKey = releaseShownRows();
    // The proxy carries a filter change through every row it has mapped, one signal per changed range, and
    // every signal walks all the view's expanded rows. Dropping both first leaves it nothing to carry: the
    // view maps again only what it shows afterwards.
    proxy->invalidate();
    proxy->setProblemsOnly(problemsOnly);
    proxy->setFilterText(text.trimmed());
    showNoMatchesNote();
    showOpenAndCurrentRows(currentKey);
}

void TreePane::focusTree()
{
    tree->setFocus(Qt::ShortcutFocusReason);
    if (!tree->currentIndex().isValid()) {
        const QModelIndex first = proxy->index(0, 0);
        if (first.isValid())
            tree->setCurrentIndex(first);
    }
}

// The column-0 item of the row of a view index, whichever column it names.
QStandardItem *TreePane::rowItem(const QModelIndex &index) const
{
    QModelIndex source = proxy->mapToSource(index);
    if (source.isValid() && source.column() != 0)
        source = source.siblingAtColumn(0);
    return model->itemFromIndex(source);
}

TargetRecord TreePane::targetAt(const QModelIndex &index) const
{
    const QStandardItem *item = rowItem(index);
    return item ? item->data(treemodel::TargetRole).value<TargetRecord>() : TargetRecord();
}

QString TreePane::keyAt(const QModelIndex &index) const
{
    const QStandardItem *item = rowItem(index);
    return item ? treemodel::itemKey(item) : QString();
}

void TreePane::rememberExpanded(const QModelIndex &index)
{
    if (restoring)
        return;
    const QString key = keyAt(index);
    if (!key.isEmpty())
        expandedKeys.insert(key);
}

void TreePane::forgetExpanded(const QModelIndex &index)
{
    if (restoring)
        return;
    expandedKeys.remove(keyAt(index));
}

void TreePane::restoreExpanded()
{
    if (!expandedKeys.isEmpty())
        expandRows(treestate::findRows(model->invisibleRootItem(), expandedKeys, QString()).expanded);
}

void TreePane::restoreCurrent(const QString &key)
{
    makeCurrent(treestate::findRows(model->invisibleRootItem(), {}, key).current);
}

bool TreePane::isFilteredOut(const QString &key) const
{
    const QStandardItem *row = treestate::findRows(model->invisibleRootItem(), {}, key).current;
    return row && !proxy->mapFromSource(row->index()).isValid();
}

void TreePane::showRow(const QString &key)
{
    QStandardItem *row = treestate::findRows(model->invisibleRootItem(), {}, key).current;
    if (!row)
        return;
    makeCurrent(row);
    tree->setFocus(Qt::OtherFocusReason);
}

void TreePane::expandRows(const std::vector<QStandardItem *> &rows)
{
    restoring = true;
    for (QStandardItem *item : rows) {
        const QModelIndex index = proxy->mapFromSource(item->index());
        if (index.isValid())
            tree->setExpanded(index, true);
    }
    restoring = false;
}

void TreePane::makeCurrent(QStandardItem *item)
{
    if (!item)
        return;
    const QModelIndex index = proxy->mapFromSource(item->index());
    if (!index.isValid())
        return;
    restoring = true;
    tree->setCurrentIndex(index);
    tree->scrollTo(index);
    restoring = false;
}

bool TreePane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            activateCurrent();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// While the menu is open refreshes wait, so rows do not move under the pointer. The chosen entry runs
// before exec() returns, while the menu is already hidden: refreshes wait only while the operator aims.
void TreePane::contextMenu(const QPoint &pos)
{
    const QStandardItem *item = rowItem(tree->indexAt(pos));
    if (!item)
        return;
    const TargetRecord target = item->data(treemodel::TargetRole).value<TargetRecord>();
    if (target.isNone())
        return;
    QMenu menu(this);
    emit menuWanted(&menu, target, item->data(treemodel::StatusRole).toString());
    if (menu.isEmpty())
        return;
    connect(&menu, &QMenu::aboutToHide, refresher, &treemodel::TreeRefresher::release);
    refresher->hold();
    menu.exec(tree->viewport()->mapToGlobal(pos));
    refresher->release();
}

void TreePane::onDoubleClick(const QModelIndex &index)
{
    // Rows with rows keep the view's own double click: it expands and collapses them.
    const TargetRecord target = targetAt(index);
    if (target.isItem())
        emit itemActivated(target);
}

void TreePane::activateCurrent()
{
    const QModelIndex current = tree->currentIndex();
    if (!current.isValid())
        return;
    const TargetRecord target = targetAt(current);
    if (target.isItem()) {
        emit itemActivated(target);
        return;
    }
    // Expansion belongs to the row's first column; the signals it sends are recorded like a click on the
    // arrow.
    const QModelIndex row = current.siblingAtColumn(0);
    tree->setExpanded(row, !tree->isExpanded(row));
}
