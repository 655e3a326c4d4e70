#include "treedocument.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <iterator>

namespace {

const char *const kSites[] = {"Stockholm", "Göteborg",   "Malmö",    "Uppsala",   "Luleå",
                              "Umeå",      "Västerås",   "Örebro",   "Linköping", "Helsingborg",
                              "Jönköping", "Norrköping", "Lund",     "Gävle",     "Sundsvall",
                              "Karlstad",  "Växjö",      "Halmstad", "Borås",     "Kiruna"};
const char *const kSiteCodes[] = {"sto", "got", "mmo", "upp", "lla", "ume", "vst", "ore", "lkp", "hbg",
                                  "jkg", "nrk", "lnd", "gav", "sdl", "ksd", "vxo", "hmd", "brs", "kir"};
const char *const kFunctions[] = {"Datacenter", "Kontor",   "Lager",    "Butiker", "Nätverk",    "Servrar",
                                  "Lagring",    "Klienter", "Skrivare", "Kameror", "Produktion", "Labb"};
const char *const kRoles[] = {"web", "db", "app",   "file",     "mail", "dns", "proxy", "backup",
                              "sw",  "fw", "print", "k8s-node", "vpn",  "mon", "cam"};
const char *const kUsers[] = {"Anna Lindqvist", "Erik Johansson", "Maria Nilsson",
                              "Johan Berg",     "Sara Ek",        "Lars Holm"};
const char *const kReasons[] = {"Underhållsfönster", "Planerat arbete på nätet", "Beroende värd nere",
                                "Flytt av rack"};
const char *const kCheckNames[] = {"ping", "cpu", "load", "disk /", "disk /var", "memory", "ssh",  "http",
                                   "cert", "ntp", "dns",  "uptime", "procs",     "raid",   "temp", "smtp"};
constexpr int kCheckKinds = int(std::size(kCheckNames));

// Status words by how often a server reports them.
QString checkStatus(QRandomGenerator &rng)
{
    const quint32 roll = rng.bounded(1000);
    if (roll < 900)
        return QStringLiteral("ok");
    if (roll < 950)
        return QStringLiteral("warning");
    if (roll < 975)
        return QStringLiteral("critical");
    if (roll < 985)
        return QStringLiteral("unknown");
    if (roll < 993)
        return QStringLiteral("pending");
    if (roll < 997)
        return QStringLiteral("stale");
    return QStringLiteral("ignored");
}

int rank(const QString &status)
{
    static const QHash<QString, int> ranks = {{"stale", 6},   {"critical", 5}, {"warning", 4}, {"unknown", 3},
                                              {"pending", 2}, {"ok", 1},       {"ignored", 0}};
    return ranks.value(status, -1);
}

QString worse(const QString &a, const QString &b)
{
    return rank(b) > rank(a) ? b : a;
}

QString stateLabel(const QString &status)
{
    if (status == QLatin1String("warning"))
        return QStringLiteral("WARNING");
    if (status == QLatin1String("critical") || status == QLatin1String("stale"))
        return QStringLiteral("CRITICAL");
    if (status == QLatin1String("unknown") || status == QLatin1String("pending"))
        return QStringLiteral("UNKNOWN");
    return QStringLiteral("OK");
}

QString decimal(QRandomGenerator &rng, int whole, int places = 2)
{
    int scale = 1;
    for (int i = 0; i < places; ++i)
        scale *= 10;
    return QString::number(rng.bounded(whole * scale) / double(scale), 'f', places);
}

// A plug-in output line of 30 to 80 characters.
QString checkOutput(int kind, const QString &status, QRandomGenerator &rng)
{
    const QString s = stateLabel(status);
    const auto n = [&rng](int below) { return QString::number(rng.bounded(below)); };
    switch (kind) {
    case 0:
        return QStringLiteral("PING %1 - Packet loss = %2%, RTA = %3 ms").arg(s, n(5), decimal(rng, 40));
    case 1:
        return QStringLiteral("CPU %1 - user %2%, system %3%, iowait %4%").arg(s, n(90), n(20), n(10));
    case 2:
        return QStringLiteral("LOAD %1 - load average: %2, %3, %4")
            .arg(s, decimal(rng, 8), decimal(rng, 8), decimal(rng, 8));
    case 3:
    case 4:
        return QStringLiteral("DISK %1 - free space: %2 %3 MB (%4% inode=%5%)")
            .arg(s, QLatin1String(kind == 3 ? "/" : "/var"), n(200000), n(100), n(100));
    case 5:
        return QStringLiteral("MEMORY %1 - %2% used (%3 of 32768 MB), swap %4% used")
            .arg(s, n(100), n(32768), n(30));
    case 6:
        return QStringLiteral("SSH %1 - OpenSSH_9.2p1 Debian-2+deb12u%2 (protocol 2.0)").arg(s, n(4));
    case 7:
        return QStringLiteral("HTTP %1: HTTP/1.1 200 OK - %2 bytes in %3 second response time")
            .arg(s, n(90000), decimal(rng, 2, 3));
    case 8:
        return QStringLiteral("SSL %1 - Certificate 'www.halvex.se' will expire in %2 days").arg(s, n(400));
    case 9:
        return QStringLiteral("NTP %1: Offset %2 secs, jitter %3 ms, stratum %4")
            .arg(s, decimal(rng, 1, 6), decimal(rng, 20, 3), n(5));
    case 10:
        return QStringLiteral("DNS %1: %2 seconds response time. halvex.se returns 10.%3.%4.%5")
            .arg(s, decimal(rng, 1, 3), n(256), n(256), n(256));
    case 11:
        return QStringLiteral("UPTIME %1: up %2 days, %3:%4, %5 users").arg(s, n(900), n(24), n(60), n(9));
    case 12:
        return QStringLiteral("PROCS %1: %2 processes with STATE = RSZDT").arg(s, n(900));
    case 13:
        return QStringLiteral("RAID %1 - md0: [UU] md1: [UU], %2 arrays clean").arg(s, n(4));
    case 14:
        return QStringLiteral("TEMP %1 - inlet %2 C, cpu %3 C, threshold 75 C").arg(s, n(35), n(90));
    default:
        return QStringLiteral("SMTP %1 - %2 sec. response time, 220 mail.halvex.se ESMTP")
            .arg(s, decimal(rng, 2, 3));
    }
}

QString portOutput(const QString &status, QRandomGenerator &rng)
{
    if (status == QLatin1String("critical"))
        return QStringLiteral("down, last change %1 min ago, admin status up").arg(rng.bounded(600));
    return QStringLiteral("up, 1000 Mbit/s full duplex, in %1 Mbit/s, out %2 Mbit/s")
        .arg(decimal(rng, 900, 1), decimal(rng, 900, 1));
}

class Writer
{
public:
    explicit Writer(quint32 seed) : rng(seed), now(QDate(2024, 5, 14), QTime(9, 30, 0)) {}

    QString timeBefore(int maxSeconds)
    {
        return now.addSecs(-qint64(rng.bounded(maxSeconds))).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

    // The flag fields a server sends on every check and port.
    void addFlags(QJsonObject &item, const QString &status, bool &acked, bool &dnd)
    {
        const bool bad = status != QLatin1String("ok") && status != QLatin1String("ignored");
        acked = bad && rng.bounded(100) < 40;
        dnd = rng.bounded(1000) < 10;
        item.insert("acknowledged", acked);
        item.insert("acknowledged_by_name",
                    acked ? QJsonValue(QString::fromUtf8(kUsers[rng.bounded(int(std::size(kUsers)))]))
                          : QJsonValue(QJsonValue::Null));
        item.insert("dnd", dnd);
        item.insert("suppressed_reason",
                    rng.bounded(1000) < 5
                        ? QJsonValue(QString::fromUtf8(kReasons[rng.bounded(int(std::size(kReasons)))]))
                        : QJsonValue(QJsonValue::Null));
        const int maxAttempts = 3 + int(rng.bounded(3));
        const bool soft = bad && rng.bounded(100) < 30;
        item.insert("hard", !soft);
        item.insert("consecutive_failures",
                    soft ? 1 + int(rng.bounded(maxAttempts - 1)) : (bad ? maxAttempts : 0));
        item.insert("max_attempts", maxAttempts);
    }

    QRandomGenerator rng;
    const QDateTime now;
};

} // namespace

QByteArray generateTreeDocument(int groups, int hosts, int checksPerHost, int portsPerHost, quint32 seed)
{
    Writer w(seed);
    QRandomGenerator &rng = w.rng;

    struct Group
    {
        QJsonObject object;
        QString status = QStringLiteral("ok");
        bool hasDnd = false;
        bool hasAcked = false;
    };
    QList<Group> groupList(groups);
    QHash<QString, int> namesUsed;
    const int topLevel = qMax(1, groups / 10);
    for (int i = 0; i < groups; ++i) {
        const int id = i + 1;
        QString name = QString::fromUtf8(kSites[rng.bounded(int(std::size(kSites)))]) + QLatin1Char(' ') +
                       QString::fromUtf8(kFunctions[rng.bounded(int(std::size(kFunctions)))]);
        if (const int seen = namesUsed[name]++; seen > 0)
            name += QStringLiteral(" %1").arg(seen + 1);
        QJsonObject &group = groupList[i].object;
        group.insert("id", id);
        // Top-level groups come with a null or a 0 parent, as servers differ there.
        if (i < topLevel)
            group.insert("parent_id", i % 2 ? QJsonValue(0) : QJsonValue(QJsonValue::Null));
        else
            group.insert("parent_id", 1 + int(rng.bounded(i)));
        group.insert("name", name);
        group.insert("description", QStringLiteral("Övervakade enheter, %1").arg(name));
        group.insert("dnd", rng.bounded(200) == 0);
    }

    QJsonArray hostArray;
    QJsonArray checkArray;
    QJsonArray portArray;
    int nextCheckId = 1;
    int nextPortId = 1;
    for (int i = 0; i < hosts; ++i) {
        const int id = 1000 + i;
        QJsonObject host;
        host.insert("id", id);
        host.insert("name", QStringLiteral("%1-%2-%3.halvex.se")
                                .arg(QLatin1String(kRoles[rng.bounded(int(std::size(kRoles)))]),
                                     QLatin1String(kSiteCodes[rng.bounded(int(std::size(kSiteCodes)))]))
                                .arg(i % 1000, 3, 10, QLatin1Char('0')));
        host.insert("address",
                    QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255));
        int groupIndex = -1;
        const quint32 placement = rng.bounded(1000);
        if (groups == 0 || placement < 5)
            host.insert("group_id", QJsonValue::Null);
        else if (placement >= 8) // 3 in 1000 come without "group_id"
            host.insert("group_id", 1 + (groupIndex = int(rng.bounded(groups))));

        QString hostStatus = QStringLiteral("ok");
        bool hasDnd = false;
        bool hasAcked = false;
        const int firstKind = int(rng.bounded(kCheckKinds));
        for (int c = 0; c < checksPerHost; ++c) {
            const int kind = (firstKind + c) % kCheckKinds;
            const QString status = checkStatus(rng);
            QJsonObject check;
            check.insert("host_id", id);
            check.insert("plugin_id", nextCheckId++);
            QString name = QString::fromLatin1(kCheckNames[kind]);
            if (c >= kCheckKinds)
                name += QStringLiteral(" #%1").arg(c / kCheckKinds + 1);
            check.insert("name", name);
            check.insert("status", status);
            check.insert("output_text", checkOutput(kind, status, rng));
            const bool neverOk = status != QLatin1String("ok") && rng.bounded(20) == 0;
            check.insert("last_success_at",
                         neverOk ? QJsonValue(QJsonValue::Null)
                                 : QJsonValue(w.timeBefore(status == QLatin1String("ok") ? 600 : 86400)));
            check.insert("last_check_at", w.timeBefore(300));
            check.insert("interval", 60);
            bool acked = false;
            bool dnd = false;
            w.addFlags(check, status, acked, dnd);
            hasAcked = hasAcked || acked;
            hasDnd = hasDnd || dnd;
            hostStatus = worse(hostStatus, status);
            checkArray.append(check);
        }
        for (int p = 0; p < portsPerHost; ++p) {
            const quint32 roll = rng.bounded(100);
            const QString status = roll < 93   ? QStringLiteral("ok")
                                   : roll < 97 ? QStringLiteral("warning")
                                   : roll < 99 ? QStringLiteral("critical")
                                               : QStringLiteral("unknown");
            QJsonObject port;
            port.insert("host_id", id);
            port.insert("port_id", nextPortId++);
            port.insert("name", QStringLiteral("Gi1/0/%1").arg(p + 1));
            port.insert("status", status);
            port.insert("output_text", portOutput(status, rng));
            port.insert("collected_at", w.timeBefore(120));
            port.insert("if_index", 10100 + p);
            bool acked = false;
            bool dnd = false;
            w.addFlags(port, status, acked, dnd);
            hasAcked = hasAcked || acked;
            hasDnd = hasDnd || dnd;
            hostStatus = worse(hostStatus, status);
            portArray.append(port);
        }

        const bool hostDnd = rng.bounded(200) == 0;
        host.insert("status", hostStatus);
        host.insert("dnd", hostDnd);
        host.insert("has_dnd", hasDnd);
        host.insert("has_acked", hasAcked);
        hostArray.append(host);
        if (groupIndex >= 0) {
            Group &group = groupList[groupIndex];
            group.status = worse(group.status, hostStatus);
            group.hasDnd = group.hasDnd || hasDnd || hostDnd;
            group.hasAcked = group.hasAcked || hasAcked;
        }
    }

    // Servers list groups by name, so children often come before their parents.
    std::stable_sort(groupList.begin(), groupList.end(), [](const Group &a, const Group &b) {
        return a.object.value("name").toString() < b.object.value("name").toString();
    });
    QJsonArray groupArray;
    for (Group &group : groupList) {
        group.object.insert("status", group.status);
        group.object.insert("has_dnd", group.hasDnd);
        group.object.insert("has_acked", group.hasAcked);
        groupArray.append(group.object);
    }

    const QJsonObject tree{
        {"groups", groupArray}, {"hosts", hostArray}, {"plugins", checkArray}, {"ports", portArray}};
    return QJsonDocument(tree).toJson(QJsonDocument::Compact);
}
