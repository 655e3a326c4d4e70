/*
 * Checks that reading a tree answer as a stream of byte pieces gives the same rows as parsing it
 * whole with QJsonDocument and passing the object to treereader::read. Both results are flattened
 * to lists of text by one helper and compared, so the whole-document read serves as the reference
 * and no expected rows are written out here. Accepted answers are fed in several piece sizes,
 * since a cut may fall inside a number, an escape or a UTF-8 sequence. Refused answers are first
 * confirmed to be refused by the document read too, except for a short list where the stream is
 * stricter.
 */
#include "documents.h"
#include "scenario.h"
#include "simulation.h"
#include "testmain.h"
#include "treecases.h"
#include "treestream.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

#include <optional>

namespace {

using treereader::RowTree;

// Every row's contents and place, so that two readings compare as text and a difference names its row.
QStringList describe(const RowTree &tree)
{
    QStringList lines{QStringLiteral("depth %1").arg(tree.depth)};
    // Sorted so that two readings which gathered the same flag texts in a different order still
    // compare equal.
    QStringList flags = tree.flagTexts;
    flags.sort();
    lines.append(QStringLiteral("flag texts: ") + flags.join(QLatin1Char('|')));
    // Depth-first walk with an explicit stack. Node 0 is the root, and its level of -1 keeps it
    // out of the lines while its children start at level 0, without indentation.
    std::vector<std::pair<int, int>> pending{{0, -1}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        const treereader::RowContent &row = tree.nodes[size_t(node)].row;
        if (level >= 0)
            lines.append(QString(level * 2, QLatin1Char(' ')) +
                         QStringList{QString::number(int(row.target.kind)), QString::number(row.target.id),
                                     QString::number(row.target.hostId), row.target.nameIn(row.name),
                                     row.name, row.status, row.output, row.lastOk, row.flags}
                             .join(QStringLiteral(" | ")));
        // Pushed last to first, because the stack hands back the newest entry first; the lines
        // then follow the order of the children, and a difference in sibling order shows up.
        const treereader::Children children = tree.children(node);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.emplace_back(*child, level + 1);
    }
    return lines;
}

// A well-formed array parses without error, so the check for an object is needed as well: the tree
// answer must be an object at the top.
bool documentReadRefuses(const QByteArray &answer)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    return error.error != QJsonParseError::NoError || !document.isObject();
}

QByteArray file(const char *name)
{
    QFile in(QStringLiteral(TEVRA_TEST_DATA_DIR "/") + QLatin1String(name));
    // A file that cannot be opened gives an empty array, which the test using it rejects before
    // reading, so missing data fails instead of passing unnoticed.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The object counts as the first level and arrays make up the rest: nested(3) gives {"x": [[]]}.
// levels must be at least 1.
QByteArray nested(int levels)
{
    return "{\"x\": " + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}";
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class TestTreeStream : public QObject
{
    Q_OBJECT
private slots:
    void readsAsTheDocumentReads_data();
    void readsAsTheDocumentReads();
    void refusesWhatTheDocumentReadRefuses_data();
    void refusesWhatTheDocumentReadRefuses();
    void refusesWhatJsonForbids();
    void generatedSiteReadsAlike();
};

void TestTreeStream::readsAsTheDocumentReads_data()
{
    QTest::addColumn<QByteArray>("answer");

    for (const char *name :
         {"tree_small.json", "tree_flags.json", "tree_search.json", "tree_worked_example.json"})
        QTest::newRow(name) << file(name);
    QTest::newRow("small site") << compact(testsupport::smallSite());
    for (const testsupport::TreeRefresh &refresh : testsupport::treeRefreshes())
        QTest::newRow(qPrintable(refresh.name)) << compact(refresh.after);
    QTest::newRow("empty object") << QByteArray("  {}\n");
    // The object with id 2 sits in an array inside hosts, so it is not itself an element of hosts.
    QTest::newRow("lists of other kinds and elements that are no objects") << QByteArray(
        R"({"groups": 5, "hosts": [7, [1, {"id": 2}], "x", null], "plugins": {"host_id": 0}, "ports": null})");
    // The second hosts list replaces the first, and within it id 3 and name b win. The plugin's
    // host_id 3 therefore matches only if the later id was kept, and the later ports value, 4,
    // discards the list before it.
    QTest::newRow("the later of two equal keys counts") << QByteArray(
        R"({"hosts": [{"id": 1}], "hosts": [{"id": 2, "id": 3, "name": "a", "name": "b", "group_id": null}],
            "ports": [{"host_id": 3, "port_id": 1}], "ports": 4, "plugins": [{"host_id": 3, "plugin_id": 1}]})");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, and 12345678901234567890 is beyond
    // a signed 64-bit integer. Ids written 3.0 and 3e0 have to match a plain 3.
    QTest::newRow("numbers as texts and ids") << QByteArray(
        R"({"hosts": [{"id": 3.0, "name": 5, "address": 2.5, "status": 1e2, "group_id": -0}],
            "plugins": [{"host_id": 3, "plugin_id": 1.5e300, "name": -0.0, "output_text": 12345678901234567890,
                         "last_success_at": 9007199254740993, "max_attempts": 1E1, "hard": false,
                         "consecutive_failures": "4"},
                        {"host_id": 3e0, "plugin_id": 2, "name": true, "output_text": false, "status": 0.1}]})");
    // Known keys recur at the wrong depth: id inside extra, status inside status, hosts inside
    // other. A stream matching keys by name alone would take them for row fields.
    QTest::newRow("containers in fields, deep and wide") << QByteArray(
        R"({"hosts": [{"id": 1, "name": {"a": [1, {"b": [[], {}]}]}, "address": [],
                       "status": {"status": "critical"}, "extra": [[[[{"id": 9}]]]]}],
            "plugins": [{"host_id": 1, "plugin_id": 2, "hard": [], "acknowledged": {}, "dnd": [true]}],
            "other": {"hosts": [{"id": 5}]}})");
    QTest::newRow("escapes and raw UTF-8") << QByteArray(
        "{\"hosts\": [{\"id\": 1, \"name\": \"St\xc3\xb6rning \xf0\x9f\x98\x80 \\u00e5\\n\\t\\\"\\\\\\/\","
        " \"address\": \"\\ud83d\\ude00 \\u0000x\"}], \"plugins\": [{\"host_id\": 1, \"plugin_id\": 2,"
        " \"na\\u006de\": \"\xe2\x82\xac\", \"output_text\": \"\\u20ac \\b\\f\\r\"}]}");
    // One object and 1023 arrays, the deepest QJsonDocument accepts; the refused rows hold the
    // same text one level deeper.
    QTest::newRow("nested as deep as a document may") << nested(1024);
}

void TestTreeStream::readsAsTheDocumentReads()
{
    QFETCH(QByteArray, answer);

    QVERIFY(!answer.isEmpty());
    // A refused answer would turn into an empty object below, and the comparison would then
    // measure against the wrong reference.
    QVERIFY(!documentReadRefuses(answer));
    const QStringList expected = describe(treereader::read(QJsonDocument::fromJson(answer).object()));
    // Pieces of one byte cut every sequence and escape; the others fall anywhere.
    for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(4096), answer.size()}) {
        const std::optional<RowTree> read = TreeStreamReader::readAll(answer, piece);
        QVERIFY2(read, qPrintable(QStringLiteral("refused in pieces of %1").arg(piece)));
        QCOMPARE(describe(*read), expected);
    }
}

void TestTreeStream::refusesWhatTheDocumentReadRefuses_data()
{
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("white space") << QByteArray(" \n");
    QTest::newRow("an array") << QByteArray(R"([{"hosts": []}])");
    QTest::newRow("a number") << QByteArray("1");
    QTest::newRow("a string") << QByteArray(R"("hosts")");
    QTest::newRow("cut short") << QByteArray(R"({"hosts": [{"id": 1})");
    QTest::newRow("text after the object") << QByteArray("{} x");
    QTest::newRow("a second object") << QByteArray("{}{}");
    QTest::newRow("a string begun after the object") << QByteArray("{}\"");
    QTest::newRow("a number begun after the object") << QByteArray("{} 1");
    QTest::newRow("a trailing comma") << QByteArray(R"({"hosts": [1,]})");
    QTest::newRow("a comment") << QByteArray("/* x */ {}");
    QTest::newRow("single quotes") << QByteArray("{'hosts': []}");
    QTest::newRow("a key without quotes") << QByteArray("{hosts: []}");
    QTest::newRow("a leading zero") << QByteArray(R"({"x": 01})");
    // The largest double is about 1.8e308, so 1e400 has no finite value. The stream has to check
    // numbers even in fields it skips.
    QTest::newRow("a number too large, in a field no row reads") << QByteArray(R"({"x": [1e400]})");
    QTest::newRow("nested deeper than a document may") << nested(1025);
    // C0 80 spells U+0000 in two bytes where one suffices. The next two rows encode U+D800, a
    // surrogate, and U+110000, one past the last code point.
    QTest::newRow("an overlong form") << QByteArray("{\"x\": \"\xc0\x80\"}");
    QTest::newRow("an encoded surrogate") << QByteArray("{\"x\": \"\xed\xa0\x80\"}");
    QTest::newRow("past the last code point") << QByteArray("{\"x\": \"\xf4\x90\x80\x80\"}");
    QTest::newRow("a continuation byte alone") << QByteArray("{\"x\": \"a\x80\"}");
    QTest::newRow("a sequence cut by the end") << QByteArray("{\"x\": \"\xe2\x82");
    QTest::newRow("a sequence cut by a quote") << QByteArray("{\"x\": \"\xe2\x82\"}");
    QTest::newRow("invalid UTF-8 in a key") << QByteArray("{\"\xff\": 1}");
    // JSON allows only space, tab, line feed and carriage return between values, so a general
    // white space test would wrongly accept this row and the next.
    QTest::newRow("a form feed between values") << QByteArray("{\"hosts\": [{}\f]}");
    QTest::newRow("a vertical tab before the end") << QByteArray("{}\v");
}

void TestTreeStream::refusesWhatTheDocumentReadRefuses()
{
    QFETCH(QByteArray, answer);

    QVERIFY(documentReadRefuses(answer));
    // The empty answer has size 0, so the lower bound keeps the piece size at 1 or more.
    for (const qsizetype piece : {qsizetype(1), std::max<qsizetype>(1, answer.size())})
        QVERIFY2(!TreeStreamReader::readAll(answer, piece),
                 qPrintable(QStringLiteral("read in pieces of %1").arg(piece)));
}

// A document read whole lets a few things through that JSON forbids; the stream keeps to JSON.
void TestTreeStream::refusesWhatJsonForbids()
{
    // Each text stands as the value of x in an otherwise valid object, so a refusal can only come
    // from the value. documentReadRefuses is not asked here, because the two readers may differ on
    // these.
    for (const QByteArray value : {"1.", "-", ".5", "+1", "1e", "0x10", "\"a\x01\"", "\"\\q\""})
        QVERIFY2(!TreeStreamReader::readAll("{\"x\": " + value + "}"), value.constData());
}

// The stand-in server's large site, as it answers: the reading a real site of that size gets.
void TestTreeStream::generatedSiteReadsAlike()
{
    QString error;
    const std::optional<Scenario> base = Scenario::load(defaultScenarioPath(), &error);
    QVERIFY2(base, qPrintable(error));
    const Simulation simulation(Scenario::generated(*base, 20, 2000, 10, 2), 7, 1700000000000);
    const QByteArray answer = documents::tree(simulation);
    const QStringList expected = describe(treereader::read(QJsonDocument::fromJson(answer).object()));
    // Guards against a comparison of two small or empty trees. Two lines are the depth and the
    // flag texts and the others are one per row, so passing takes at least 25999 rows.
    QVERIFY(expected.size() > 26000);
    const std::optional<RowTree> read = TreeStreamReader::readAll(answer, 16384);
    QVERIFY(read);
    QCOMPARE(describe(*read), expected);
}

TEVRA_TEST_MAIN(TestTreeStream)
#include "tst_treestream.moc"
