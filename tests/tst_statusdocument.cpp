/*
 * Feeds small JSON texts and objects to StatusProblem::fromJson and StatusDocument::fromJson and
 * compares what was read with an expected text. Each test is a pair: the _data method fills a
 * table, and the method of the same name runs once per row and fetches the columns by name. A
 * problem is compared as one string, through alarmKey() or through fieldsOf(), so a single row
 * pins many values. Many rows hold missing, mistyped or out-of-range input, and fix the default
 * that reading falls back to.
 */
#include "statusdocument.h"
#include "testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

// Text that is not a JSON object comes back as an empty object, so a mistyped row reads exactly
// like "{}" here.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// A problem's fields in one line, "status ack dnd hard host/plugin/port hostName|pluginName|portName",
// so a table row shows every default at once.
QString fieldsOf(const StatusProblem &problem)
{
    // An object with no members gives " 0 0 1 0/0/0 ?||": the leading space is what remains of an
    // empty status. The first arg() fills %1 to %4 in one pass; each later call then takes the
    // lowest marker left, so the three ids must follow in the order %5, %6, %7.
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    return QStringLiteral("%1 %2 %3 %4 %5/%6/%7 %8|%9|%10")
        .arg(problem.status, flag(problem.acknowledged), flag(problem.dnd), flag(problem.hard))
        .arg(problem.hostId())
        .arg(problem.pluginId())
        .arg(problem.portId())
        .arg(problem.hostName(), problem.pluginName(), problem.portName());
}

} // namespace

// A Q_OBJECT class in a .cpp file needs its moc output included at the end of that file, or its
// meta-object is missing at link time. A new test needs its slot declared here, with the table's
// slot named after it plus "_data".
class TestStatusDocument : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void alarmKey_data();
    void alarmKey();
    void problemFields_data();
    void problemFields();
    void problemsList_data();
    void problemsList();
    void serverVersion_data();
    void serverVersion();
    void topLevelDefaults_data();
    void topLevelDefaults();
};

void TestStatusDocument::alarmKey_data()
{
    QTest::addColumn<QJsonObject>("problem");
    QTest::addColumn<QString>("key");

    // The key is host, plugin and port joined by colons, with "-" for an id that is null or
    // absent.
    QTest::newRow("check problem") << QJsonObject{{"host_id", 12},
                                                  {"plugin_id", 7},
                                                  {"port_id", QJsonValue::Null}}
                                   << "12:7:-";
    QTest::newRow("port problem without plugin_id")
        << QJsonObject{{"host_id", 3}, {"port_id", 44}} << "3:-:44";
    QTest::newRow("nothing given") << QJsonObject() << "-:-:-";
    // The key takes a text id as it stands, including the blank in " 7", whereas the numeric ids
    // in problemFields are converted.
    QTest::newRow("string ids unchanged")
        << QJsonObject{{"host_id", "web"}, {"plugin_id", " 7"}} << "web: 7:-";
    // 1.5 is not whole and 2147483648 is one above the largest 32-bit int, so both become 0.
    // -2147483648 is the smallest one and is kept.
    QTest::newRow("fraction and out of range give 0")
        << QJsonObject{{"host_id", 1.5}, {"plugin_id", 2147483648.0}, {"port_id", -2147483648.0}}
        << "0:0:-2147483648";
    // A boolean has a text form, an array or object has an empty one. The result is "true::", with
    // neither "-" nor 0 in the last two places, so these ids differ from missing ones.
    QTest::newRow("boolean, array and object")
        << QJsonObject{{"host_id", true}, {"plugin_id", QJsonArray{1}}, {"port_id", QJsonObject{{"a", 1}}}}
        << "true::";
}

void TestStatusDocument::alarmKey()
{
    QFETCH(QJsonObject, problem);
    QFETCH(QString, key);
    QCOMPARE(StatusProblem::fromJson(problem).alarmKey(), key);
}

void TestStatusDocument::problemFields_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("fields");

    // A missing "hard" counts as hard, which is the 1 in third place. A missing host name becomes
    // "?", while the plugin and port names stay empty.
    QTest::newRow("empty object: soft only when said so, host unnamed")
        << QByteArray("{}") << " 0 0 1 0/0/0 ?||";
    QTest::newRow("all given") << QByteArray(R"({"status":"critical","acknowledged":true,"dnd":true,
        "hard":false,"host_id":3,"plugin_id":7,"port_id":null,"host_name":"db1","plugin_name":"Postgres",
        "port_name":"ge-0/0/1"})")
                               << "critical 1 1 0 3/7/0 db1|Postgres|ge-0/0/1";
    // Once "hard" is present it must be a JSON true to count; null therefore gives 0, where
    // leaving the member out gives 1.
    QTest::newRow("hard null or of another type is soft")
        << QByteArray(R"({"hard":null})") << " 0 0 0 0/0/0 ?||";
    QTest::newRow("hard as a text is soft") << QByteArray(R"({"hard":"true"})") << " 0 0 0 0/0/0 ?||";
    QTest::newRow("flags other than a JSON true are false")
        << QByteArray(R"({"acknowledged":1,"dnd":"true","hard":true})") << " 0 0 1 0/0/0 ?||";
    QTest::newRow("status other than a text is empty") << QByteArray(R"({"status":3})") << " 0 0 1 0/0/0 ?||";
    QTest::newRow("status kept as sent")
        << QByteArray(R"({"status":"Critical"})") << "Critical 0 0 1 0/0/0 ?||";
    QTest::newRow("host name other than a text is unknown")
        << QByteArray(R"({"host_name":5,"plugin_name":7,"port_name":true})") << " 0 0 1 0/0/0 ?||";
    // "?" stands for a name that is missing or not a text. An empty text is a value of its own and
    // is not replaced.
    QTest::newRow("empty host name stays empty") << QByteArray(R"({"host_name":""})") << " 0 0 1 0/0/0 ||";
    // "11" and "8" convert to 11 and 8, and "x" to 0, the same number a missing id gives.
    QTest::newRow("ids as texts are read as numbers for the row")
        << QByteArray(R"({"host_id":"11","plugin_id":"x","port_id":"8"})") << " 0 0 1 11/0/8 ?||";
    QTest::newRow("fraction and out of range ids are none")
        << QByteArray(R"({"host_id":1.5,"plugin_id":2147483648})") << " 0 0 1 0/0/0 ?||";
}

void TestStatusDocument::problemFields()
{
    QFETCH(QByteArray, element);
    QFETCH(QString, fields);
    const QJsonDocument json = QJsonDocument::fromJson(element);
    // Broken JSON in a row would otherwise turn into an empty object and be compared as if all
    // defaults had been asked for.
    QVERIFY(json.isObject());
    QCOMPARE(fieldsOf(StatusProblem::fromJson(json.object())), fields);
}

void TestStatusDocument::problemsList_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("missing") << QByteArray("{}") << QStringList();
    QTest::newRow("an object instead of an array")
        << QByteArray(R"({"problems":{"host_id":1}})") << QStringList();
    // Unreadable elements are not dropped: five elements in, five problems out, the first four
    // with the key of an empty object.
    QTest::newRow("elements that are not objects read as empty ones")
        << QByteArray(R"({"problems":[5,null,"x",[1],{"host_id":2}]})")
        << QStringList{"-:-:-", "-:-:-", "-:-:-", "-:-:-", "2:-:-"};
    // Reading neither sorts nor merges. Problems with equal keys are left for the user of the list
    // to handle; the tray counts such twins once.
    QTest::newRow("kept in document order, twins included")
        << QByteArray(R"({"problems":[{"host_id":9},{"host_id":1},{"host_id":9}]})")
        << QStringList{"9:-:-", "1:-:-", "9:-:-"};
}

void TestStatusDocument::problemsList()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, keys);
    QStringList read;
    // The loop binds to a data member of the temporary document, which keeps the whole temporary
    // alive until the loop ends. Behind a getter returning a reference, that would not hold before
    // C++23.
    for (const StatusProblem &problem : StatusDocument::fromJson(parse(document)).problems)
        read.append(problem.alarmKey());
    QCOMPARE(read, keys);
}

void TestStatusDocument::serverVersion_data()
{
    QTest::addColumn<QByteArray>("document");
    // The optional separates "no version read" from "an empty version read": an optional without a
    // value never equals one holding "".
    QTest::addColumn<std::optional<QString>>("version");

    QTest::newRow("missing: not read") << QByteArray("{}") << std::optional<QString>();
    QTest::newRow("null: not read") << QByteArray(R"({"server_version":null})") << std::optional<QString>();
    QTest::newRow("text as sent") << QByteArray(R"({"server_version":" 1.2 "})")
                                  << std::optional<QString>(" 1.2 ");
    QTest::newRow("empty text is read")
        << QByteArray(R"({"server_version":""})") << std::optional<QString>("");
    QTest::newRow("number in its text form")
        << QByteArray(R"({"server_version":2})") << std::optional<QString>("2");
    QTest::newRow("fraction in its text form")
        << QByteArray(R"({"server_version":2.5})") << std::optional<QString>("2.5");
    QTest::newRow("boolean in its text form")
        << QByteArray(R"({"server_version":true})") << std::optional<QString>("true");
    // An array or object has no text form, yet the member is there, so the result holds an empty
    // text instead of no value.
    QTest::newRow("array gives empty text")
        << QByteArray(R"({"server_version":[2]})") << std::optional<QString>("");
    QTest::newRow("object gives empty text")
        << QByteArray(R"({"server_version":{"v":2}})") << std::optional<QString>("");
}

void TestStatusDocument::serverVersion()
{
    QFETCH(QByteArray, document);
    QFETCH(std::optional<QString>, version);
    QCOMPARE(StatusDocument::fromJson(parse(document)).serverVersion, version);
}

void TestStatusDocument::topLevelDefaults_data()
{
    QTest::addColumn<QByteArray>("document");
    // "status time critical/warning/stale/ok/total"
    QTest::addColumn<QString>("read");

    // Two spaces follow "ok" because the server time between them is empty.
    QTest::newRow("empty document") << QByteArray("{}") << "ok  0/0/0/0/0";
    QTest::newRow("all given") << QByteArray(R"({"status":"critical","server_time":"10:00",
            "summary":{"critical":1,"warning":2,"stale":3,"ok":4,"total":10}})")
                               << "critical 10:00 1/2/3/4/10";
    QTest::newRow("status other than a text reads ok")
        << QByteArray(R"({"status":5,"server_time":1736071200})") << "ok  0/0/0/0/0";
    // The fallback "ok" is for a status that is missing or not a text; an empty text is kept, so
    // the line starts with two spaces.
    QTest::newRow("empty status stays empty") << QByteArray(R"({"status":""})") << "  0/0/0/0/0";
    // Counters are stricter than ids: the text "3" reads 0 here, while an id given as "11" reads
    // 11. The negative total -2 passes because no sign check is made.
    QTest::newRow("odd counters read 0, whole ones of either sign are kept")
        << QByteArray(R"({"summary":{"critical":3.5,"warning":"3","stale":null,"ok":2147483648,"total":-2}})")
        << "ok  0/0/0/0/-2";
    // Both ends of the range are kept, and -2147483649, one below the lower end, reads 0. The last
    // two zeros are counters the row leaves out.
    QTest::newRow("counters at the ends of the 32-bit range")
        << QByteArray(R"({"summary":{"critical":2147483647,"warning":-2147483648,"stale":-2147483649}})")
        << "ok  2147483647/-2147483648/0/0/0";
    QTest::newRow("summary not an object") << QByteArray(R"({"summary":[5,5,5]})") << "ok  0/0/0/0/0";
}

void TestStatusDocument::topLevelDefaults()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, read);
    const StatusDocument status = StatusDocument::fromJson(parse(document));
    const StatusCounts &c = status.counts;
    QCOMPARE(QStringLiteral("%1 %2 %3/%4/%5/%6/%7")
                 .arg(status.status, status.serverTime)
                 .arg(c.critical)
                 .arg(c.warning)
                 .arg(c.stale)
                 .arg(c.ok)
                 .arg(c.total),
             read);
}

TEVRA_TEST_MAIN(TestStatusDocument)
#include "tst_statusdocument.moc"
