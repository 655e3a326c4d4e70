/*
 * Builds pairs of JSON site documents, a "before" and an "after", and turns them into rows of a
 * data-driven test. A base site is generated from host ids by fixed arithmetic, so every run gets
 * the same data. Small helpers copy a site, edit one of its arrays and return the copy, which lets
 * edits be nested and the base be reused for each pair. The row function at the end adds each pair
 * twice, with and without a search text.
 */
#include "treecases.h"

#include <QtTest>

#include <QJsonArray>

#include <algorithm>
#include <functional>

namespace testsupport {

namespace {

// The base site has host ids 10 to 33. The cases below name ids and array positions directly, so
// changing either constant shifts what they hit.
constexpr int kFirstHost = 10;
constexpr int kHosts = 24;

// Check ids repeat from host to host, so only host_id and plugin_id together tell checks apart.
// The id is also the last digit of the minute: id 2 gives 09:02:00, and an id above 9 would spoil
// the time.
QJsonObject check(int host, int id, const QString &status)
{
    return {{"host_id", host},
            {"plugin_id", id},
            {"name", QStringLiteral("check %1").arg(id)},
            {"status", status},
            {"output_text", QStringLiteral("load %1.%2").arg(host).arg(id)},
            {"last_success_at", QStringLiteral("2024-05-14 09:0%1:00").arg(id)}};
}

// Even ids become "web-" and odd ones "db-", so a search for "web" matches the names of half the
// hosts. Id 14 gives "web-14" at 10.0.0.14.
QJsonObject host(int id, int group)
{
    return {{"id", id},
            {"name", QString::fromLatin1(id % 2 ? "db-%1" : "web-%1").arg(id)},
            {"address", QStringLiteral("10.0.0.%1").arg(id)},
            {"group_id", group},
            {"status", "ok"}};
}

void addHost(QJsonObject &site, int id, int group)
{
    // toArray() returns copies, so the arrays have to be stored back at the end. For a site
    // without them they start empty.
    QJsonArray hosts = site["hosts"].toArray();
    QJsonArray checks = site["plugins"].toArray();
    QJsonArray ports = site["ports"].toArray();
    hosts.append(host(id, group));
    // Check 2 is critical on hosts whose id divides by 5, which are 10, 15, 20, 25 and 30 in the
    // base site. The host's own status stays "ok" all the same.
    for (int c = 1; c <= 3; ++c)
        checks.append(check(id, c, c == 2 && id % 5 == 0 ? "critical" : "ok"));
    // The port id comes from the host id, 180 for host 18, and so stays unique across the site.
    ports.append(QJsonObject{{"host_id", id}, {"port_id", id * 10}, {"status", "ok"}});
    site["hosts"] = hosts;
    site["plugins"] = checks;
    site["ports"] = ports;
}

using Edit = std::function<void(QJsonArray &)>;

// The site is taken by value, so the caller's document stays as it was. An absent array reaches
// the edit empty and is stored afterwards.
QJsonObject edited(QJsonObject site, const char *array, const Edit &edit)
{
    QJsonArray elements = site[QLatin1StringView(array)].toArray();
    edit(elements);
    site[QLatin1StringView(array)] = elements;
    return site;
}

// The first element of `array` whose `field` is `value`, changed by `change`.
QJsonObject changed(const QJsonObject &site, const char *array, const char *field, int value,
                    const std::function<void(QJsonObject &)> &change)
{
    return edited(site, array, [&](QJsonArray &elements) {
        for (qsizetype i = 0; i < elements.size(); ++i) {
            QJsonObject element = elements[i].toObject();
            // A missing or non-numeric field reads as 0 here. With no match the array stays as it
            // was.
            if (element[QLatin1StringView(field)].toInt() == value) {
                change(element);
                elements[i] = element;
                // Stopping at the first match matters for checks: "host_id" 12 fits three of them,
                // and only check 1 is changed.
                return;
            }
        }
    });
}

// With alsoItsRows false, the host's checks and ports stay behind and name a host that is no
// longer listed.
QJsonObject withoutHost(QJsonObject site, int id, bool alsoItsRows)
{
    const auto drop = [id](const char *field) {
        return [id, field](QJsonArray &elements) {
            // Going backwards, a removal shifts only elements that were already looked at.
            for (qsizetype i = elements.size() - 1; i >= 0; --i)
                if (elements[i].toObject()[QLatin1StringView(field)].toInt() == id)
                    elements.removeAt(i);
        };
    };
    site = edited(site, "hosts", drop("id"));
    if (alsoItsRows) {
        site = edited(site, "plugins", drop("host_id"));
        site = edited(site, "ports", drop("host_id"));
    }
    return site;
}

// Here a and b are positions in the array, not ids, and both must exist.
QJsonObject swapped(const QJsonObject &site, const char *array, int a, int b)
{
    return edited(site, array, [&](QJsonArray &elements) {
        // The value is copied out first, because the next line overwrites its place.
        const QJsonValue first = elements[a];
        elements[a] = elements[b];
        elements[b] = first;
    });
}

// Every check and port with another time, as between two polls of a server that ran every check.
QJsonObject withNewTimes(QJsonObject site)
{
    const auto retime = [](const char *field) {
        return [field](QJsonArray &elements) {
            for (qsizetype i = 0; i < elements.size(); ++i) {
                QJsonObject element = elements[i].toObject();
                // The remainder keeps the minute below 60: of the 72 checks, the one at position
                // 61 gets minute 1. The hour is 10 where the base site has 9, so every check's
                // time differs from before.
                element[QLatin1StringView(field)] = QStringLiteral("2024-05-14 10:%1:00").arg(i % 60);
                elements[i] = element;
            }
        };
    };
    site = edited(site, "plugins", retime("last_success_at"));
    // Ports have no "collected_at" in the base site, so for them the field is added rather than
    // changed.
    return edited(site, "ports", retime("collected_at"));
}

} // namespace

// Groups 1 and 3 are at the top, with 2 below 1 and 4 below 3. Hosts are dealt out by id % 4 + 1,
// six to a group: host 10 goes to group 3, host 11 to group 4, host 12 to group 1.
QJsonObject smallSite()
{
    QJsonObject site{{"groups", QJsonArray{QJsonObject{{"id", 1}, {"name", "Net"}, {"status", "warning"}},
                                           QJsonObject{{"id", 2}, {"name", "Edge"}, {"parent_id", 1}},
                                           QJsonObject{{"id", 3}, {"name", "Lab"}, {"status", "critical"}},
                                           QJsonObject{{"id", 4}, {"name", "Store"}, {"parent_id", 3}}}}};
    for (int h = kFirstHost; h < kFirstHost + kHosts; ++h)
        addHost(site, h, h % 4 + 1);
    return site;
}

QList<TreeRefresh> treeRefreshes()
{
    const QJsonObject site = smallSite();
    const auto setGroup = [](const QJsonValue &group) {
        return [group](QJsonObject &host) { host["group_id"] = group; };
    };
    const auto setStatus = [](const char *status) {
        return [status](QJsonObject &row) { row["status"] = status; };
    };
    // Host 20 loses its group (1 before). The result serves as "after" in one case and as "before"
    // in others.
    const QJsonObject withBucket = changed(site, "hosts", "id", 20, setGroup(QJsonValue::Null));
    const QJsonObject reversedHosts = edited(site, "hosts", [](QJsonArray &hosts) {
        QJsonArray reversed;
        for (const QJsonValue &h : std::as_const(hosts))
            reversed.prepend(h);
        hosts = reversed;
    });
    QJsonObject tenthReplaced = site;
    // Three hosts go with their rows and three new ones are appended at the end, so the count
    // stays 24.
    for (int id : {11, 17, 26})
        tenthReplaced = withoutHost(tenthReplaced, id, true);
    for (int id : {40, 41, 42})
        addHost(tenthReplaced, id, id % 4 + 1);
    // Position 3 holds host 13, which is then listed twice, the second time as the last entry.
    QJsonObject duplicateHost = edited(site, "hosts", [](QJsonArray &hosts) { hosts.append(hosts[3]); });

    // Positions and ids are picked to fit the base site. Host positions 0 and 4 are hosts 10 and
    // 14, both in group 3, so the swap is between siblings. Group positions 0 and 2 are the two
    // top-level groups. The cycle arises because group 2 already lies below group 1, and parent 77
    // matches no group.
    return {
        {"same document twice", site, site},
        {"a check's output changes",
         changed(site, "plugins", "host_id", 12, [](QJsonObject &c) { c["output_text"] = "load 99"; }), site},
        {"a check's status and flags change", site,
         changed(site, "plugins", "host_id", 13,
                 [](QJsonObject &c) {
                     c["status"] = "critical";
                     // The base site's checks lack this field and the two after it, so the refresh
                     // adds fields besides changing the status.
                     c["hard"] = false;
                     c["consecutive_failures"] = 1;
                     c["max_attempts"] = 3;
                 })},
        {"a host and a group are renamed", site,
         changed(changed(site, "hosts", "id", 14, [](QJsonObject &h) { h["name"] = "web-new"; }), "groups",
                 "id", 2, [](QJsonObject &g) { g["name"] = "Kant"; })},
        {"a host is renamed to a name as long, its address kept", site,
         changed(site, "hosts", "id", 14, [](QJsonObject &h) { h["name"] = "web-41"; })},
        {"a host's address changes, its name kept", site,
         changed(site, "hosts", "id", 14, [](QJsonObject &h) { h["address"] = "10.0.1.14"; })},
        {"a host's name takes in the start of its address, its label staying the same",
         changed(site, "hosts", "id", 14, [](QJsonObject &h) { h["address"] = "10.0.0.14  (eth0"; }),
         changed(site, "hosts", "id", 14,
                 [](QJsonObject &h) {
                     h["name"] = "web-14  (10.0.0.14";
                     h["address"] = "eth0";
                 })},
        {"a check and a port are renamed", site,
         changed(changed(site, "plugins", "host_id", 12, [](QJsonObject &c) { c["name"] = "check 7"; }),
                 "ports", "host_id", 12, [](QJsonObject &p) { p["name"] = "uplink"; })},
        {"a host moves to another group", site, changed(site, "hosts", "id", 12, setGroup(4))},
        {"a group moves under another group", site,
         changed(site, "groups", "id", 3, [](QJsonObject &g) { g["parent_id"] = 2; })},
        {"a check moves to another host", site,
         changed(site, "plugins", "host_id", 15, [](QJsonObject &c) { c["host_id"] = 16; })},
        {"a port moves to another host, keeping its key", site,
         changed(site, "ports", "host_id", 18, [](QJsonObject &p) { p["host_id"] = 19; })},
        {"a host vanishes with its checks", site, withoutHost(site, 15, true)},
        {"a host vanishes, its checks stay in the document", site, withoutHost(site, 15, false)},
        {"two hosts swap order", site, swapped(site, "hosts", 0, 4)},
        {"two checks of a host swap order", site, swapped(site, "plugins", 0, 1)},
        {"two groups swap order", site, swapped(site, "groups", 0, 2)},
        {"all hosts reverse their order", site, reversedHosts},
        {"a bucket appears", site, withBucket},
        {"a bucket vanishes", withBucket, site},
        {"a bucket for a missing parent group appears", site,
         changed(site, "groups", "id", 4, [](QJsonObject &g) { g["parent_id"] = 77; })},
        {"a bucket's status changes only through a child", withBucket,
         changed(changed(withBucket, "hosts", "id", 24, setGroup(QJsonValue::Null)), "hosts", "id", 24,
                 setStatus("critical"))},
        {"a group's child changes status, the group's own stays", site,
         changed(site, "hosts", "id", 11, setStatus("warning"))},
        {"a duplicate host entry appears", site, duplicateHost},
        {"a duplicate host entry vanishes", duplicateHost, site},
        {"a parent cycle forms", site,
         changed(site, "groups", "id", 1, [](QJsonObject &g) { g["parent_id"] = 2; })},
        {"a tenth of the hosts replaced by others", site, tenthReplaced},
        {"every row's time changes", site, withNewTimes(site)},
        {"every row's time changes while a host vanishes", site, withNewTimes(withoutHost(site, 15, true))},
        {"every row's time changes while two hosts swap order", site,
         withNewTimes(swapped(site, "hosts", 0, 4))},
        {"the top-level groups are renamed, so a search finds them all", site,
         changed(changed(site, "groups", "id", 1, [](QJsonObject &g) { g["name"] = "web-Net"; }), "groups",
                 "id", 3, [](QJsonObject &g) { g["name"] = "web-Lab"; })},
        {"an empty document after a full one", site, QJsonObject()},
        {"a full document after an empty one", QJsonObject(), site},
    };
}

void addTreeRefreshRows()
{
    // The columns have to exist before the first row, and each row streams its values in this same
    // order.
    QTest::addColumn<QJsonObject>("before");
    QTest::addColumn<QJsonObject>("after");
    QTest::addColumn<QString>("search");
    for (const TreeRefresh &refresh : treeRefreshes()) {
        QTest::newRow(qPrintable(refresh.name)) << refresh.before << refresh.after << QString();
        QTest::newRow(qPrintable(refresh.name + QStringLiteral(", searching web")))
            << refresh.before << refresh.after << QStringLiteral("web");
    }
}

} // namespace testsupport
