/*
 * Turns each status document into a tray icon, a tooltip and at most one notice of new alarms.
 * updateStatus filters and sorts the problems, takes the worst word for the icon, and compares the
 * alarm keys with those of the document before. What is new goes through announce to the desktop's
 * notification server, or to the tray's own bubble when that server is not available or reports
 * the notice as not shown. The stored mute is read anew for each document and each opening of the
 * menu. Clicks and notice actions leave as signals.
 */
#include "tray.h"

#include "desktopnotifier.h"
#include "icons.h"
#include "itemactions.h"
#include "settings.h"
#include "statuswords.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>

#include <algorithm>
#include <vector>

namespace {

constexpr int IconSize = 64;
constexpr int BlinkIntervalMs = 600;
constexpr int NoticeTimeoutMs = 10000;
constexpr int NoticeMaxLines = 5;

constexpr qint64 MuteHourSeconds = 3600;
// "Till i morgon 08:00": the hour a day shift starts.
const QTime MorningTime(8, 0);

const QString PendingState = QStringLiteral("pending");
const QString DarkState = QStringLiteral("none");
const QString NoAlarmState = QStringLiteral("ok");
const QString CriticalState = QStringLiteral("critical");

const QString ShowActionText = QStringLiteral("Visa");
const QString AcknowledgeAction = QStringLiteral("acknowledge");
const QString AcknowledgeActionText = QStringLiteral("Kvittera…");

std::optional<bool> &desktopTrayAnswer()
{
    // Empty until a test sets it; desktopHasTray asks the desktop as long as it is empty.
    static std::optional<bool> answer;
    return answer;
}

// The first word of the highest priority, walking in ascending key order.
template <typename Iterator, typename WordOf> QString worstWord(Iterator first, Iterator last, WordOf wordOf)
{
    // The range must hold at least one element, since the first is read before the loop. The
    // strict comparison below keeps the earlier word when two have the same priority.
    QString worst = wordOf(*first);
    for (; first != last; ++first) {
        if (statuswords::alarmPriority(wordOf(*first)) > statuswords::alarmPriority(worst))
            worst = wordOf(*first);
    }
    return worst;
}

// The item is named by its plugin, else its port, else "?". One arg() call fills all three places
// at once, so a "%2" inside a host name is left as it is.
QString noticeLine(const StatusProblem &problem)
{
    QString itemName = problem.pluginName();
    if (itemName.isEmpty())
        itemName = problem.portName();
    if (itemName.isEmpty())
        itemName = QStringLiteral("?");
    // Notification services read the body as markup.
    return QStringLiteral("%1 / %2: %3")
        .arg(problem.hostName().toHtmlEscaped(), itemName.toHtmlEscaped(), problem.status.toUpper());
}

using settings::NotificationMute;

struct MuteEntry
{
    TevraTray::MuteChoice choice;
    const char *text;
};

// The mute menu's entries, in the order of MuteChoice.
constexpr std::array<MuteEntry, 4> MuteEntryTexts{{
    {TevraTray::MuteChoice::Off, "Aviseringar på"},
    {TevraTray::MuteChoice::OneHour, "I en timme"},
    {TevraTray::MuteChoice::UntilMorning, "Till i morgon 08:00"},
    {TevraTray::MuteChoice::UntilTurnedOn, "Tills vidare"},
}};

// Counts calendar days in local time: chosen at 23:30 on the 4th it gives 08:00 on the 5th, chosen
// at 00:30 on the 5th it gives 08:00 on the 6th.
QDateTime nextMorning(const QDateTime &now)
{
    return QDateTime(now.toLocalTime().date().addDays(1), MorningTime, Qt::LocalTime).toUTC();
}

// Which entry a stored mute came from. Only the morning's end falls on 08:00 to the millisecond.
TevraTray::MuteChoice choiceOf(const NotificationMute &mute)
{
    switch (mute.kind) {
    case NotificationMute::Kind::Off:
        return TevraTray::MuteChoice::Off;
    case NotificationMute::Kind::UntilTurnedOn:
        return TevraTray::MuteChoice::UntilTurnedOn;
    case NotificationMute::Kind::Until:
        break;
    }
    // The stored mute holds no menu choice, so a timed one is told by its local end time: an end
    // at 15:10 ticks OneHour.
    return mute.until.toLocalTime().time() == MorningTime ? TevraTray::MuteChoice::UntilMorning
                                                          : TevraTray::MuteChoice::OneHour;
}

// The tooltip's line about a mute; empty while notifications are on.
QString muteLine(const NotificationMute &mute, const QDateTime &now)
{
    if (mute.kind == NotificationMute::Kind::Off)
        return {};
    if (mute.kind == NotificationMute::Kind::UntilTurnedOn)
        return QStringLiteral("Aviseringar tystade tills vidare");
    // Both days are taken in local time, as the words for today and tomorrow depend on the
    // reader's midnight. A mute until 08:00 tomorrow reads "till i morgon 08:00" in the evening
    // and "till 08:00" once midnight has passed.
    const QDateTime until = mute.until.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = until.toString(QStringLiteral("HH:mm"));
    if (until.date() == today)
        return QStringLiteral("Aviseringar tystade till %1").arg(time);
    if (until.date() == today.addDays(1))
        return QStringLiteral("Aviseringar tystade till i morgon %1").arg(time);
    // An end on neither day needs its date written out, or the bare time would be read as today's.
    return QStringLiteral("Aviseringar tystade till %1")
        .arg(until.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

} // namespace

namespace trayalarms {

Notice newAlarmNotice(const QList<StatusProblem> &newProblems)
{
    // The title gives the full count while the body is cut: 7 new alarms give five lines and then
    // "… och 2 till".
    const qsizetype count = newProblems.size();
    QStringList lines;
    for (qsizetype i = 0; i < count && i < NoticeMaxLines; ++i)
        lines.append(noticeLine(newProblems.at(i)));
    if (count > NoticeMaxLines)
        lines.append(QStringLiteral("… och %1 till").arg(count - NoticeMaxLines));
    return {QStringLiteral("Tevra: %1 nya larm").arg(count), lines.join(QLatin1Char('\n'))};
}

QString itemKey(const StatusProblem &problem)
{
    return targetRecord(problem).itemKey();
}

// A plugin id wins over a port id when both are set, and only ids above zero count. With neither,
// the result is a default-constructed record.
TargetRecord targetRecord(const StatusProblem &problem)
{
    const int hostId = problem.hostId();
    const int pluginId = problem.pluginId();
    const int portId = problem.portId();
    if (pluginId > 0)
        return TargetRecord::check(hostId, pluginId, problem.pluginName());
    if (portId > 0) {
        // Named as the tree names a port without a name.
        QString name = problem.portName();
        if (name.isEmpty())
            name = QStringLiteral("port %1").arg(portId);
        return TargetRecord::port(hostId, portId, name);
    }
    return {};
}

} // namespace trayalarms

TevraTray::TevraTray(QObject *parent)
    : QSystemTrayIcon(icons::tevraIcon(PendingState, IconSize), parent)
    , currentState(PendingState)
    , iconLit(true)
    , menu(std::make_unique<QMenu>())
    , notifier(new DesktopNotifier(this))
    , clock(&QDateTime::currentDateTimeUtc)
    , statusTip(QStringLiteral("Tevra"))
{
    QAction *show = menu->addAction(QStringLiteral("Visa Tevra"));
    connect(show, &QAction::triggered, this, &TevraTray::showWindow);

    problemsEntry = menu->addAction(QStringLiteral("Endast problem"));
    problemsEntry->setCheckable(true);
    // toggled also fires when setProblemsOnly changes the tick, so the signal goes out for changes
    // that came from the window too.
    connect(problemsEntry, &QAction::toggled, this, &TevraTray::problemsOnlyToggled);

    QMenu *muteMenu = menu->addMenu(QStringLiteral("Tysta aviseringar"));
    auto *muteGroup = new QActionGroup(muteMenu);
    muteGroup->setExclusive(true);
    for (const MuteEntry &entry : MuteEntryTexts) {
        QAction *action = muteMenu->addAction(QString::fromUtf8(entry.text));
        action->setCheckable(true);
        muteGroup->addAction(action);
        // triggered, not toggled: showMute ticks entries by setChecked, which must not store a new
        // mute.
        connect(action, &QAction::triggered, this,
                [this, choice = entry.choice] { muteNotifications(choice); });
        // The slot comes from the choice's enum value, which showMute uses to find the entry
        // again. The array has four places, so a fifth choice needs a larger one.
        muteEntries[std::size_t(entry.choice)] = action;
        if (entry.choice == MuteChoice::Off)
            muteMenu->addSeparator();
    }
    // A timed mute may have ended since the menu was last shown.
    connect(menu.get(), &QMenu::aboutToShow, this, &TevraTray::showMuteState);
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Avsluta"));
    connect(quit, &QAction::triggered, this, &TevraTray::quitRequested);
    setContextMenu(menu.get());

    connect(this, &QSystemTrayIcon::activated, this, &TevraTray::onActivated);
    connect(notifier, &DesktopNotifier::actionInvoked, this, &TevraTray::actOnNotice);
    connect(notifier, &DesktopNotifier::notShown, this, &TevraTray::showOwnBubble);
    // Must follow the loop above, because showMute uses the entries' pointers without a check.
    showMuteState();

    // The timer is only set up here; updateStatus starts and stops it.
    blinkTimer.setInterval(BlinkIntervalMs);
    connect(&blinkTimer, &QTimer::timeout, this, &TevraTray::blinkTick);
}

// Defined here because the header only declares QMenu, and the unique_ptr needs the full type to
// delete it.
TevraTray::~TevraTray() = default;

void TevraTray::setUserCanAct(bool canAct)
{
    userCanAct = canAct;
}

void TevraTray::setProblemsOnly(bool on)
{
    // Setting the value it already has emits nothing, which ends the round trip between the
    // window's switch and this entry.
    problemsEntry->setChecked(on);
}

void TevraTray::updateStatus(const QJsonObject &status)
{
    updateStatus(StatusDocument::fromJson(status));
}

void TevraTray::updateStatus(const StatusDocument &status)
{
    // Read for every document, so a changed setting counts from the next poll on.
    const bool alarmOnSoft = settings::alarmOnSoft();

    // Keyed once each: a key is made from the element's ids.
    struct Alarm
    {
        QString key;
        // Points into the document's own list, so it holds only during this call; what is kept
        // afterwards is copied.
        const StatusProblem *problem;
    };
    std::vector<Alarm> alarms;
    alarms.reserve(std::size_t(status.problems.size()));
    for (const StatusProblem &problem : status.problems) {
        // A problem skipped here is also left out of the known keys. If its acknowledgement is
        // later withdrawn while it is still open, it counts as new.
        if (!statuswords::isAlarmWord(problem.status) || problem.acknowledged || problem.dnd)
            continue;
        if (!problem.hard && !alarmOnSoft)
            continue;
        alarms.push_back({problem.alarmKey(), &problem});
    }
    // Sorting beats a map of tens of thousands of nodes. Stable, so that of
    // equal keys the later element comes last and is the one kept.
    std::stable_sort(alarms.begin(), alarms.end(),
                     [](const Alarm &a, const Alarm &b) { return a.key < b.key; });
    // Packs the last element of each run of equal keys to the front. Keys a, a, b: the first a is
    // skipped, the second goes to place 0, b to place 1, and the list is cut to 2.
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        if (i + 1 < alarms.size() && alarms[i + 1].key == alarms[i].key)
            continue;
        alarms[distinct++] = std::move(alarms[i]);
    }
    alarms.resize(distinct);

    const bool anyAlarm = !alarms.empty();
    // The check for an empty list must come first, as worstWord reads the first element unasked.
    currentState =
        anyAlarm ? worstWord(alarms.cbegin(), alarms.cend(), [](const Alarm &a) { return a.problem->status; })
                 : NoAlarmState;

    if (!anyAlarm) {
        blinkTimer.stop();
        iconLit = true;
    } else if (!blinkTimer.isActive()) {
        // A timer already running is left alone: starting it again restarts its interval, and
        // documents arriving faster than every 600 ms would keep the icon from blinking.
        iconLit = true;
        blinkTimer.start();
    }
    // Also during a dark phase: the new state shows at once.
    setIcon(stateIcon(currentState));

    // The numbers are the document's own counts, not those of the filtered list, so they can
    // differ from what the icon's state is based on.
    statusTip = QStringLiteral("Tevra – %1: %2 kritiska, %3 varningar, %4 ok")
                    .arg(currentState.toUpper())
                    .arg(status.counts.critical)
                    .arg(status.counts.warning)
                    .arg(status.counts.ok);
    // Read once, so the tooltip and the decision to announce below rest on the same mute.
    const NotificationMute mute = settings::notificationMute(clock());
    showMute(mute);

    latestNotice.reset();
    const bool criticalOnly = settings::notifyCriticalOnly();
    // Gathered whatever the setting says, so that switching to critical alarms only does not
    // announce those already open.
    QSet<QString> critical;
    for (const Alarm &alarm : alarms) {
        if (alarm.problem->status == CriticalState)
            critical.insert(alarm.key);
    }
    // The first document only learns what is already open. What opens during a
    // mute is known by its end, so the end brings no flood of old alarms.
    if (knownAlarms && mute.kind == NotificationMute::Kind::Off) {
        QList<StatusProblem> newProblems;
        for (const Alarm &alarm : alarms) {
            // An alarm going from warning to critical keeps its key: it is new under criticalOnly,
            // but already known otherwise.
            const bool isNew = criticalOnly
                                   ? critical.contains(alarm.key) && !knownCritical.contains(alarm.key)
                                   : !knownAlarms->contains(alarm.key);
            if (isNew)
                newProblems.append(*alarm.problem);
        }
        if (!newProblems.isEmpty()) {
            const trayalarms::Notice notice = trayalarms::newAlarmNotice(newProblems);
            latestNotice = Notification{notice.title, notice.text, QSystemTrayIcon::Warning, NoticeTimeoutMs};
            announce(*latestNotice, newProblems);
        }
    }

    // The sets are replaced, not added to, so an alarm that closes and opens again is announced
    // again. This comes after the comparison, which needs the previous document's keys, and also
    // runs during a mute.
    QSet<QString> keys;
    keys.reserve(alarms.size());
    for (const Alarm &alarm : alarms)
        keys.insert(alarm.key);
    knownAlarms = std::move(keys);
    knownCritical = std::move(critical);
}

// The desktop's notification server where there is one: it can offer actions on the bubble and shows one
// bubble at a time.
void TevraTray::announce(const Notification &notice, const QList<StatusProblem> &newProblems)
{
    if (!notifier->isAvailable()) {
        showOwnBubble(notice.title, notice.text);
        return;
    }
    // The worst of the new alarms, not of all open ones: a new warning beside an old critical
    // alarm gets the warning's icon and is not marked critical.
    const QString worst = worstWord(newProblems.cbegin(), newProblems.cend(),
                                    [](const StatusProblem &problem) { return problem.status; });
    DesktopNotice desktopNotice;
    desktopNotice.title = notice.title;
    desktopNotice.body = notice.text;
    desktopNotice.icon = icons::tevraIcon(worst, IconSize).pixmap(IconSize).toImage();
    desktopNotice.critical = worst == CriticalState;
    desktopNotice.timeoutMs = notice.millisecondsTimeout;
    desktopNotice.actions = {{DesktopNotifier::DefaultAction, ShowActionText}};
    // The list must not be empty; updateStatus checks that before it calls.
    const StatusProblem &first = newProblems.first();
    if (newProblems.size() == 1 && userCanAct &&
        itemactions::hasIds(itemactions::Action::Acknowledge, trayalarms::targetRecord(first)))
        desktopNotice.actions.append({AcknowledgeAction, AcknowledgeActionText});
    // Carries a copy of the alarm itself, so actOnNotice needs nothing from the latest document,
    // which may have changed by the time of the click.
    desktopNotice.subject = QVariant::fromValue(first);
    notifier->show(desktopNotice);
}

void TevraTray::showOwnBubble(const QString &title, const QString &text)
{
    latestOwnBubble = Notification{title, text, QSystemTrayIcon::Warning, NoticeTimeoutMs};
    showMessage(title, text, QSystemTrayIcon::Warning, NoticeTimeoutMs);
}

// "Visa" shows the first alarm's row; "Kvittera…", offered for a single alarm only, acknowledges it.
void TevraTray::actOnNotice(const QString &key, const QVariant &subject)
{
    // A subject of another type gives a default-constructed problem. Keys other than the two below
    // are ignored.
    const StatusProblem alarm = subject.value<StatusProblem>();
    if (key == DesktopNotifier::DefaultAction)
        Q_EMIT alarmRowRequested(trayalarms::itemKey(alarm));
    else if (key == AcknowledgeAction)
        Q_EMIT acknowledgeRequested(trayalarms::targetRecord(alarm));
}

void TevraTray::muteNotifications(MuteChoice choice)
{
    const QDateTime now = clock();
    NotificationMute mute;
    switch (choice) {
    case MuteChoice::Off:
        break;
    case MuteChoice::OneHour:
        mute = {NotificationMute::Kind::Until, now.addSecs(MuteHourSeconds)};
        break;
    case MuteChoice::UntilMorning:
        mute = {NotificationMute::Kind::Until, nextMorning(now)};
        break;
    case MuteChoice::UntilTurnedOn:
        mute = {NotificationMute::Kind::UntilTurnedOn, {}};
        break;
    }
    // Stored before it is shown, since showMuteState reads the mute back from the settings.
    settings::setNotificationMute(mute);
    showMuteState();
}

void TevraTray::setClock(Clock newClock)
{
    clock = std::move(newClock);
    showMuteState();
}

void TevraTray::showMuteState()
{
    showMute(settings::notificationMute(clock()));
}

void TevraTray::showMute(const NotificationMute &mute)
{
    // The group is exclusive, so ticking this entry clears the one ticked before.
    muteEntries[std::size_t(choiceOf(mute))]->setChecked(true);
    const QString line = muteLine(mute, clock());
    setToolTip(line.isEmpty() ? statusTip : statusTip + QLatin1Char('\n') + line);
}

void TevraTray::showWindow()
{
    Q_EMIT showWindowRequested();
}

void TevraTray::toggleWindow()
{
    Q_EMIT toggleWindowRequested();
}

void TevraTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click toggles the window; the other activation reasons are ignored here.
    if (reason == QSystemTrayIcon::Trigger)
        toggleWindow();
}

void TevraTray::blinkTick()
{
    // The icon follows the phase before the flip: a lit icon goes dark at this tick and gets its
    // colour back at the next, 1200 ms for a full round.
    const bool wasLit = iconLit;
    iconLit = !iconLit;
    setIcon(stateIcon(wasLit ? DarkState : currentState));
}

// A freshly painted icon at every tick would also hand the allocator a large block every 600 ms, the
// moment it chooses to tidy up after a refresh that changed a million texts.
const QIcon &TevraTray::stateIcon(const QString &state)
{
    // Without a GUI application the ratio counts as 1. The stored ratio starts at 0, so the first
    // call takes the branch below and records the real one.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    if (ratio != stateIconsRatio) {
        stateIcons.clear();
        stateIconsRatio = ratio;
    }
    const QRgb colour = icons::statusColor(state).rgba();
    auto it = stateIcons.find(colour);
    if (it == stateIcons.end())
        it = stateIcons.insert(colour, icons::tevraIcon(state, IconSize));
    // Refers into the hash, so use it before the next call, which may insert or clear.
    return *it;
}

bool TevraTray::desktopHasTray()
{
    const std::optional<bool> &answer = desktopTrayAnswer();
    return answer ? *answer : QSystemTrayIcon::isSystemTrayAvailable();
}

void TevraTray::setDesktopHasTray(std::optional<bool> answer)
{
    desktopTrayAnswer() = answer;
}

std::pair<QString, bool> TevraTray::alarmState(const QMap<QString, QString> &alarms)
{
    if (alarms.isEmpty())
        return {NoAlarmState, false};
    // A QMap iterator gives the value, here the status word itself, in ascending order of alarm
    // keys.
    return {worstWord(alarms.cbegin(), alarms.cend(), [](const QString &word) { return word; }), true};
}
