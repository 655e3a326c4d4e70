#pragma once

#include "buildinfo.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Chances per run of a check. A working item fails with `fail`; a failing one
// recovers with `recover`, else changes to another failure with `escalate`.
// A collecting item stops reporting with `outage` and starts again with `resume`.
// A new failure is warning, critical or unknown in the ratio of the last three.
struct Odds
{
    double fail = 0.01;
    double recover = 0.2;
    double escalate = 0.1;
    double outage = 0.001;
    double resume = 0.3;
    double warning = 0.55;
    double critical = 0.35;
    double unknown = 0.10;
};

struct MetricDefinition
{
    QString label;
    QString unit;
    double low = 0;
    double high = 100;
};

struct ScenarioUser
{
    int id = 0;
    QString username;
    QString password;
    QString name;
    QStringList roles;
};

struct ScenarioGroup
{
    int id = 0;
    int parentId = 0; // 0: top level
    QString name;
};

// A check type; hosts run checks by naming plugin ids.
struct ScenarioPlugin
{
    int id = 0;
    QString name;
    int maxAttempts = 3;
    Odds odds;
    QList<MetricDefinition> metrics;
    QHash<QString, QString> output; // status word -> output text
};

struct ScenarioPort
{
    int id = 0;
    QString name;
};

struct ScenarioHost
{
    int id = 0;
    QString name;
    QString address;
    int groupId = 0; // 0: no group
    QList<int> plugins;
    QList<ScenarioPort> ports;
};

// The monitored installation the stand-in server simulates.
struct Scenario
{
    QString serverVersion = QStringLiteral(TEVRA_VERSION);
    Odds odds;
    int staleAfterTicks = 3; // runs in a row without a result
    int historyTicks = 0;
    int historySeconds = 60; // spacing of the history steps run before serving
    int alarmLogLimit = 20000;
    // Closed alarms from the weeks before the history steps, as a server that
    // has run for a long time keeps them; 0 for none.
    int archivedAlarms = 0;
    QList<ScenarioUser> users;
    QList<ScenarioGroup> groups;
    QList<ScenarioPlugin> plugins;
    QList<ScenarioHost> hosts;
    int portMaxAttempts = 2;
    Odds portOdds;
    QList<MetricDefinition> portMetrics;
    QHash<QString, QString> portOutput;

    static std::optional<Scenario> fromJson(const QJsonObject &json, QString *error);
    static std::optional<Scenario> load(const QString &path, QString *error);
    // A large installation with the users and plugins of `base`: `groups`
    // groups in two levels, `hosts` hosts (the first without a group), each
    // running `checksPerHost` checks and having `portsPerHost` switch ports.
    // Its checks fail and stop reporting far more seldom than in `base`, as on
    // a real site of that size.
    static Scenario generated(const Scenario &base, int groups, int hosts, int checksPerHost,
                              int portsPerHost);

    // Empty when ids are unique and every reference resolves.
    QString validate() const;
    int itemCount() const;
};

// The scenario used when none is named.
QString defaultScenarioPath();
