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
#include "treepane.h"
#include "treestream.h"
#include "version.h"
#include "versionnotice.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <utility>

namespace {

constexpr int WindowWidth = 1150;
constexpr int WindowHeight = 720;
constexpr int IconSize = 64;
constexpr int PollerStopWaitMs = 3000;
constexpr int ErrorMessageMs = 10000;

const QString DefaultStatusWord = QStringLiteral("ok");

const QString ProblemsOnlyText = QStringLiteral("Endast problem");
const QString ProblemsOnlyTip = QStringLiteral("Visa bara rader som inte är ok (%1)");
// Alt with the switch's first letter, as a mnemonic would be, which the search field leaves to the window.
const QKeySequence ProblemsOnlyKey(Qt::ALT | Qt::Key_E);
const QString AuthLostText =
    QStringLiteral("Inloggningen har gått ut eller återkallats.\nStarta om GUI:t och logga in igen.");

// What the poller thread made is freed off the GUI thread. Its blocks belong to the poller's heap; freed
// here they would be handed out again to the window's own small lists, and growing one of those takes the
// poller heap's lock, which the poller holds for a long while as it starts reading the next large tree.
// Posted first, so that the toolkit's copy in the queued signal that brought it is gone by then.
template <typename Held> void letGoOffGuiThread(Held held)
{
    QTimer::singleShot(0, qApp, [held = std::move(held)]() mutable { background::letGo(std::move(held)); });
}

} // namespace

MainWindow::MainWindow(ApiClient *api, const QJsonObject &user, const QString &serverVersion, QWidget *parent)
    : QMainWindow(parent)
    , api(api)
    , connection(new ServerConnection(api, user, settings::refreshSeconds(), this))
    , poller(connection->poller())
{
    setWindowTitle(QStringLiteral("Tevra – %1").arg(connection->baseUrl()));
    windowIconStatus = DefaultStatusWord;
    setWindowIcon(icons::tevraIcon(windowIconStatus, IconSize));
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
    // Only for what the operator typed; for a key before textChanged, for the clear button after it.
    connect(searchEdit, &QLineEdit::textEdited, this,
            [this](const QString &text) { typing = text != filteredText; });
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

    pane = new TreePane(this);
    connect(pane, &TreePane::treeShown, this, &MainWindow::treeShown);
    connect(pane, &TreePane::filterShown, this, &MainWindow::filterShown);
    connect(pane, &TreePane::menuWanted, actions, &ItemActions::fillMenu);
    connect(pane, &TreePane::itemActivated, this, &MainWindow::showChart);
    applyFilter(QString());

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(pane, QStringLiteral("Översikt"));
    alarmLog = new AlarmLogView(api, tabs);
    alarmLog->setObjectName(QStringLiteral("alarmLog"));
    tabs->addTab(alarmLog, QStringLiteral("Larmlogg"));
    setCentralWidget(tabs);

    addTray();

    connect(poller, &PollerThread::statusReady, this, &MainWindow::onStatus);
    connect(poller, &PollerThread::treeReady, this, &MainWindow::onTree);
    // A large site's answer parsed whole costs four times its size; read as it arrives, only its rows.
    poller->setTreeReader([] { return std::make_shared<TreeStreamReader>(); });
    connect(poller, &PollerThread::treeRead, this, &MainWindow::onTreeRead);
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
        pane->applyFilter(searchEdit->text(), on);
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
    connect(tray, &TevraTray::acknowledgeRequested, actions, &ItemActions::acknowledge);
    connect(tray, &TevraTray::quitRequested, this, &MainWindow::quitApp);
    tray->setVisible(true);
}

MainWindow::~MainWindow()
{
    // The poller, a child, waits for its own thread in its destructor; this
    // first wait only bounds how long a quitting window blocks.
    if (poller->isRunning()) {
        poller->stopPolling();
        poller->wait(QDeadlineTimer(PollerStopWaitMs));
    }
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

void MainWindow::quitApp()
{
    quitting = true;
    tray->setVisible(false);
    close();
    QCoreApplication::quit();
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

void MainWindow::showChart(const TargetRecord &target)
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
    if (status.status != windowIconStatus) {
        windowIconStatus = status.status;
        setWindowIcon(icons::tevraIcon(windowIconStatus, IconSize));
    }
    letGoOffGuiThread(document);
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
    pane->showTree(document);
}

void MainWindow::onTreeRead()
{
    // Null when a newer tree's signal was handled first and took it.
    std::shared_ptr<AnswerReader> reader = poller->takeTreeRead();
    if (auto *stream = dynamic_cast<TreeStreamReader *>(reader.get()))
        pane->showRows(stream->takeRows());
    letGoOffGuiThread(std::move(reader));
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

// What the operator types is filtered while typing goes on; a text set otherwise is filtered at once, for
// whoever set it goes on with the rows it shows.
void MainWindow::applyFilter(const QString &text)
{
    const bool typed = std::exchange(typing, false);
    filteredText = text;
    pane->applyFilter(text, problemsBox->isChecked());
    if (!typed)
        pane->completeFilter();
}

bool MainWindow::filterUnderWay() const
{
    return pane->filterUnderWay();
}

void MainWindow::focusTree()
{
    pane->focusTree();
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
    return pane->keyAt(index);
}

void MainWindow::rememberExpanded(const QModelIndex &index)
{
    pane->rememberExpanded(index);
}

void MainWindow::forgetExpanded(const QModelIndex &index)
{
    pane->forgetExpanded(index);
}

void MainWindow::restoreExpanded()
{
    pane->restoreExpanded();
}

void MainWindow::restoreCurrent(const QString &key)
{
    pane->restoreCurrent(key);
}

void MainWindow::showAlarmRow(const QString &key)
{
    bringToTop();
    tabs->setCurrentWidget(pane);
    pane->completeFilter();
    if (pane->isFilteredOut(key) && !searchEdit->text().isEmpty())
        searchEdit->clear();
    pane->showRow(key);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == searchEdit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // A key like the others: the rows come back while the operator goes on.
        typing = true;
        searchEdit->clear();
        typing = false;
        focusTree();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// The tray's and the tests' way to the actions, which are ItemActions'.
void MainWindow::acknowledge(const TargetRecord &target)
{
    actions->acknowledge(target);
}

void MainWindow::unacknowledge(const TargetRecord &target)
{
    actions->unacknowledge(target);
}

void MainWindow::dnd(const TargetRecord &target)
{
    actions->dnd(target);
}

void MainWindow::recheck(const TargetRecord &target)
{
    actions->recheck(target);
}

void MainWindow::recheckHost(const TargetRecord &target)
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
