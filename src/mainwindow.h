#pragma once

#include "targetrecord.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QString>

class AlarmLogView;
class ApiClient;
class CountLabel;
class ItemActions;
class PollerThread;
class QCheckBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QToolBar;
class QTabWidget;
class ServerConnection;
struct StatusDocument;
class TevraTray;
class TreePane;
class VersionNotice;

// The program's one top-level window: the monitored tree with its search, the
// status line and the poller that keeps both up to date.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // `api` is borrowed: start-up owns it for the whole run.
    MainWindow(ApiClient *api, const QJsonObject &user, const QString &serverVersion,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    void bringToTop();
    // The tray icon's click: a hidden or minimised window comes forward, a shown one hides.
    void toggleVisible();
    void quitApp();

    // Handlers of the poller, the search field and the tool bar.
    void onStatus(const QJsonObject &status);
    // Hands the document to the tree pane, which shows it once its refresh is worked out: treeShown().
    void onTree(const QJsonObject &tree);
    // The same for a tree answer the poller read as it arrived.
    void onTreeRead();
    void onError(const QString &message);
    void onAuthLost();
    void applyFilter(const QString &text);
    // Whether a filter change is still being worked through; filterShown() follows once it is shown.
    bool filterUnderWay() const;
    void focusTree();
    void openSettings();
    void updateStatusLabels(const QJsonObject &status);
    void updateStatusLabels(const StatusDocument &status);
    void setServerVersion(const QString &version);

    // Opens a modeless chart of a check's or port's metrics; any number may be open at once.
    void showChart(const TargetRecord &target);

    // The tree pane's memory of expanded and current rows across rebuilds, by item key.
    QString keyAt(const QModelIndex &index) const;
    void rememberExpanded(const QModelIndex &index);
    void forgetExpanded(const QModelIndex &index);
    void restoreExpanded();
    void restoreCurrent(const QString &key);
    // Brings the window forward with the row of this key current and in view; a search that hides the row
    // is cleared first, the problems switch stays as it is.
    void showAlarmRow(const QString &key);

    // Acting on rows: the actions and their menu are ItemActions', to which these pass calls on.
    void acknowledge(const TargetRecord &target);
    void unacknowledge(const TargetRecord &target);
    void dnd(const TargetRecord &target);
    void recheck(const TargetRecord &target);
    void recheckHost(const TargetRecord &target);

    // Whether the signed-in user's roles allow acting on items.
    bool userCanAct() const;

    // The "Endast problem" switch, for the tray's entry of the same name.
    bool problemsOnly() const;
    void setProblemsOnly(bool on);

Q_SIGNALS:
    void problemsOnlyChanged(bool on);
    // The tree shows the latest document onTree was handed.
    void treeShown();
    // The tree shows the latest search text and problems switch, the rows they keep expanded.
    void filterShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void addProblemsSwitch(QToolBar *toolBar);
    void addTray();

    ApiClient *api;
    ServerConnection *connection;
    QLineEdit *searchEdit = nullptr;
    QCheckBox *problemsBox = nullptr;
    QLabel *timeLabel = nullptr;
    CountLabel *countLabel = nullptr;
    ItemActions *actions = nullptr;
    QLabel *versionLabel = nullptr;
    VersionNotice *versionNotice = nullptr;
    QTabWidget *tabs = nullptr;
    TreePane *pane = nullptr;
    AlarmLogView *alarmLog = nullptr;
    TevraTray *tray = nullptr;
    // The connection's.
    PollerThread *poller = nullptr;
    bool quitting = false;
    // The search text's change under way is the operator's typing.
    bool typing = false;
    // The search text last filtered: the clear button tells of its edit after the change, which is
    // filtered by then.
    QString filteredText;
    // The status word the window icon was last painted for.
    QString windowIconStatus;
};
