#pragma once

#include "statusdocument.h"
#include "targetrecord.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class DesktopNotifier;
class QAction;
class QMenu;
namespace settings {
struct NotificationMute;
}

// What the tray makes of the problems of a status document.
namespace trayalarms {

struct Notice
{
    QString title;
    QString text;
};

// The announcement of new alarms, given their problem elements in ascending key order.
Notice newAlarmNotice(const QList<StatusProblem> &newProblems);

// The item key of the tree row a problem stands for; empty when its ids name no check or port.
QString itemKey(const StatusProblem &problem);
// The target record of that row, as the row's actions read it.
TargetRecord targetRecord(const StatusProblem &problem);

} // namespace trayalarms

// The tray icon: coloured after the worst open alarm, blinking while any is
// open, announcing new alarms. What its click, menu and notifications ask of
// the window it signals.
class TevraTray : public QSystemTrayIcon
{
    Q_OBJECT
public:
    // A desktop notification as it was handed to showMessage().
    struct Notification
    {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
        int millisecondsTimeout;
    };

    // The choices of the menu that silences notifications, in menu order.
    enum class MuteChoice { Off, OneHour, UntilMorning, UntilTurnedOn };
    // The time a mute is measured by, in UTC.
    using Clock = std::function<QDateTime()>;

    explicit TevraTray(QObject *parent);
    ~TevraTray() override;

    // Whether a notice of a single alarm offers to acknowledge it; off until set.
    void setUserCanAct(bool canAct);
    // Shows the state of the window's "Endast problem" switch in the entry of the same name.
    void setProblemsOnly(bool on);

    void muteNotifications(MuteChoice choice);
    // The system's clock unless a test sets another; the mute shown is measured anew by it.
    void setClock(Clock clock);
    // Brings the mute entries and the tooltip in line with the stored mute as it stands now.
    void showMuteState();

    void updateStatus(const QJsonObject &status);
    void updateStatus(const StatusDocument &status);
    void showWindow();
    void toggleWindow();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void blinkTick();

    // Whether the desktop shows tray icons at all (a StatusNotifierItem host
    // or an XEmbed tray), asked at the moment it matters. Without one, a
    // hidden window could never be reached again.
    static bool desktopHasTray();
    // Stands in for the desktop's answer; std::nullopt asks the desktop again.
    // For tests, whose offscreen platform has no say in it.
    static void setDesktopHasTray(std::optional<bool> answer);

    // From alarm key to status word: the state word to show and whether any alarm exists.
    static std::pair<QString, bool> alarmState(const QMap<QString, QString> &alarms);

    bool isBlinking() const { return blinkTimer.isActive(); }
    // What the latest status document announced; empty when it announced nothing.
    const std::optional<Notification> &latestNotification() const { return latestNotice; }
    // The latest announcement that the tray's own bubble showed, because no notification server took it.
    const std::optional<Notification> &latestTrayMessage() const { return latestOwnBubble; }

Q_SIGNALS:
    void showWindowRequested();
    // A click on the icon: a shown window goes away, a hidden or minimised one comes forward.
    void toggleWindowRequested();
    // The row of an alarm's item key, brought forward in the window.
    void alarmRowRequested(const QString &key);
    void acknowledgeRequested(const TargetRecord &target);
    void problemsOnlyToggled(bool on);
    void quitRequested();

private:
    void showMute(const settings::NotificationMute &mute);
    void announce(const Notification &notice, const QList<StatusProblem> &newProblems);
    void showOwnBubble(const QString &title, const QString &text);
    void actOnNotice(const QString &key, const QVariant &subject);
    const QIcon &stateIcon(const QString &state);

    bool userCanAct = false;
    std::optional<QSet<QString>> knownAlarms;
    // The keys of the previous document's critical alarms: an alarm that turns
    // critical is new to someone who hears only of critical ones.
    QSet<QString> knownCritical;
    QTimer blinkTimer;
    // Painted once per colour and device pixel ratio: the blink alternates between two of them. By
    // colour, which is all an icon shows of its state, for a server's status words are not bounded.
    QHash<QRgb, QIcon> stateIcons;
    qreal stateIconsRatio = 0;
    QString currentState;
    bool iconLit;
    // QSystemTrayIcon does not own its context menu, and a QMenu cannot have a QObject parent.
    std::unique_ptr<QMenu> menu;
    std::optional<Notification> latestNotice;
    std::optional<Notification> latestOwnBubble;
    DesktopNotifier *notifier;
    Clock clock;
    // The tooltip of the latest status document, before any line about a mute.
    QString statusTip;
    QAction *problemsEntry;
    // Indexed by MuteChoice.
    std::array<QAction *, 4> muteEntries{};
};
