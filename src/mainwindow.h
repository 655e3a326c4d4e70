#pragma once

#include <QJsonObject>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class AlarmLogView;
class ApiClient;
class CountLabel;
class ItemActions;
class PollerThread;
class QCheckBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPoint;
class QStandardItem;
class QStandardItemModel;
class QToolBar;
class QTreeView;
class ServerConnection;
struct StatusDocument;
class TevraTray;
class TreeFilterProxy;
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
    // The tray's click: a shown window goes away, a hidden or minimised one comes forward.
    void toggleVisible();
    void quitApp();

    // Handlers of the poller, the search field and the tool bar.
    void onStatus(const QJsonObject &status);
    void onTree(const QJsonObject &tree);
    void onError(const QString &message);
    void onAuthLost();
    void applyFilter(const QString &text);
    void focusTree();
    void openSettings();
    void updateStatusLabels(const QJsonObject &status);
    void updateStatusLabels(const StatusDocument &status);
    void setServerVersion(const QString &version);

    // Opens a modeless chart of a check's or port's metrics; any number may be open at once.
    void showChart(const QVariantMap &target);

    // Memory of expanded and current rows across rebuilds, by item key.
    QString keyAt(const QModelIndex &index) const;
    void rememberExpanded(const QModelIndex &index);
    void forgetExpanded(const QModelIndex &index);
    void restoreExpanded();
    void restoreCurrent(const QString &key);
    // Brings the window forward with the row of this key current and in view; a search that hides the row
    // is cleared first, the problems switch stays as it is.
    void showAlarmRow(const QString &key);

    // Acting on rows: the window finds the row and holds refreshes while its menu is open; the actions
    // and their menu are ItemActions', to which the methods below pass the tray's calls on.
    void contextMenu(const QPoint &pos);
    void onDoubleClick(const QModelIndex &index);
    void activateCurrent();
    void acknowledge(const QVariantMap &target);
    void unacknowledge(const QVariantMap &target);
    void dnd(const QVariantMap &target);
    void recheck(const QVariantMap &target);
    void recheckHost(const QVariantMap &target);

    // Whether the signed-in user's roles allow acting on items.
    bool userCanAct() const;

    // The "Endast problem" switch, for the tray's entry of the same name.
    bool problemsOnly() const;
    void setProblemsOnly(bool on);

Q_SIGNALS:
    void problemsOnlyChanged(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // What onTree does around the refill of the model, also for refills worked out off the GUI thread.
    void showTree(const std::function<void()> &refill);
    // The poller's trees. While the context menu is open they wait, the newest one only, so rows do not
    // move under the pointer; the menu's closing shows the one that waited.
    void receiveTree(const QJsonObject &document);
    void holdTree(const QJsonObject &document);
    void showHeldTree();
    // Every change of the rows or the filter starts here: the view must hold no current row and no
    // selection while the proxy changes, or it moves them half-way through the change and reads rows the
    // proxy is not done with. Returns the key of the row that was current.
    QString releaseShownRows();
    // After such a change: the remembered open rows (all rows while filtering) and the current row again.
    void showOpenAndCurrentRows(const QString &currentKey);
    void fitFlagsColumn();
    void addProblemsSwitch(QToolBar *toolBar);
    void addTray();
    void addNoMatchesNote();
    void showNoMatchesNote();
    void expandRows(const std::vector<QStandardItem *> &rows);
    void makeCurrent(QStandardItem *item);

    ApiClient *api;
    ServerConnection *connection;
    QLineEdit *searchEdit = nullptr;
    QCheckBox *problemsBox = nullptr;
    QLabel *noMatchesNote = nullptr;
    QLabel *timeLabel = nullptr;
    CountLabel *countLabel = nullptr;
    ItemActions *actions = nullptr;
    QLabel *versionLabel = nullptr;
    VersionNotice *versionNotice = nullptr;
    QStandardItemModel *model = nullptr;
    TreeFilterProxy *proxy = nullptr;
    QTreeView *tree = nullptr;
    AlarmLogView *alarmLog = nullptr;
    TevraTray *tray = nullptr;
    // The connection's.
    PollerThread *poller = nullptr;
    QSet<QString> expandedKeys;
    bool restoring = false;
    bool firstTree = true;
    bool quitting = false;
    bool menuOpen = false;
    std::shared_ptr<QJsonObject> heldTree;
};
