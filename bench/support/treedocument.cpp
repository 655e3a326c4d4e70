/*
 * Generates a made-up monitoring tree as compact JSON, sized and seeded by the caller, and derives
 * from it a shared large document with its row count, and variants with some checks altered. One
 * random generator feeds all the rolls, so adding or dropping a roll changes what comes after it.
 * Statuses are summed upward: a host's is known once its checks and ports are rolled, a group's
 * once the last host is placed. Hosts, checks and ports therefore grow in separate JSON texts,
 * joined behind the groups at the end.
 */
#include "treedocument.h"

#include "treemodel.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QRandomGenerator>
#include <QStandardItemModel>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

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
// A check's kind is its index here, and checkOutput switches on the same numbers, so a name
// inserted or moved needs its case moved too. The last kind, 15, is served by the default branch.
const char *const kCheckNames[] = {"ping", "cpu", "load", "disk /", "disk /var", "memory", "ssh",  "http",
                                   "cert", "ntp", "dns",  "uptime", "procs",     "raid",   "temp", "smtp"};
constexpr int kCheckKinds = int(std::size(kCheckNames));

// Status words by how often a server reports them.
const char *checkStatus(QRandomGenerator &rng)
{
    // The limits are cumulative per mille: 900 ok, 50 warning, 25 critical, 10 unknown, 8 pending,
    // 4 stale and 3 ignored. A roll of 960 passes the first two tests and gives critical.
    const quint32 roll = rng.bounded(1000);
    if (roll < 900)
        return "ok";
    if (roll < 950)
        return "warning";
    if (roll < 975)
        return "critical";
    if (roll < 985)
        return "unknown";
    if (roll < 993)
        return "pending";
    if (roll < 997)
        return "stale";
    return "ignored";
}

// Higher is worse. A word that is not listed gets -1, below ignored, so it never displaces a
// listed one.
int rank(const std::string &status)
{
    static const QHash<QByteArray, int> ranks = {{"stale", 6},   {"critical", 5}, {"warning", 4},
                                                 {"unknown", 3}, {"pending", 2},  {"ok", 1},
                                                 {"ignored", 0}};
    return ranks.value(QByteArray::fromStdString(status), -1);
}

// Keeps the worse of the two in sum; on a tie sum stays as it is. An ok sum is not lowered by
// ignored (0), while stale (6) overrides critical (5).
void worsen(std::string &sum, const std::string &status)
{
    if (rank(status) > rank(sum))
        sum = status;
}

const char *stateLabel(const std::string &status)
{
    if (status == "warning")
        return "WARNING";
    if (status == "critical" || status == "stale")
        return "CRITICAL";
    if (status == "unknown" || status == "pending")
        return "UNKNOWN";
    return "OK";
}

// Arguments go to snprintf as they are, so a std::string has to be passed as c_str(); the pointer
// of a temporary stays valid until the caller's full expression ends.
template <typename... Args> std::string format(const char *pattern, Args... args)
{
    char buffer[160];
    const int length = std::snprintf(buffer, sizeof buffer, pattern, args...);
    // snprintf returns the length the whole text would have had, or a negative number on error.
    // The clamp turns 200 into 159, what fits beside the terminating null, and an error into an
    // empty string.
    return std::string(buffer, size_t(std::clamp(length, 0, int(sizeof buffer) - 1)));
}

// Compact JSON text, appended piece by piece; the texts written here need no escapes beyond quotes.
class Json
{
public:
    std::string out;

    Json &begin(char bracket)
    {
        comma();
        out += bracket;
        first = true;
        return *this;
    }
    // No stack of open containers is needed: after a close, the enclosing container already holds
    // the one just closed, so its next element takes a comma.
    Json &end(char bracket)
    {
        out += bracket;
        first = false;
        return *this;
    }
    // Must be followed by one value or a begin(), which clears afterKey. The name is written
    // unescaped.
    Json &key(const char *name)
    {
        comma();
        out += '"';
        out += name;
        out += "\":";
        afterKey = true;
        return *this;
    }
    Json &text(const std::string &value)
    {
        comma();
        out += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
        return *this;
    }
    Json &number(qint64 value)
    {
        comma();
        out += std::to_string(value);
        return *this;
    }
    Json &boolean(bool value)
    {
        comma();
        out += value ? "true" : "false";
        return *this;
    }
    Json &null()
    {
        comma();
        out += "null";
        return *this;
    }
    Json &raw(const std::string &json)
    {
        comma();
        out += json;
        return *this;
    }

private:
    // Runs before each key and each value. In {"a":1,"b":2} the first key finds first set, the 1
    // finds afterKey set, and the second key finds neither, so it writes the comma.
    void comma()
    {
        if (afterKey)
            afterKey = false;
        else if (!first)
            out += ',';
        first = false;
    }

    bool first = true;
    bool afterKey = false;
};

class Generator
{
public:
    explicit Generator(quint32 seed) : rng(seed) {}

    int below(int bound) { return int(rng.bounded(bound)); }
    template <size_t N> const char *pick(const char *const (&list)[N]) { return list[below(int(N))]; }
    // Rolls a whole number of steps and divides it: decimal(40) rolls 0 to 3999, and 1234 becomes
    // "12.34". whole times ten to the power of places has to fit in an int.
    std::string decimal(int whole, int places = 2)
    {
        int scale = 1;
        for (int i = 0; i < places; ++i)
            scale *= 10;
        return format("%.*f", places, below(whole * scale) / double(scale));
    }

    // "yyyy-MM-dd HH:mm:ss" up to maxSeconds before the document's time, counted by hand: QDateTime
    // consults the time zone on every call.
    std::string timeBefore(int maxSeconds)
    {
        const qint64 seconds = kNow - below(maxSeconds);
        const int time = int(seconds % 86400);
        const QDate date = QDate(1970, 1, 1).addDays(seconds / 86400);
        return format("%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(), time / 3600,
                      time / 60 % 60, time % 60);
    }

    // A plug-in output line of 30 to 80 characters.
    std::string checkOutput(int kind, const std::string &status)
    {
        const char *s = stateLabel(status);
        // Only the state word depends on status; the figures are rolled apart from it, so a line
        // may say OK beside a high load.
        switch (kind) {
        case 0:
            return format("PING %s - Packet loss = %d%%, RTA = %s ms", s, below(5), decimal(40).c_str());
        case 1:
            return format("CPU %s - user %d%%, system %d%%, iowait %d%%", s, below(90), below(20), below(10));
        case 2:
            return format("LOAD %s - load average: %s, %s, %s", s, decimal(8).c_str(), decimal(8).c_str(),
                          decimal(8).c_str());
        case 3:
        case 4:
            return format("DISK %s - free space: %s %d MB (%d%% inode=%d%%)", s, kind == 3 ? "/" : "/var",
                          below(200000), below(100), below(100));
        case 5:
            return format("MEMORY %s - %d%% used (%d of 32768 MB), swap %d%% used", s, below(100),
                          below(32768), below(30));
        case 6:
            return format("SSH %s - OpenSSH_9.2p1 Debian-2+deb12u%d (protocol 2.0)", s, below(4));
        case 7:
            return format("HTTP %s: HTTP/1.1 200 OK - %d bytes in %s second response time", s, below(90000),
                          decimal(2, 3).c_str());
        case 8:
            return format("SSL %s - Certificate 'www.halvex.se' will expire in %d days", s, below(400));
        case 9:
            return format("NTP %s: Offset %s secs, jitter %s ms, stratum %d", s, decimal(1, 6).c_str(),
                          decimal(20, 3).c_str(), below(5));
        case 10:
            return format("DNS %s: %s seconds response time. halvex.se returns 10.%d.%d.%d", s,
                          decimal(1, 3).c_str(), below(256), below(256), below(256));
        case 11:
            return format("UPTIME %s: up %d days, %d:%02d, %d users", s, below(900), below(24), below(60),
                          below(9));
        case 12:
            return format("PROCS %s: %d processes with STATE = RSZDT", s, below(900));
        case 13:
            return format("RAID %s - md0: [UU] md1: [UU], %d arrays clean", s, below(4));
        case 14:
            return format("TEMP %s - inlet %d C, cpu %d C, threshold 75 C", s, below(35), below(90));
        default:
            return format("SMTP %s - %s sec. response time, 220 mail.halvex.se ESMTP", s,
                          decimal(2, 3).c_str());
        }
    }

    std::string portOutput(const std::string &status)
    {
        if (status == "critical")
            return format("down, last change %d min ago, admin status up", below(600));
        return format("up, 1000 Mbit/s full duplex, in %s Mbit/s, out %s Mbit/s", decimal(900, 1).c_str(),
                      decimal(900, 1).c_str());
    }

    // The flag fields a server sends with every check and port.
    void flags(Json &json, const std::string &status, bool &acked, bool &dnd)
    {
        // Pending and stale count as bad here too. The && in the rolls below skips the roll when
        // the status is not bad, so the number of random values used up depends on the status.
        const bool bad = status != "ok" && status != "ignored";
        acked = bad && below(100) < 40;
        dnd = below(1000) < 10;
        json.key("acknowledged").boolean(acked);
        json.key("acknowledged_by_name");
        if (acked)
            json.text(pick(kUsers));
        else
            json.null();
        json.key("dnd").boolean(dnd);
        json.key("suppressed_reason");
        if (below(1000) < 5)
            json.text(pick(kReasons));
        else
            json.null();
        const int maxAttempts = 3 + below(3);
        const bool soft = bad && below(100) < 30;
        json.key("hard").boolean(!soft);
        // With maxAttempts 4, a soft problem gets 1 to 3 failures, short of the limit, and a hard
        // one exactly 4. An entry that is not bad reports hard with 0 failures.
        json.key("consecutive_failures").number(soft ? 1 + below(maxAttempts - 1) : (bad ? maxAttempts : 0));
        json.key("max_attempts").number(maxAttempts);
    }

    // 2024-05-14 09:30:00 UTC in seconds since 1970.
    static constexpr qint64 kNow = 1715679000;
    QRandomGenerator rng;
};

struct Group
{
    int id = 0;
    int parent = 0; // 0 for the top level
    std::string name;
    // status, hasDnd and hasAcked sum up the hosts placed directly in this group and are not
    // passed on to its parent. dnd is the group's own flag.
    std::string status = "ok";
    bool dnd = false;
    bool hasDnd = false;
    bool hasAcked = false;
};

} // namespace

// A count of 0 in site leaves the array concerned empty, and without groups each host gets a null
// group_id.
QByteArray generateTreeDocument(const SiteSize &site)
{
    const int groups = site.groups;
    const int hosts = site.hosts;
    const int checksPerHost = site.checksPerHost;
    const int portsPerHost = site.portsPerHost;
    Generator gen(site.seed);

    QList<Group> groupList(groups);
    QHash<QByteArray, int> namesUsed;
    // At least one group is top-level, so below(i) never gets 0. A parent id lies between 1 and i
    // while the group's own is i + 1, which rules out cycles. With 200 groups, ids 1 to 20 are
    // top-level and id 21 gets a parent from 1 to 20.
    const int topLevel = qMax(1, groups / 10);
    for (int i = 0; i < groups; ++i) {
        Group &group = groupList[i];
        group.id = i + 1;
        group.parent = i < topLevel ? 0 : 1 + gen.below(i);
        group.name = std::string(gen.pick(kSites)) + ' ' + gen.pick(kFunctions);
        if (const int seen = namesUsed[QByteArray::fromStdString(group.name)]++; seen > 0)
            group.name += ' ' + std::to_string(seen + 1);
        group.dnd = gen.below(200) == 0;
    }

    Json hostJson;
    Json checkJson;
    Json portJson;
    hostJson.out.reserve(size_t(hosts) * 220);
    checkJson.out.reserve(size_t(hosts) * size_t(checksPerHost) * 400);
    portJson.out.reserve(size_t(hosts) * size_t(portsPerHost) * 380);
    hostJson.begin('[');
    checkJson.begin('[');
    portJson.begin('[');
    int nextCheckId = 1;
    int nextPortId = 1;
    for (int i = 0; i < hosts; ++i) {
        const int id = 1000 + i;
        std::string hostStatus = "ok";
        bool hasDnd = false;
        bool hasAcked = false;

        const int firstKind = gen.below(kCheckKinds);
        for (int c = 0; c < checksPerHost; ++c) {
            // Successive kinds from a random start, so a host has no kind twice within its first
            // 16 checks. The 17th (c = 16) repeats the kind of the first and gets " #2" to keep
            // its name distinct.
            const int kind = (firstKind + c) % kCheckKinds;
            const std::string status = checkStatus(gen.rng);
            std::string name = kCheckNames[kind];
            if (c >= kCheckKinds)
                name += " #" + std::to_string(c / kCheckKinds + 1);
            checkJson.begin('{');
            checkJson.key("host_id").number(id);
            checkJson.key("plugin_id").number(nextCheckId++);
            checkJson.key("name").text(name);
            checkJson.key("status").text(status);
            checkJson.key("output_text").text(gen.checkOutput(kind, status));
            checkJson.key("last_success_at");
            if (status != "ok" && gen.below(20) == 0)
                checkJson.null(); // never succeeded
            else
                checkJson.text(gen.timeBefore(status == "ok" ? 600 : 86400));
            checkJson.key("last_check_at").text(gen.timeBefore(300));
            checkJson.key("interval").number(60);
            bool acked = false;
            bool dnd = false;
            gen.flags(checkJson, status, acked, dnd);
            checkJson.end('}');
            hasAcked = hasAcked || acked;
            hasDnd = hasDnd || dnd;
            worsen(hostStatus, status);
        }
        for (int p = 0; p < portsPerHost; ++p) {
            // Cumulative percent: 93 ok, 4 warning, 2 critical, 1 unknown. Ports never come as
            // pending, stale or ignored.
            const int roll = gen.below(100);
            const std::string status = roll < 93   ? "ok"
                                       : roll < 97 ? "warning"
                                       : roll < 99 ? "critical"
                                                   : "unknown";
            portJson.begin('{');
            portJson.key("host_id").number(id);
            portJson.key("port_id").number(nextPortId++);
            portJson.key("name").text("Gi1/0/" + std::to_string(p + 1));
            portJson.key("status").text(status);
            portJson.key("output_text").text(gen.portOutput(status));
            portJson.key("collected_at").text(gen.timeBefore(120));
            portJson.key("if_index").number(10100 + p);
            bool acked = false;
            bool dnd = false;
            gen.flags(portJson, status, acked, dnd);
            portJson.end('}');
            hasAcked = hasAcked || acked;
            hasDnd = hasDnd || dnd;
            worsen(hostStatus, status);
        }

        const bool hostDnd = gen.below(200) == 0;
        hostJson.begin('{');
        hostJson.key("id").number(id);
        hostJson.key("name").text(
            format("%s-%s-%03d.halvex.se", gen.pick(kRoles), gen.pick(kSiteCodes), i % 1000));
        // Spreads the index over three bytes, so addresses stay distinct up to 2^24 hosts: i =
        // 19999 gives 10.0.78.31. The name can repeat, since its number wraps at 1000.
        hostJson.key("address").text(format("10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255));
        const int placement = gen.below(1000);
        // Testing groups == 0 first keeps below(groups) from being called with 0. Rolls 0 to 4
        // write a null group and 5 to 7 write no key; neither kind of host counts in a group's
        // status.
        if (groups == 0 || placement < 5) {
            hostJson.key("group_id").null();
        } else if (placement >= 8) { // 3 in 1000 come without "group_id"
            Group &group = groupList[gen.below(groups)];
            hostJson.key("group_id").number(group.id);
            worsen(group.status, hostStatus);
            group.hasDnd = group.hasDnd || hasDnd || hostDnd;
            group.hasAcked = group.hasAcked || hasAcked;
        }
        hostJson.key("status").text(hostStatus);
        hostJson.key("dnd").boolean(hostDnd);
        hostJson.key("has_dnd").boolean(hasDnd);
        hostJson.key("has_acked").boolean(hasAcked);
        hostJson.end('}');
    }
    hostJson.end(']');
    checkJson.end(']');
    portJson.end(']');

    // Servers list groups by name, so children often come before their parents.
    std::stable_sort(groupList.begin(), groupList.end(),
                     [](const Group &a, const Group &b) { return a.name < b.name; });
    Json json;
    json.begin('{');
    json.key("groups").begin('[');
    for (const Group &group : groupList) {
        json.begin('{');
        json.key("id").number(group.id);
        // Top-level groups come with a null or a 0 parent, as servers differ there.
        json.key("parent_id");
        if (group.parent != 0)
            json.number(group.parent);
        else if (group.id % 2)
            json.null();
        else
            json.number(0);
        json.key("name").text(group.name);
        json.key("description").text("Övervakade enheter, " + group.name);
        json.key("status").text(group.status);
        json.key("dnd").boolean(group.dnd);
        json.key("has_dnd").boolean(group.hasDnd);
        json.key("has_acked").boolean(group.hasAcked);
        json.end('}');
    }
    json.end(']');
    for (const auto &[name, array] :
         {std::pair{"hosts", &hostJson}, {"plugins", &checkJson}, {"ports", &portJson}}) {
        json.key(name).raw(array->out);
    }
    json.end('}');
    return QByteArray::fromStdString(json.out);
}

// Walks the items with a stack of its own instead of recursion; root itself is not counted.
// Children are looked for under column 0, where each row needs an item. A root with one group,
// holding one host with three checks, gives 1 + 1 + 3 = 5.
qint64 countRows(const QStandardItem *root)
{
    qint64 rows = 0;
    std::vector<const QStandardItem *> pending{root};
    while (!pending.empty()) {
        const QStandardItem *item = pending.back();
        pending.pop_back();
        rows += item->rowCount();
        for (int r = 0; r < item->rowCount(); ++r)
            pending.push_back(item->child(r, 0));
    }
    return rows;
}

const LargeDocument &largeDocument()
{
    // A static local is initialised once, by the first call, which therefore carries the whole
    // cost; later calls return the same object. Fetch the document before starting a timer.
    static const LargeDocument made = [] {
        LargeDocument d;
        d.bytes = generateTreeDocument(LargeSite);
        d.tree = QJsonDocument::fromJson(d.bytes).object();
        QStandardItemModel model;
        // The rows are counted in a built model rather than worked out from LargeSite, so the
        // figure covers whatever buildTreeModel makes of hosts without a group.
        treemodel::buildTreeModel(d.tree, &model);
        d.rows = countRows(model.invisibleRootItem());
        treemodel::releaseRows(&model);
        treemodel::waitForReleasedRows();
        return d;
    }();
    return made;
}

// Works on a copy of tree, so rounds do not build on each other unless the caller passes a result
// back in. Host and group statuses keep their old values, though checks beneath them change.
QJsonObject withChangedChecks(const QJsonObject &tree, int round)
{
    QJsonObject changed = tree;
    QJsonArray checks = changed.value(QLatin1String("plugins")).toArray();
    // One check in 100 changes, and round picks which: 3 takes indexes 3, 103, 203 and so on, and
    // 103 takes the same ones with a different output_text. round must not be negative, as it
    // gives the first index.
    for (qsizetype i = round % 100; i < checks.size(); i += 100) {
        QJsonObject check = checks[i].toObject();
        const bool ok = check.value(QLatin1String("status")).toString() == QLatin1String("ok");
        check.insert(QLatin1String("status"), ok ? QStringLiteral("critical") : QStringLiteral("ok"));
        check.insert(QLatin1String("output_text"), QStringLiteral("round %1").arg(round));
        checks[i] = check;
    }
    changed.insert(QLatin1String("plugins"), checks);
    return changed;
}
