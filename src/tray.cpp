#include "tray.h"

#include "icons.h"
#include "mainwindow.h"
#include "settings.h"

#include <QAction>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QMenu>

namespace {

constexpr int IconSize = 64;
constexpr int BlinkIntervalMs = 600;
constexpr int NoticeTimeoutMs = 10000;
constexpr int NoticeMaxLines = 5;

const QString PendingState = QStringLiteral("pending");
const QString DarkState = QStringLiteral("none");
const QString NoAlarmState = QStringLiteral("ok");

QString keyPart(const QJsonValue &id)
{
    switch (id.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("-");
    case QJsonValue::Double:
        // toInt gives 0 for fractions and for numbers outside the 32-bit range.
        return QString::number(id.toInt(0));
    case QJsonValue::Bool:
        return id.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::String:
        return id.toString();
    case QJsonValue::Array:
    case QJsonValue::Object:
        break;
    }
    return QString();
}

int alarmPriority(const QString &status)
{
    static const QHash<QString, int> priorities{
        {QStringLiteral("critical"), 3},
        {QStringLiteral("unknown"), 2},
        {QStringLiteral("warning"), 1},
    };
    return priorities.value(status, 0);
}

// The three words that can be alarms, compared exactly.
bool isAlarmWord(const QString &status)
{
    return alarmPriority(status) > 0;
}

int counter(const QJsonObject &summary, QLatin1String name)
{
    return summary.value(name).toInt(0);
}

QString noticeLine(const QJsonObject &problem)
{
    const QJsonValue host = problem.value(QLatin1String("host_name"));
    const QString hostName = host.isString() ? host.toString() : QStringLiteral("?");
    QString itemName = problem.value(QLatin1String("plugin_name")).toString();
    if (itemName.isEmpty())
        itemName = problem.value(QLatin1String("port_name")).toString();
    if (itemName.isEmpty())
        itemName = QStringLiteral("?");
    const QString status = problem.value(QLatin1String("status")).toString().toUpper();
    return QStringLiteral("%1 / %2: %3").arg(hostName, itemName, status);
}

} // namespace

namespace trayalarms {

QString alarmKey(const QJsonObject &problem)
{
    return keyPart(problem.value(QLatin1String("host_id"))) + QLatin1Char(':') +
           keyPart(problem.value(QLatin1String("plugin_id"))) + QLatin1Char(':') +
           keyPart(problem.value(QLatin1String("port_id")));
}

Notice newAlarmNotice(const QStringList &newKeys, const QMap<QString, QJsonObject> &problems)
{
    const qsizetype count = newKeys.size();
    QStringList lines;
    for (qsizetype i = 0; i < count && i < NoticeMaxLines; ++i)
        lines.append(noticeLine(problems.value(newKeys.at(i))));
    if (count > NoticeMaxLines)
        lines.append(QStringLiteral("… och %1 till").arg(count - NoticeMaxLines));
    return {QStringLiteral("Tevra: %1 nya larm").arg(count), lines.join(QLatin1Char('\n'))};
}

} // namespace trayalarms

TevraTray::TevraTray(MainWindow *window, QObject *parent)
    : QSystemTrayIcon(icons::tevraIcon(PendingState, IconSize), parent)
    , window(window)
    , currentState(PendingState)
    , iconLit(true)
    , menu(std::make_unique<QMenu>())
{
    QAction *show = menu->addAction(QStringLiteral("Visa Tevra"));
    connect(show, &QAction::triggered, this, &TevraTray::showWindow);
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Avsluta"));
    connect(quit, &QAction::triggered, window, &MainWindow::quitApp);
    setContextMenu(menu.get());

    connect(this, &QSystemTrayIcon::activated, this, &TevraTray::onActivated);
    setToolTip(QStringLiteral("Tevra"));

    blinkTimer.setInterval(BlinkIntervalMs);
    connect(&blinkTimer, &QTimer::timeout, this, &TevraTray::blinkTick);
}

TevraTray::~TevraTray() = default;

void TevraTray::updateStatus(const QJsonObject &status)
{
    const QJsonObject summary = status.value(QLatin1String("summary")).toObject();
    // Read for every document, so a changed setting counts from the next poll on.
    const bool alarmOnSoft = settings::alarmOnSoft();

    QMap<QString, QString> alarms;
    QMap<QString, QJsonObject> problems;
    const QJsonArray list = status.value(QLatin1String("problems")).toArray();
    for (const QJsonValue &element : list) {
        const QJsonObject problem = element.toObject();
        const QString word = problem.value(QLatin1String("status")).toString();
        if (!isAlarmWord(word))
            continue;
        if (problem.value(QLatin1String("acknowledged")).toBool() ||
            problem.value(QLatin1String("dnd")).toBool())
            continue;
        // A problem without "hard" counts as hard; one of another type as soft.
        const QJsonValue hard = problem.value(QLatin1String("hard"));
        if (!hard.isUndefined() && !alarmOnSoft && !hard.toBool())
            continue;
        const QString key = trayalarms::alarmKey(problem);
        alarms.insert(key, word);
        problems.insert(key, problem);
    }

    const auto [state, anyAlarm] = alarmState(alarms);
    currentState = state;

    if (!anyAlarm) {
        blinkTimer.stop();
        iconLit = true;
    } else if (!blinkTimer.isActive()) {
        iconLit = true;
        blinkTimer.start();
    }
    // Also during a dark phase: the new state shows at once.
    setIcon(icons::tevraIcon(currentState, IconSize));

    setToolTip(QStringLiteral("Tevra – %1: %2 kritiska, %3 varningar, %4 ok")
                   .arg(currentState.toUpper())
                   .arg(counter(summary, QLatin1String("critical")))
                   .arg(counter(summary, QLatin1String("warning")))
                   .arg(counter(summary, QLatin1String("ok"))));

    latestNotice.reset();
    // The first document only learns what is already open.
    if (knownAlarms) {
        QStringList newKeys;
        for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
            if (!knownAlarms->contains(it.key()))
                newKeys.append(it.key());
        }
        if (!newKeys.isEmpty()) {
            const trayalarms::Notice notice = trayalarms::newAlarmNotice(newKeys, problems);
            latestNotice = Notification{notice.title, notice.text, QSystemTrayIcon::Warning, NoticeTimeoutMs};
            showMessage(notice.title, notice.text, QSystemTrayIcon::Warning, NoticeTimeoutMs);
        }
    }

    QSet<QString> keys;
    keys.reserve(alarms.size());
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it)
        keys.insert(it.key());
    knownAlarms = std::move(keys);
}

void TevraTray::showWindow()
{
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void TevraTray::toggleWindow()
{
    if (!window->isVisible() || window->isMinimized())
        showWindow();
    else
        window->hide();
}

void TevraTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        toggleWindow();
}

void TevraTray::blinkTick()
{
    const bool wasLit = iconLit;
    iconLit = !iconLit;
    setIcon(icons::tevraIcon(wasLit ? DarkState : currentState, IconSize));
}

std::pair<QString, bool> TevraTray::alarmState(const QMap<QString, QString> &alarms)
{
    if (alarms.isEmpty())
        return {NoAlarmState, false};
    QString state = alarms.cbegin().value();
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        if (alarmPriority(it.value()) > alarmPriority(state))
            state = it.value();
    }
    return {state, true};
}
