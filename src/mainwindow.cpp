#include "mainwindow.h"

#include "apiclient.h"
#include "icons.h"
#include "poller.h"
#include "settings.h"
#include "tray.h"
#include "treemodel.h"
#include "version.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int WindowWidth = 1150;
constexpr int WindowHeight = 720;
constexpr int IconSize = 64;
constexpr int PollerStopWaitMs = 3000;
constexpr int ErrorMessageMs = 10000;
constexpr int NameColumnWidth = 380;
constexpr int StatusColumnWidth = 110;
constexpr int LastOkColumnWidth = 170;
constexpr int OutputColumn = 2;
constexpr int FlagsColumn = 4;

const QString DefaultStatusWord = QStringLiteral("ok");
const QString AuthLostText =
    QStringLiteral("Inloggningen har gått ut eller återkallats.\nStarta om GUI:t och logga in igen.");

bool rolesAllowActing(const QJsonObject &user)
{
    const QJsonArray roles = user.value(QStringLiteral("roles")).toArray();
    for (const QJsonValue &role : roles) {
        const QString name = role.toString();
        if (name == QLatin1String("admin") || name == QLatin1String("operator"))
            return true;
    }
    return false;
}

// A summary counter: a JSON number that is a whole 32-bit value, else 0.
int counter(const QJsonObject &summary, const char *name)
{
    const QJsonValue value = summary.value(QLatin1String(name));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

// The filter of the tree: a row is shown when its column-0 text contains the
// search text, ignoring case, or when a row below it does. The toolkit's
// recursive filter finds that out again at every level, re-reading every text
// below each row it looks at, several times over on a large tree. This one
// reads each text once per search text: the first question about a row
// answers it for the whole top-level row it belongs to, which is kept until
// that part of the model changes. Only the item model of the window is shown
// through it.
class TreeFilterProxy : public QSortFilterProxyModel
{
public:
    explicit TreeFilterProxy(QStandardItemModel *items, QObject *parent)
        : QSortFilterProxyModel(parent), items(items)
    {
        // Connected before the proxy's own handlers, which ask about the changed rows at once.
        connect(items, &QAbstractItemModel::modelAboutToBeReset, this, &TreeFilterProxy::forgetAll);
        connect(items, &QAbstractItemModel::layoutAboutToBeChanged, this, &TreeFilterProxy::forgetAll);
        connect(items, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &parent) { forgetBelow(parent); });
        connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    forgetBelow(parent);
                    if (!parent.isValid()) {
                        for (int row = first; row <= last; ++row)
                            shownBelow.remove(this->items->item(row, 0));
                    }
                });
        connect(items, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft) { forgetBelow(topLeft.parent(), topLeft.row()); });
        setSourceModel(items);
        setFilterCaseSensitivity(Qt::CaseInsensitive);
        setFilterKeyColumn(0);
    }

    // Answers again, at once, for the rows whose parts changed, instead of from the event loop: a
    // refresh that changed rows in place expands the matches right after.
    void refilterNow()
    {
        if (!refilterPending)
            return;
        refilterPending = false;
        invalidateFilter();
    }

    void setFilterText(const QString &text)
    {
        filterText = text;
        forgetAll();
        setFilterFixedString(text);
    }

    bool hasChildren(const QModelIndex &parent) const override
    {
        // Without a search text every row passes, so a row has rows in the
        // view exactly when it has rows in the model; the base class would
        // map all rows below every row the view draws just to answer that.
        if (!filterText.isEmpty())
            return QSortFilterProxyModel::hasChildren(parent);
        const QModelIndex source = mapToSource(parent);
        if (parent.isValid() && !source.isValid())
            return false;
        return items->hasChildren(source);
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override
    {
        if (filterText.isEmpty())
            return true;
        const QStandardItem *parentItem =
            sourceParent.isValid() ? items->itemFromIndex(sourceParent) : items->invisibleRootItem();
        const QStandardItem *item = parentItem ? parentItem->child(sourceRow, 0) : nullptr;
        if (!item)
            return false;
        const QStandardItem *top = item;
        while (top->parent())
            top = top->parent();
        auto found = shownBelow.find(top);
        if (found == shownBelow.end())
            found = shownBelow.insert(top, rowsToShow(top));
        return found->contains(item);
    }

private:
    void forgetAll() { shownBelow.clear(); }

    // Forgets the answers for the top-level row that holds `parent` (or, for
    // the top level, the row `row`). A change below the top level can change
    // the answers for rows above it, which the proxy would not ask again.
    void forgetBelow(const QModelIndex &parent, int row = -1)
    {
        if (filterText.isEmpty())
            return;
        QModelIndex top = parent.isValid() ? parent : items->index(row, 0);
        while (top.parent().isValid())
            top = top.parent();
        if (top.isValid())
            shownBelow.remove(items->itemFromIndex(top));
        if (parent.isValid() && !refilterPending) {
            refilterPending = true;
            QMetaObject::invokeMethod(
                this, [this] { refilterNow(); }, Qt::QueuedConnection);
        }
    }

    // The rows of `top`'s subtree, itself included, whose own text or a text
    // below them contains the search text. Iterative, post-order.
    QSet<const QStandardItem *> rowsToShow(const QStandardItem *top) const
    {
        struct Frame
        {
            const QStandardItem *item;
            int next;
            bool shown;
        };
        QSet<const QStandardItem *> shown;
        std::vector<Frame> stack{{top, 0, top->text().contains(filterText, Qt::CaseInsensitive)}};
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (frame.next < frame.item->rowCount()) {
                if (const QStandardItem *child = frame.item->child(frame.next++, 0))
                    stack.push_back({child, 0, child->text().contains(filterText, Qt::CaseInsensitive)});
                continue;
            }
            const Frame done = frame;
            stack.pop_back();
            if (done.shown) {
                shown.insert(done.item);
                if (!stack.empty())
                    stack.back().shown = true;
            }
        }
        return shown;
    }

    QStandardItemModel *items;
    QString filterText;
    mutable QHash<const QStandardItem *, QSet<const QStandardItem *>> shownBelow;
    bool refilterPending = false;
};

// How deep the window expands rows by itself. The view lays out expanded rows recursively, one stack
// frame per level, and the server decides how deep groups nest; rows below this depth stay collapsed.
constexpr int ExpandAllDepth = 1000;

void expandAllRows(QTreeView *tree, QStandardItemModel *model)
{
    // Expanding level by level costs half as much again as the view's own expand-all, so that is kept
    // for the trees it can lay out.
    const int depth = treemodel::shownDepth(model);
    if (depth >= 0 && depth <= ExpandAllDepth) {
        tree->expandAll();
        return;
    }
    const QAbstractItemModel *rows = tree->model();
    for (int row = 0; row < rows->rowCount(); ++row)
        tree->expandRecursively(rows->index(row, 0), ExpandAllDepth - 1);
}

QString itemKey(const QStandardItem *item)
{
    return item->data(treemodel::KeyRole).toString();
}

enum class Walk { Into, Over, Stop };

// Depth-first, pre-order walk over the column-0 children below `root`, in row
// order. `visit(item, key)` says whether to go into the item's rows, past
// them, or to stop. Iterative, since group nesting comes from the server and
// has no depth limit.
template <typename Visit> void walkRows(QStandardItem *root, Visit visit)
{
    std::vector<QStandardItem *> pending;
    pending.reserve(1024);
    const auto pushChildren = [&pending](QStandardItem *parent) {
        for (int row = parent->rowCount() - 1; row >= 0; --row) {
            if (QStandardItem *child = parent->child(row, 0))
                pending.push_back(child);
        }
    };
    pushChildren(root);
    while (!pending.empty()) {
        QStandardItem *item = pending.back();
        pending.pop_back();
        const Walk next = visit(item, itemKey(item));
        if (next == Walk::Stop)
            return;
        if (next == Walk::Into)
            pushChildren(item);
    }
}

// The rows under a host are its checks, then its ports, and none of them has
// rows of its own: most rows of a large tree. Walks that look for groups and
// hosts pass over them; touching every one of them is what makes a walk slow.
bool isHostKey(const QString &key)
{
    return key.startsWith(QLatin1String("h:"));
}

bool isCheckKey(const QString &key)
{
    return key.startsWith(QLatin1String("p:"));
}

bool isPortKey(const QString &key)
{
    return key.startsWith(QLatin1String("sp:"));
}

// The first row of `host` with the key of a port, among the ports at the end of its rows.
QStandardItem *portRow(const QStandardItem *host, const QString &key)
{
    int first = host->rowCount();
    while (first > 0) {
        const QStandardItem *row = host->child(first - 1, 0);
        if (!row || !isPortKey(itemKey(row)))
            break;
        --first;
    }
    for (int row = first; row < host->rowCount(); ++row) {
        QStandardItem *item = host->child(row, 0);
        if (itemKey(item) == key)
            return item;
    }
    return nullptr;
}

// What one walk finds after a rebuild: the rows to expand again, in walk
// order, and the first row with the current row's key.
struct RowsFound
{
    std::vector<QStandardItem *> expanded;
    QStandardItem *current = nullptr;
};

// One depth-first, pre-order walk for both, since each visit of a row costs
// more than anything done with it. A check's key names its host, so only that
// host is searched for it; a port may hang under any host, but only among its
// last rows. Rows below hosts are looked at for remembered keys only when a
// check or port is among them.
RowsFound findRows(QStandardItem *root, const QSet<QString> &expandedKeys, const QString &currentKey)
{
    RowsFound found;
    const bool leafRemembered =
        std::any_of(expandedKeys.cbegin(), expandedKeys.cend(),
                    [](const QString &key) { return isCheckKey(key) || isPortKey(key); });
    const QString checkHost = isCheckKey(currentKey)
                                  ? QStringLiteral("h:") + currentKey.section(QLatin1Char(':'), 1, 1)
                                  : QString();
    const bool port = isPortKey(currentKey);
    const bool known =
        !checkHost.isEmpty() || port || isHostKey(currentKey) || currentKey.startsWith(QLatin1String("g:"));
    bool searching = !currentKey.isEmpty();
    walkRows(root, [&](QStandardItem *item, const QString &key) {
        if (!expandedKeys.isEmpty() && expandedKeys.contains(key))
            found.expanded.push_back(item);
        if (searching && key == currentKey) {
            found.current = item;
            searching = false;
            if (expandedKeys.isEmpty())
                return Walk::Stop;
        }
        if (!isHostKey(key) || leafRemembered || (searching && (!known || key == checkHost)))
            return Walk::Into;
        if (searching && port) {
            found.current = portRow(item, currentKey);
            searching = !found.current;
            if (!searching && expandedKeys.isEmpty())
                return Walk::Stop;
        }
        return Walk::Over;
    });
    return found;
}

} // namespace

MainWindow::MainWindow(ApiClient *api, const QJsonObject &user, const QString &serverVersion, QWidget *parent)
    : QMainWindow(parent), api(api), baseUrl(api->baseUrl()), token(api->token())
{
    canAct = rolesAllowActing(user);

    setWindowTitle(QStringLiteral("Tevra – %1").arg(baseUrl));
    setWindowIcon(icons::tevraIcon(DefaultStatusWord, IconSize));
    resize(WindowWidth, WindowHeight);

    auto *toolBar = addToolBar(QStringLiteral("Verktyg"));
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setMovable(false);
    searchEdit = new QLineEdit(toolBar);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(QStringLiteral("Sök enhet, grupp eller check…"));
    searchEdit->setClearButtonEnabled(true);
    searchEdit->setMinimumWidth(320);
    searchEdit->installEventFilter(this);
    connect(searchEdit, &QLineEdit::textChanged, this, &MainWindow::applyFilter);
    connect(searchEdit, &QLineEdit::returnPressed, this, &MainWindow::focusTree);
    toolBar->addWidget(searchEdit);
    auto *refreshButton = new QPushButton(QStringLiteral("Uppdatera nu"), toolBar);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    toolBar->addWidget(refreshButton);
    auto *settingsButton = new QPushButton(QStringLiteral("Inställningar…"), toolBar);
    settingsButton->setObjectName(QStringLiteral("settingsButton"));
    // There is no settings dialog in this build; the button must not offer one.
    settingsButton->setEnabled(false);
    connect(settingsButton, &QPushButton::clicked, this, &MainWindow::openSettings);
    toolBar->addWidget(settingsButton);

    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        searchEdit->setFocus(Qt::ShortcutFocusReason);
        searchEdit->selectAll();
    });

    timeLabel = new QLabel(this);
    timeLabel->setObjectName(QStringLiteral("timeLabel"));
    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    versionLabel = new QLabel(this);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    statusBar()->addWidget(timeLabel);
    statusBar()->addPermanentWidget(countLabel);
    statusBar()->addPermanentWidget(versionLabel);

    model = new QStandardItemModel(this);
    proxy = new TreeFilterProxy(model, this);

    tree = new QTreeView(this);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setModel(proxy);
    tree->setAlternatingRowColors(true);
    // Every row is one line of text with a dot; uniform heights spare the view
    // from measuring each of the many rows on every layout.
    tree->setUniformRowHeights(true);
    // "Flaggor" fits the rows on screen; measuring a thousand rows' texts on
    // every refresh is the largest part of laying out a big tree.
    tree->header()->setResizeContentsPrecision(0);
    connect(tree, &QTreeView::expanded, this, &MainWindow::rememberExpanded);
    connect(tree, &QTreeView::collapsed, this, &MainWindow::forgetExpanded);

    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(tree, QStringLiteral("Översikt"));
    tabs->addTab(new QWidget(tabs), QStringLiteral("Larmlogg"));
    setCentralWidget(tabs);

    tray = new TevraTray(this, this);
    tray->setVisible(true);

    poller = new PollerThread(baseUrl, token, settings::refreshSeconds(), this);
    connect(poller, &PollerThread::statusReady, this, &MainWindow::onStatus);
    // The poller's trees are compared with the shown rows off the GUI thread; only applying what
    // changed, and what onTree does around it, runs here.
    connect(poller, &PollerThread::treeReady, this, [this](const QJsonObject &document) {
        treemodel::updateTreeModel(document, model,
                                   [this](const std::function<void()> &refill) { showTree(refill); });
    });
    connect(poller, &PollerThread::pollError, this, &MainWindow::onError);
    connect(poller, &PollerThread::authLost, this, &MainWindow::onAuthLost);
    connect(refreshButton, &QPushButton::clicked, poller, &PollerThread::refreshNow);
    poller->start();

    setServerVersion(serverVersion);
}

MainWindow::~MainWindow()
{
    // The poller, a child, waits for its own thread in its destructor; this
    // first wait only bounds how long a quitting window blocks.
    if (poller->isRunning()) {
        poller->stopPolling();
        poller->wait(QDeadlineTimer(PollerStopWaitMs));
    }
    // The toolkit would delete the rows recursively, level by level of the groups the server nests.
    treemodel::releaseRows(model);
}

void MainWindow::bringToTop()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::quitApp()
{
    quitting = true;
    tray->setVisible(false);
    close();
    QCoreApplication::quit();
}

void MainWindow::onStatus(const QJsonObject &status)
{
    updateStatusLabels(status);
    tray->updateStatus(status);
    setWindowIcon(
        icons::tevraIcon(status.value(QStringLiteral("status")).toString(DefaultStatusWord), IconSize));
}

void MainWindow::updateStatusLabels(const QJsonObject &status)
{
    const QJsonValue version = status.value(QStringLiteral("server_version"));
    if (!version.isUndefined() && !version.isNull())
        setServerVersion(version.toVariant().toString());

    const QString serverTime = status.value(QStringLiteral("server_time")).toString();
    if (!serverTime.isEmpty())
        timeLabel->setText(QStringLiteral("servertid %1").arg(serverTime));

    const QJsonObject summary = status.value(QStringLiteral("summary")).toObject();
    countLabel->setText(QStringLiteral("%1 kritiska · %2 varningar · %3 stale · %4 ok av %5")
                            .arg(counter(summary, "critical"))
                            .arg(counter(summary, "warning"))
                            .arg(counter(summary, "stale"))
                            .arg(counter(summary, "ok"))
                            .arg(counter(summary, "total")));
}

void MainWindow::setServerVersion(const QString &version)
{
    versionLabel->setText(
        QStringLiteral("klient %1 · server %2")
            .arg(appversion::clientVersion(), version.isEmpty() ? QStringLiteral("?") : version));
}

void MainWindow::onTree(const QJsonObject &document)
{
    showTree([&] { treemodel::buildTreeModel(document, model); });
}

void MainWindow::showTree(const std::function<void()> &refill)
{
    const QString currentKey = keyAt(tree->currentIndex());
    QHeaderView *header = tree->header();
    QByteArray headerState;
    if (!firstTree)
        headerState = header->saveState();

    // Rows that stay are changed in place, so the view would keep whatever it had open and current;
    // after a refresh it shows the remembered rows open and the remembered row current, as after a
    // rebuild. Collapsing first also spares the view from following the changes in rows it shows.
    restoring = true;
    tree->collapseAll();
    tree->selectionModel()->clear();
    restoring = false;
    refill();

    if (headerState.isEmpty()) {
        firstTree = false;
        header->resizeSection(0, NameColumnWidth);
        header->resizeSection(1, StatusColumnWidth);
        header->resizeSection(3, LastOkColumnWidth);
    } else {
        header->restoreState(headerState);
    }
    header->setStretchLastSection(false);
    header->setSectionResizeMode(OutputColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FlagsColumn, QHeaderView::ResizeToContents);

    if (!searchEdit->text().trimmed().isEmpty()) {
        static_cast<TreeFilterProxy *>(proxy)->refilterNow();
        restoring = true;
        expandAllRows(tree, model);
        restoring = false;
        if (!currentKey.isEmpty())
            restoreCurrent(currentKey);
        return;
    }
    // Expanded rows first, then the current row, from one walk.
    const RowsFound found = findRows(model->invisibleRootItem(), expandedKeys, currentKey);
    expandRows(found.expanded);
    makeCurrent(found.current);
}

void MainWindow::onError(const QString &message)
{
    statusBar()->showMessage(QStringLiteral("Fel: %1").arg(message), ErrorMessageMs);
}

void MainWindow::onAuthLost()
{
    settings::clearToken();
    QMessageBox::warning(this, QStringLiteral("Tevra"), AuthLostText);
    quitApp();
}

void MainWindow::applyFilter(const QString &text)
{
    const QString filter = text.trimmed();
    restoring = true;
    // The proxy carries a filter change through every row it has mapped, one
    // signal per changed range, and every signal walks all the view's
    // expanded rows. Dropping both first leaves it nothing to carry: the view
    // maps again only what it shows afterwards.
    tree->collapseAll();
    proxy->invalidate();
    static_cast<TreeFilterProxy *>(proxy)->setFilterText(filter);
    if (!filter.isEmpty())
        expandAllRows(tree, model);
    restoring = false;
    if (filter.isEmpty())
        restoreExpanded();
}

void MainWindow::focusTree()
{
    tree->setFocus(Qt::ShortcutFocusReason);
    if (!tree->currentIndex().isValid()) {
        const QModelIndex first = proxy->index(0, 0);
        if (first.isValid())
            tree->setCurrentIndex(first);
    }
}

void MainWindow::openSettings()
{
    // Reached only through the settings button, which stays disabled while
    // this build has no settings dialog.
}

QString MainWindow::keyAt(const QModelIndex &index) const
{
    QModelIndex source = proxy->mapToSource(index);
    if (source.isValid() && source.column() != 0)
        source = source.siblingAtColumn(0);
    const QStandardItem *item = model->itemFromIndex(source);
    return item ? itemKey(item) : QString();
}

void MainWindow::rememberExpanded(const QModelIndex &index)
{
    if (restoring)
        return;
    const QString key = keyAt(index);
    if (!key.isEmpty())
        expandedKeys.insert(key);
}

void MainWindow::forgetExpanded(const QModelIndex &index)
{
    if (restoring)
        return;
    expandedKeys.remove(keyAt(index));
}

void MainWindow::restoreExpanded()
{
    if (!expandedKeys.isEmpty())
        expandRows(findRows(model->invisibleRootItem(), expandedKeys, QString()).expanded);
}

void MainWindow::restoreCurrent(const QString &key)
{
    makeCurrent(findRows(model->invisibleRootItem(), {}, key).current);
}

void MainWindow::expandRows(const std::vector<QStandardItem *> &rows)
{
    restoring = true;
    for (QStandardItem *item : rows) {
        const QModelIndex index = proxy->mapFromSource(item->index());
        if (index.isValid())
            tree->setExpanded(index, true);
    }
    restoring = false;
}

void MainWindow::makeCurrent(QStandardItem *item)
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

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == searchEdit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        searchEdit->clear();
        focusTree();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The tray can bring the window back, so closing only hides it and polling goes on.
    if (tray->isVisible() && !quitting) {
        event->ignore();
        hide();
        return;
    }
    poller->stopPolling();
    poller->wait(QDeadlineTimer(PollerStopWaitMs));
    event->accept();
    // With no tray icon to bring the window back, a closed window is the end
    // of the run (quitting on the last window is off).
    if (!quitting)
        QCoreApplication::quit();
}
