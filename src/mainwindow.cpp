#include "mainwindow.h"

#include "alarmview.h"
#include "apiclient.h"
#include "background.h"
#include "countlabel.h"
#include "dialogs.h"
#include "icons.h"
#include "itemactions.h"
#include "poller.h"
#include "serverconnection.h"
#include "settings.h"
#include "statusdocument.h"
#include "tray.h"
#include "treefilter.h"
#include "treemodel.h"
#include "treestate.h"
#include "version.h"
#include "versionnotice.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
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

const QString ProblemsOnlyText = QStringLiteral("Endast problem");
const QString ProblemsOnlyTip = QStringLiteral("Visa bara rader som inte är ok (%1)");
// Alt with the switch's first letter, as a mnemonic would be, which the search field leaves to the window.
const QKeySequence ProblemsOnlyKey(Qt::ALT | Qt::Key_E);
const QString NoMatchesText = QStringLiteral("Inga träffar");
const QString AuthLostText =
    QStringLiteral("Inloggningen har gått ut eller återkallats.\nStarta om GUI:t och logga in igen.");

// A document of a large site is a few hundred megabytes of small blocks: a copy the window keeps is
// let go off the GUI thread, like the model's own.
std::shared_ptr<QJsonObject> releasedOffGuiThread(const QJsonObject &document)
{
    return std::shared_ptr<QJsonObject>(
        new QJsonObject(document), [](QJsonObject *kept) { background::start([kept] { delete kept; }); });
}

// The column-0 item of the row of a view index, whichever column it names.
QStandardItem *rowItem(const QSortFilterProxyModel *proxy, const QStandardItemModel *model,
                       const QModelIndex &index)
{
    QModelIndex source = proxy->mapToSource(index);
    if (source.isValid() && source.column() != 0)
        source = source.siblingAtColumn(0);
    return model->itemFromIndex(source);
}

QVariantMap targetAt(const QSortFilterProxyModel *proxy, const QStandardItemModel *model,
                     const QModelIndex &index)
{
    const QStandardItem *item = rowItem(proxy, model, index);
    return item ? item->data(treemodel::TargetRole).toMap() : QVariantMap();
}

} // namespace

MainWindow::MainWindow(ApiClient *api, const QJsonObject &user, const QString &serverVersion, QWidget *parent)
    : QMainWindow(parent)
    , api(api)
    , connection(new ServerConnection(api, user, settings::refreshSeconds(), this))
    , poller(connection->poller())
{
    setWindowTitle(QStringLiteral("Tevra – %1").arg(connection->baseUrl()));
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
    addProblemsSwitch(toolBar);
    auto *refreshButton = new QPushButton(QStringLiteral("Uppdatera nu"), toolBar);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    toolBar->addWidget(refreshButton);
    auto *settingsButton = new QPushButton(QStringLiteral("Inställningar…"), toolBar);
    settingsButton->setObjectName(QStringLiteral("settingsButton"));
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
    countLabel = new CountLabel(this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    versionLabel = new QLabel(this);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    // The server's texts are shown as they are, never read as markup.
    for (QLabel *label : std::initializer_list<QLabel *>{timeLabel, countLabel, versionLabel})
        label->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(timeLabel);
    statusBar()->addPermanentWidget(countLabel);
    statusBar()->addPermanentWidget(versionLabel);

    actions = new ItemActions(api, connection->userCanAct(), this, statusBar());
    connect(actions, &ItemActions::chartWanted, this, &MainWindow::showChart);

    model = new QStandardItemModel(this);
    proxy = new TreeFilterProxy(model, this);
    proxy->setProblemsOnly(problemsBox->isChecked());

    tree = new QTreeView(this);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setModel(proxy);
    tree->setAlternatingRowColors(true);
    // Every row is one line of text with a dot; uniform heights spare the view
    // from measuring each of the many rows on every layout.
    tree->setUniformRowHeights(true);
    connect(tree, &QTreeView::expanded, this, &MainWindow::rememberExpanded);
    connect(tree, &QTreeView::collapsed, this, &MainWindow::forgetExpanded);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeView::customContextMenuRequested, this, &MainWindow::contextMenu);
    connect(tree, &QTreeView::doubleClicked, this, &MainWindow::onDoubleClick);
    tree->installEventFilter(this);
    addNoMatchesNote();

    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(tree, QStringLiteral("Översikt"));
    alarmLog = new AlarmLogView(api, tabs);
    alarmLog->setObjectName(QStringLiteral("alarmLog"));
    tabs->addTab(alarmLog, QStringLiteral("Larmlogg"));
    setCentralWidget(tabs);

    addTray();

    connect(poller, &PollerThread::statusReady, this, &MainWindow::onStatus);
    // The poller's trees are compared with the shown rows off the GUI thread; only applying what
    // changed, and what onTree does around it, runs here.
    connect(poller, &PollerThread::treeReady, this, &MainWindow::receiveTree);
    connect(poller, &PollerThread::pollError, this, &MainWindow::onError);
    connect(poller, &PollerThread::authLost, this, &MainWindow::onAuthLost);
    connect(refreshButton, &QPushButton::clicked, poller, &PollerThread::refreshNow);
    connect(actions, &ItemActions::refreshWanted, poller, &PollerThread::refreshNow);
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, poller,
            &PollerThread::refreshNow);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &MainWindow::quitApp);
    poller->start();

    versionNotice = new VersionNotice(this);
    setServerVersion(serverVersion);
}

// Beside the search it acts with, and read at start, so an operator who leaves it on starts on the
// problems.
void MainWindow::addProblemsSwitch(QToolBar *toolBar)
{
    problemsBox = new QCheckBox(ProblemsOnlyText, toolBar);
    problemsBox->setObjectName(QStringLiteral("problemsOnly"));
    problemsBox->setToolTip(ProblemsOnlyTip.arg(ProblemsOnlyKey.toString(QKeySequence::NativeText)));
    problemsBox->setChecked(settings::problemsOnly());
    connect(problemsBox, &QCheckBox::toggled, this, [this](bool on) {
        settings::setProblemsOnly(on);
        applyFilter(searchEdit->text());
    });
    toolBar->addWidget(problemsBox);
    auto *key = new QShortcut(ProblemsOnlyKey, this);
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, problemsBox, &QCheckBox::toggle);
    connect(problemsBox, &QCheckBox::toggled, this, &MainWindow::problemsOnlyChanged);
}

// The tray asks the window for what its menu, click and notifications offer.
void MainWindow::addTray()
{
    tray = new TevraTray(this);
    tray->setUserCanAct(connection->userCanAct());
    tray->setProblemsOnly(problemsOnly());
    connect(tray, &TevraTray::problemsOnlyToggled, this, &MainWindow::setProblemsOnly);
    connect(this, &MainWindow::problemsOnlyChanged, tray, &TevraTray::setProblemsOnly);
    connect(tray, &TevraTray::showWindowRequested, this, &MainWindow::bringToTop);
    connect(tray, &TevraTray::toggleWindowRequested, this, &MainWindow::toggleVisible);
    connect(tray, &TevraTray::alarmRowRequested, this, &MainWindow::showAlarmRow);
    connect(tray, &TevraTray::acknowledgeRequested, this, &MainWindow::acknowledge);
    connect(tray, &TevraTray::quitRequested, this, &MainWindow::quitApp);
    tray->setVisible(true);
}

// Over the empty viewport, so a filter that keeps no row does not look like a site without rows or a
// window that never got its tree.
void MainWindow::addNoMatchesNote()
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
    connect(proxy, &QAbstractItemModel::rowsInserted, this, &MainWindow::showNoMatchesNote);
    connect(proxy, &QAbstractItemModel::rowsRemoved, this, &MainWindow::showNoMatchesNote);
    connect(proxy, &QAbstractItemModel::modelReset, this, &MainWindow::showNoMatchesNote);
    connect(proxy, &QAbstractItemModel::layoutChanged, this, &MainWindow::showNoMatchesNote);
}

// Only while a filter hides every row of a tree that has rows: before the first tree there is nothing
// a search could have missed.
void MainWindow::showNoMatchesNote()
{
    noMatchesNote->setVisible(proxy->isFiltering() && model->rowCount() > 0 && proxy->rowCount() == 0);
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
    // A window that is shown on another desktop, or behind others, is shown
    // anew: window managers put a window that is mapped again on the current
    // desktop, while raising alone leaves it where it is. Not while a dialog
    // waits on the window: hiding would take the window from under it.
    if (isVisible() && !isActiveWindow() && !QApplication::activeModalWidget())
        hide();
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::toggleVisible()
{
    if (!isVisible() || isMinimized())
        bringToTop();
    else
        hide();
}

bool MainWindow::userCanAct() const
{
    return connection->userCanAct();
}

void MainWindow::quitApp()
{
    quitting = true;
    tray->setVisible(false);
    close();
    QCoreApplication::quit();
}

void MainWindow::showChart(const QVariantMap &target)
{
    if (actions->refusedWithoutIds(itemactions::Action::Chart, target))
        return;
    auto *dialog = new ChartDialog(connection->access(), target, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::onStatus(const QJsonObject &document)
{
    const StatusDocument status = StatusDocument::fromJson(document);
    updateStatusLabels(status);
    tray->updateStatus(status);
    setWindowIcon(icons::tevraIcon(status.status, IconSize));
}

void MainWindow::updateStatusLabels(const QJsonObject &status)
{
    updateStatusLabels(StatusDocument::fromJson(status));
}

void MainWindow::updateStatusLabels(const StatusDocument &status)
{
    if (status.serverVersion)
        setServerVersion(*status.serverVersion);
    if (!status.serverTime.isEmpty())
        timeLabel->setText(QStringLiteral("servertid %1").arg(status.serverTime));
    const StatusCounts &counts = status.counts;
    countLabel->setCounts(counts.critical, counts.warning, counts.stale, counts.ok, counts.total);
}

void MainWindow::setServerVersion(const QString &sent)
{
    const QString version = appversion::serverVersion(sent);
    versionLabel->setText(
        QStringLiteral("klient %1 · server %2")
            .arg(appversion::clientVersion(), version.isEmpty() ? QStringLiteral("?") : version));
    versionNotice->checkVersion(version);
}

void MainWindow::onTree(const QJsonObject &document)
{
    showTree([&] { treemodel::buildTreeModel(document, model); });
}

void MainWindow::showTree(const std::function<void()> &refill)
{
    QHeaderView *header = tree->header();
    QByteArray headerState;
    if (!firstTree)
        headerState = header->saveState();

    // Rows that stay are changed in place, so the view would keep whatever it had open and current;
    // after a refresh it shows the remembered rows open and the remembered row current, as after a
    // rebuild. Collapsing first also spares the view from following the changes in rows it shows.
    const QString currentKey = releaseShownRows();
    refill();
    if (proxy->isFiltering())
        proxy->refilterNow();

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
    header->setSectionResizeMode(FlagsColumn, QHeaderView::Fixed);
    fitFlagsColumn();
    showOpenAndCurrentRows(currentKey);
    showNoMatchesNote();
}

void MainWindow::receiveTree(const QJsonObject &document)
{
    if (menuOpen) {
        holdTree(document);
        return;
    }
    // A refresh worked out before the menu opened may come back while it is open: its document waits
    // then, unless a newer one already does.
    const std::shared_ptr<QJsonObject> ownDocument = releasedOffGuiThread(document);
    treemodel::updateTreeModel(document, model, [this, ownDocument](const std::function<void()> &refill) {
        if (!menuOpen)
            showTree(refill);
        else if (!heldTree)
            holdTree(*ownDocument);
    });
}

void MainWindow::holdTree(const QJsonObject &document)
{
    heldTree = releasedOffGuiThread(document);
}

void MainWindow::showHeldTree()
{
    menuOpen = false;
    if (!heldTree)
        return;
    const std::shared_ptr<QJsonObject> document = std::move(heldTree);
    receiveTree(*document);
}

QString MainWindow::releaseShownRows()
{
    const QString currentKey = keyAt(tree->currentIndex());
    restoring = true;
    tree->selectionModel()->clear();
    // Closes every row like collapsing all, but leaves the view to lay out its rows only when next
    // asked: until then the changes that follow cost it nothing, however many rows they touch.
    tree->reset();
    restoring = false;
    return currentKey;
}

void MainWindow::showOpenAndCurrentRows(const QString &currentKey)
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
void MainWindow::fitFlagsColumn()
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

void MainWindow::onError(const QString &message)
{
    statusBar()->showMessage(QStringLiteral("Fel: %1").arg(message), ErrorMessageMs);
}

// The connection has forgotten the token already.
void MainWindow::onAuthLost()
{
    QMessageBox::warning(this, QStringLiteral("Tevra"), AuthLostText);
    quitApp();
}

bool MainWindow::problemsOnly() const
{
    return problemsBox->isChecked();
}

void MainWindow::setProblemsOnly(bool on)
{
    problemsBox->setChecked(on);
}

void MainWindow::applyFilter(const QString &text)
{
    const QString currentKey = releaseShownRows();
    // The proxy carries a filter change through every row it has mapped, one
    // signal per changed range, and every signal walks all the view's
    // expanded rows. Dropping both first leaves it nothing to carry: the view
    // maps again only what it shows afterwards.
    proxy->invalidate();
    proxy->setProblemsOnly(problemsBox->isChecked());
    proxy->setFilterText(text.trimmed());
    showNoMatchesNote();
    if (proxy->isFiltering()) {
        showOpenAndCurrentRows(currentKey);
        return;
    }
    restoreExpanded();
    if (!currentKey.isEmpty())
        restoreCurrent(currentKey);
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
    SettingsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    dialog.save();
    settings::applySavedFont();
    poller->setInterval(settings::refreshSeconds());
    poller->refreshNow();
}

QString MainWindow::keyAt(const QModelIndex &index) const
{
    QModelIndex source = proxy->mapToSource(index);
    if (source.isValid() && source.column() != 0)
        source = source.siblingAtColumn(0);
    const QStandardItem *item = model->itemFromIndex(source);
    return item ? treemodel::itemKey(item) : QString();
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
        expandRows(treestate::findRows(model->invisibleRootItem(), expandedKeys, QString()).expanded);
}

void MainWindow::restoreCurrent(const QString &key)
{
    makeCurrent(treestate::findRows(model->invisibleRootItem(), {}, key).current);
}

void MainWindow::showAlarmRow(const QString &key)
{
    bringToTop();
    if (auto *tabs = qobject_cast<QTabWidget *>(centralWidget()))
        tabs->setCurrentWidget(tree);
    QStandardItem *row = treestate::findRows(model->invisibleRootItem(), {}, key).current;
    if (!row)
        return;
    if (!proxy->mapFromSource(row->index()).isValid() && !searchEdit->text().isEmpty())
        searchEdit->clear();
    makeCurrent(row);
    tree->setFocus(Qt::OtherFocusReason);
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
    if (watched == tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            activateCurrent();
            return true;
        }
    }
    if (watched == searchEdit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        searchEdit->clear();
        focusTree();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::contextMenu(const QPoint &pos)
{
    const QModelIndex index = tree->indexAt(pos);
    if (!index.isValid())
        return;
    const QStandardItem *item = rowItem(proxy, model, index);
    if (!item)
        return;
    const QVariant data = item->data(treemodel::TargetRole);
    if (!data.isValid() || data.isNull())
        return;
    const QVariantMap target = data.toMap();
    const QString status = item->data(treemodel::StatusRole).toString();
    const std::unique_ptr<QMenu> menu = actions->menuFor(target, status);
    if (!menu)
        return;
    // The chosen entry runs before exec() returns, while the menu is already hidden: refreshes wait only
    // while the operator aims.
    connect(menu.get(), &QMenu::aboutToHide, this, &MainWindow::showHeldTree);
    menuOpen = true;
    menu->exec(tree->viewport()->mapToGlobal(pos));
    showHeldTree();
}

void MainWindow::onDoubleClick(const QModelIndex &index)
{
    // Rows with rows keep the view's own double click: it expands and collapses them.
    const QVariantMap target = targetAt(proxy, model, index);
    if (itemactions::isItemKind(target.value(QStringLiteral("kind")).toString()))
        showChart(target);
}

void MainWindow::activateCurrent()
{
    const QModelIndex current = tree->currentIndex();
    if (!current.isValid())
        return;
    const QVariantMap target = targetAt(proxy, model, current);
    if (itemactions::isItemKind(target.value(QStringLiteral("kind")).toString())) {
        showChart(target);
        return;
    }
    // Expansion belongs to the row's first column; the signals it sends are
    // recorded like a click on the arrow.
    const QModelIndex row = current.siblingAtColumn(0);
    tree->setExpanded(row, !tree->isExpanded(row));
}

void MainWindow::acknowledge(const QVariantMap &target)
{
    actions->acknowledge(target);
}

void MainWindow::unacknowledge(const QVariantMap &target)
{
    actions->unacknowledge(target);
}

void MainWindow::dnd(const QVariantMap &target)
{
    actions->dnd(target);
}

void MainWindow::recheck(const QVariantMap &target)
{
    actions->recheck(target);
}

void MainWindow::recheckHost(const QVariantMap &target)
{
    actions->recheckHost(target);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The tray can bring the window back, so closing only hides it and polling
    // goes on. A desktop without a tray shows no icon to come back through.
    if (tray->isVisible() && TevraTray::desktopHasTray() && !quitting) {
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
