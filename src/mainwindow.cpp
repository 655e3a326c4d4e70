#include "mainwindow.h"

#include "alarmview.h"
#include "apiclient.h"
#include "busy.h"
#include "countlabel.h"
#include "dialogs.h"
#include "icons.h"
#include "itemactions.h"
#include "poller.h"
#include "settings.h"
#include "tray.h"
#include "treepane.h"
#include "version.h"
#include "versionnotice.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>

#include <cmath>
#include <limits>

namespace {

constexpr int WindowWidth = 1150;
constexpr int WindowHeight = 720;
constexpr int IconSize = 64;
constexpr int PollerStopWaitMs = 3000;
constexpr int ErrorMessageMs = 10000;
constexpr int ActionDoneMessageMs = 5000;
// Stands in the status bar while an action's request waits for the server.
const char *const SendingText = "%1 skickas…";

const QString DefaultStatusWord = QStringLiteral("ok");

const QString ProblemsOnlyText = QStringLiteral("Endast problem");
const QString ProblemsOnlyTip = QStringLiteral("Visa bara rader som inte är ok (%1)");
// Alt with the switch's first letter, as a mnemonic would be, which the search field leaves to the window.
const QKeySequence ProblemsOnlyKey(Qt::ALT | Qt::Key_E);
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

QString targetName(const TargetRecord &target)
{
    return target.name.isEmpty() ? QStringLiteral("?") : target.name;
}

const QString ScopeHost = QStringLiteral("host");
const QString ScopePlugin = QStringLiteral("plugin");
const QString ScopePort = QStringLiteral("port");

// The action labels that the outcome messages name.
const QString AcknowledgeLabel = QStringLiteral("Kvittensen");
const QString UnacknowledgeLabel = QStringLiteral("Avkvitteringen");
const QString DndLabel = QStringLiteral("Stör ej");
const QString RecheckLabel = QStringLiteral("Recheck");
const QString ChartLabel = QStringLiteral("Grafen");
// A record without the ids of its action would send it to another item's path, or to none.
const QString MissingIdsText = QStringLiteral("Raden saknar giltigt id");

void showActionFailure(QWidget *parent, const QString &label, const QString &message)
{
    // The message may be the server's own text: shown as it is, never as markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tevra"),
                    QStringLiteral("%1 misslyckades: %2").arg(label, message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Whether the record lacks an id the action needs; the user is then told so, and nothing is sent.
bool refusedWithoutIds(QWidget *parent, itemactions::Action action, const TargetRecord &target,
                       const QString &label)
{
    if (itemactions::hasIds(action, target))
        return false;
    showActionFailure(parent, label, MissingIdsText);
    return true;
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

    pane = new TreePane(this);
    connect(pane, &TreePane::treeShown, this, &MainWindow::treeShown);
    connect(pane, &TreePane::menuWanted, this, &MainWindow::fillContextMenu);
    connect(pane, &TreePane::itemActivated, this, &MainWindow::showChart);
    applyFilter(QString());

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->addTab(pane, QStringLiteral("Översikt"));
    alarmLog = new AlarmLogView(api, tabs);
    alarmLog->setObjectName(QStringLiteral("alarmLog"));
    tabs->addTab(alarmLog, QStringLiteral("Larmlogg"));
    setCentralWidget(tabs);

    tray = new TevraTray(this, this);
    tray->setVisible(true);

    poller = new PollerThread(baseUrl, token, settings::refreshSeconds(), this);
    connect(poller, &PollerThread::statusReady, this, &MainWindow::onStatus);
    connect(poller, &PollerThread::treeReady, this, &MainWindow::onTree);
    connect(poller, &PollerThread::pollError, this, &MainWindow::onError);
    connect(poller, &PollerThread::authLost, this, &MainWindow::onAuthLost);
    connect(refreshButton, &QPushButton::clicked, poller, &PollerThread::refreshNow);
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

void MainWindow::showChart(const TargetRecord &target)
{
    if (refusedWithoutIds(this, itemactions::Action::Chart, target, ChartLabel))
        return;
    auto *dialog = new ChartDialog(baseUrl, token, target, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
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
    countLabel->setCounts(counter(summary, "critical"), counter(summary, "warning"),
                          counter(summary, "stale"), counter(summary, "ok"), counter(summary, "total"));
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
    pane->applyFilter(text, problemsBox->isChecked());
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
    if (pane->isFilteredOut(key) && !searchEdit->text().isEmpty())
        searchEdit->clear();
    pane->showRow(key);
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

void MainWindow::fillContextMenu(QMenu *menu, const TargetRecord &target, const QString &status)
{
    const QList<itemactions::MenuEntry> entries = itemactions::menuEntries(target, status, canAct);
    for (const itemactions::MenuEntry &entry : entries) {
        if (entry.action == itemactions::Action::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.text);
        connect(action, &QAction::triggered, this, [this, target, chosen = entry.action] {
            switch (chosen) {
            case itemactions::Action::Acknowledge:
                acknowledge(target);
                break;
            case itemactions::Action::Unacknowledge:
                unacknowledge(target);
                break;
            case itemactions::Action::Dnd:
                dnd(target);
                break;
            case itemactions::Action::Recheck:
                recheck(target);
                break;
            case itemactions::Action::RecheckHost:
                recheckHost(target);
                break;
            case itemactions::Action::Chart:
                showChart(target);
                break;
            case itemactions::Action::Separator:
                break;
            }
        });
    }
}

void MainWindow::acknowledge(const TargetRecord &target)
{
    if (refusedWithoutIds(this, itemactions::Action::Acknowledge, target, AcknowledgeLabel))
        return;
    bool confirmed = false;
    const QString comment = askAckComment(this, targetName(target), &confirmed);
    if (!confirmed)
        return;
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    const int portId = target.portId;
    runAction(AcknowledgeLabel, [this, hostId, pluginId, portId, comment] {
        api->acknowledge(hostId, pluginId, portId, comment);
    });
}

void MainWindow::unacknowledge(const TargetRecord &target)
{
    if (refusedWithoutIds(this, itemactions::Action::Unacknowledge, target, UnacknowledgeLabel))
        return;
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    const int portId = target.portId;
    runAction(UnacknowledgeLabel,
              [this, hostId, pluginId, portId] { api->unacknowledge(hostId, pluginId, portId); });
}

void MainWindow::dnd(const TargetRecord &target)
{
    if (refusedWithoutIds(this, itemactions::Action::Dnd, target, DndLabel))
        return;
    DndDialog dialog(targetName(target), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A period for a port names the port alone; one for a host (every other
    // kind) covers all of the host's checks and ports.
    const bool check = target.kind == TargetRecord::Kind::Check;
    const bool port = target.kind == TargetRecord::Kind::Port;
    const QString scope = check ? ScopePlugin : port ? ScopePort : ScopeHost;
    const int hostId = port ? 0 : target.hostId;
    const int pluginId = check ? target.pluginId : 0;
    const int portId = port ? target.portId : 0;
    const int minutes = dialog.minutes();
    const QString reason = dialog.reason();
    runAction(DndLabel, [this, scope, hostId, pluginId, portId, minutes, reason] {
        api->dndCreate(scope, hostId, pluginId, portId, minutes, reason);
    });
}

void MainWindow::recheck(const TargetRecord &target)
{
    if (refusedWithoutIds(this, itemactions::Action::Recheck, target, RecheckLabel))
        return;
    const int hostId = target.hostId;
    const int pluginId = target.pluginId;
    runAction(RecheckLabel, [this, hostId, pluginId] { api->recheckPlugin(hostId, pluginId); });
}

void MainWindow::recheckHost(const TargetRecord &target)
{
    if (refusedWithoutIds(this, itemactions::Action::RecheckHost, target, RecheckLabel))
        return;
    const int hostId = target.hostId;
    runAction(RecheckLabel, [this, hostId] { api->recheckHost(hostId); });
}

void MainWindow::runAction(const QString &label, const std::function<void()> &call)
{
    QString failure;
    bool failed = false;
    try {
        const BusyIndicator busy(statusBar(), QString::fromUtf8(SendingText).arg(label));
        call();
    } catch (const ApiError &error) {
        failed = true;
        failure = error.message;
    }
    // The box waits outside the handler, so no exception is held while it runs.
    if (failed) {
        showActionFailure(this, label, failure);
        return;
    }
    statusBar()->showMessage(QStringLiteral("%1 utförd").arg(label), ActionDoneMessageMs);
    poller->refreshNow();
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
