#include "treepane.h"

#include "treefilter.h"
#include "treemodel.h"
#include "treestate.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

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

// A slice of a filter change keeps the GUI thread about this long. Letting the view go of its rows and
// switching the filter cannot be split; either starts only early in a slice, so that a key pressed
// meanwhile waits for one of them or for a slice, never for both. The slice a key starts itself is short:
// the key shows only once it is done. A small tree's filter is done in it all the same.
constexpr int FilterSliceMs = 8;
constexpr int FirstSliceMs = 2;
constexpr int WholeStepStartMs = 2;
constexpr int ExpansionsPerClockLook = 16;
constexpr int UnlimitedRows = std::numeric_limits<int>::max();

} // namespace

TreePane::TreePane(QWidget *parent)
    : QWidget(parent)
    , model(new QStandardItemModel(this))
    , refresher(treemodel::TreeRefresher::of(model))
    , proxy(new TreeFilterProxy(model, this))
    , tree(new QTreeView(this))
    , passSlices(new QTimer(this))
    , rowsPerSlice(UnlimitedRows)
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

    passSlices->setSingleShot(true);
    passSlices->setInterval(0);
    connect(passSlices, &QTimer::timeout, this, [this] { runSlice(false, FilterSliceMs); });
    // Indexes of rows still to be expanded are good only while the proxy's rows stay as they are.
    connect(proxy, &QAbstractItemModel::rowsAboutToBeInserted, this, &TreePane::forgetRowsToExpand);
    connect(proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TreePane::forgetRowsToExpand);
    connect(proxy, &QAbstractItemModel::layoutAboutToBeChanged, this, &TreePane::forgetRowsToExpand);
    connect(proxy, &QAbstractItemModel::modelAboutToBeReset, this, &TreePane::forgetRowsToExpand);

    connect(refresher, &treemodel::TreeRefresher::applyDue, this, &TreePane::releaseBeforeRows);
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
// With a search that keeps many rows open, letting the view go of them takes about as long as the
// refresh's changes: done a turn before them, each takes a turn of its own.
void TreePane::releaseBeforeRows()
{
    if (!proxy->isFiltering() && !pass)
        return;
    keyBeforeRefresh = keyToKeep();
    passCutByRefresh = true;
    pass.reset();
    passSlices->stop();
    if (proxy->isFiltering())
        proxy->freeze();
    releaseShownRows();
    // Queued after the turn that applies the refresh: a refresh dropped instead leaves the filter to show.
    QTimer::singleShot(0, this, &TreePane::resumeAfterDroppedRefresh);
}

void TreePane::resumeAfterDroppedRefresh()
{
    if (!passCutByRefresh || refresher->underWay())
        return;
    passCutByRefresh = false;
    startPass(wantedText, wantedProblemsOnly, std::exchange(keyBeforeRefresh, QString()));
    runSlice(false, FilterSliceMs);
}

void TreePane::prepareForRows()
{
    if (!firstTree)
        headerState = tree->header()->saveState();
    const QString pending = keyToKeep();
    // A filter under way starts again on the new rows.
    passCutByRefresh = passCutByRefresh || pass.has_value();
    pass.reset();
    passSlices->stop();
    // The pass that follows the refresh works out what its changes show.
    if (proxy->isFiltering())
        proxy->freeze();
    keyBeforeRefresh = releaseShownRows();
    if (keyBeforeRefresh.isEmpty())
        keyBeforeRefresh = pending;
}

// While filtering, the changed rows are filtered and expanded in slices like a filter change, and the
// tree is shown once that is done.
void TreePane::showNewRows()
{
    fitColumns();
    fitFlagsColumn();
    const bool passCut = std::exchange(passCutByRefresh, false);
    if (proxy->isFiltering() || passCut) {
        treeShownDue = true;
        startPass(wantedText, wantedProblemsOnly, std::exchange(keyBeforeRefresh, QString()));
        // Not in the turn that applied the refresh, which took its time already.
        passSlices->start();
        return;
    }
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
    startPass(text.trimmed(), problemsOnly, keyToKeep());
    runSlice(false, FirstSliceMs);
}

void TreePane::completeFilter()
{
    runSlice(true, FilterSliceMs);
}

void TreePane::startPass(const QString &text, bool problemsOnly, const QString &currentKey)
{
    wantedText = text;
    wantedProblemsOnly = problemsOnly;
    pass = FilterPass();
    pass->text = text;
    pass->problemsOnly = problemsOnly;
    pass->currentKey = currentKey;
}

// The current row; while a filter under way or a refresh has yet to make its row current, that row.
QString TreePane::keyToKeep() const
{
    const QString current = keyAt(tree->currentIndex());
    if (!current.isEmpty())
        return current;
    return pass ? pass->currentKey : keyBeforeRefresh;
}

void TreePane::runSlice(bool whole, int sliceMs)
{
    if (menuOpen && !whole)
        return;
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer deadline =
        whole ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(sliceMs, Qt::PreciseTimer);
    int rowsLeft = whole ? UnlimitedRows : rowsPerSlice;
    while (pass && rowsLeft > 0 && !deadline.hasExpired()) {
        const bool wholeStep = pass->step == PassStep::Release || pass->step == PassStep::Switch;
        if (!whole && wholeStep && clock.elapsed() >= WholeStepStartMs)
            break;
        if (!runStep(*pass, deadline, rowsLeft, whole))
            break;
    }
    if (pass && !menuOpen)
        passSlices->start();
}

// Does the pass's step, or as much of it as the deadline and the rows left allow; says whether it is done.
bool TreePane::runStep(FilterPass &at, const QDeadlineTimer &deadline, int &rowsLeft, bool whole)
{
    switch (at.step) {
    case PassStep::Answers:
        if (!proxy->prepareFilter(at.text, at.problemsOnly, deadline, rowsLeft))
            return false;
        at.step = PassStep::Release;
        return true;
    case PassStep::Release:
        // A row made current meanwhile is the one to keep.
        if (const QString key = releaseShownRows(); !key.isEmpty())
            at.currentKey = key;
        --rowsLeft;
        at.step = PassStep::Switch;
        return true;
    case PassStep::Switch:
        switchFilter(at);
        --rowsLeft;
        at.step = proxy->isFiltering() ? PassStep::Expand : PassStep::Finish;
        return true;
    case PassStep::Expand:
        // What is left done at once costs the view one layout of all rows, where row by row it lays out
        // each expansion on its own.
        if (whole)
            expandAllShownRows();
        else if (!expandShownRows(at, deadline, rowsLeft))
            return false;
        at.step = PassStep::Finish;
        return true;
    case PassStep::Finish:
        finishPass();
        return true;
    }
    return true;
}

void TreePane::switchFilter(FilterPass &at)
{
    // The proxy carries a filter change through every row it has mapped, one signal per changed range, and
    // every signal walks all the view's expanded rows. Dropping both first leaves it nothing to carry: the
    // view maps again only what it shows afterwards.
    proxy->invalidate();
    proxy->setFilter(at.text, at.problemsOnly);
    showNoMatchesNote();
    if (!proxy->isFiltering()) {
        showOpenAndCurrentRows(std::exchange(at.currentKey, QString()));
        return;
    }
    // Laid out while it shows only the top-level rows, the view lays out each row expanded from here on
    // by itself: no layout of all rows at once.
    tree->doItemsLayout();
}

// Every row the filter shows with rows below it, parents before their rows, so each expansion lays out
// only the rows it adds.
bool TreePane::expandShownRows(FilterPass &at, const QDeadlineTimer &deadline, int &rowsLeft)
{
    if (!at.seeded)
        seedExpansion(at);
    restoring = true;
    int sinceClockLook = 0;
    while (!at.toExpand.empty() && rowsLeft > 0) {
        if (++sinceClockLook == ExpansionsPerClockLook) {
            sinceClockLook = 0;
            if (deadline.hasExpired())
                break;
        }
        const auto [index, level] = at.toExpand.back();
        at.toExpand.pop_back();
        expandWithRows(at, index, level);
        --rowsLeft;
    }
    restoring = false;
    return at.toExpand.empty();
}

void TreePane::expandAllShownRows()
{
    restoring = true;
    treestate::expandAllRows(tree, model);
    restoring = false;
}

void TreePane::seedExpansion(FilterPass &at)
{
    at.seeded = true;
    at.toExpand.clear();
    pushRowsToExpand(at, QModelIndex(), 1);
}

// Rows that hold no rows in the model hold none in the view either, and need no look through the proxy.
void TreePane::pushRowsToExpand(FilterPass &at, const QModelIndex &parent, int level)
{
    if (level > treestate::ExpandAllDepth)
        return;
    for (int row = proxy->rowCount(parent) - 1; row >= 0; --row) {
        const QModelIndex child = proxy->index(row, 0, parent);
        if (model->hasChildren(proxy->mapToSource(child)))
            at.toExpand.push_back({child, level});
    }
}

void TreePane::expandWithRows(FilterPass &at, const QModelIndex &index, int level)
{
    if (!proxy->hasChildren(index))
        return;
    tree->expand(index);
    pushRowsToExpand(at, index, level + 1);
}

void TreePane::forgetRowsToExpand()
{
    if (!pass)
        return;
    pass->toExpand.clear();
    pass->seeded = false;
}

void TreePane::finishPass()
{
    const QString currentKey = std::move(pass->currentKey);
    pass.reset();
    if (!currentKey.isEmpty() && !tree->currentIndex().isValid())
        restoreCurrent(currentKey);
    if (std::exchange(firstRowWanted, false))
        makeFirstRowCurrent();
    showNoMatchesNote();
    emit filterShown();
    if (std::exchange(treeShownDue, false))
        emit treeShown();
}

void TreePane::focusTree()
{
    tree->setFocus(Qt::ShortcutFocusReason);
    // The first row of a filter under way is not known yet.
    if (pass)
        firstRowWanted = true;
    else
        makeFirstRowCurrent();
}

void TreePane::makeFirstRowCurrent()
{
    if (tree->currentIndex().isValid())
        return;
    const QModelIndex first = proxy->index(0, 0);
    if (first.isValid())
        tree->setCurrentIndex(first);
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
    connect(&menu, &QMenu::aboutToHide, this, &TreePane::resumeFilter);
    refresher->hold();
    menuOpen = true;
    menu.exec(tree->viewport()->mapToGlobal(pos));
    refresher->release();
    resumeFilter();
}

void TreePane::resumeFilter()
{
    if (!std::exchange(menuOpen, false))
        return;
    if (pass)
        passSlices->start();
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
