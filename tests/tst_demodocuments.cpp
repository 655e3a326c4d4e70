/*
 * Checks the time texts, JSON text, documents and metric series made from a simulation, mostly by
 * producing the bytes, parsing them with Qt's own JSON parser and comparing the result. The tests
 * that need a simulation build their own from the same fixture scenario and start time, so none
 * sees state left by another. Where a test needs a particular state, it first forces results or
 * takes items offline and then hands the simulation to the document functions. Times are passed in
 * as numbers rather than read from the clock, which lets exact texts be expected.
 */
#include "documents.h"
#include "jsonwriter.h"
#include "metrics.h"
#include "scenario.h"
#include "servertime.h"
#include "simulation.h"
#include "testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cmath>
#include <limits>

namespace {

// Counted in milliseconds, as the simulation and document calls here take their times.
// statusDocumentTopLevel expects this instant's text as the server time, so the two must change
// together.
constexpr qint64 T0 = 1767225600000; // 2026-01-01 00:00:00 UTC

// Reads the scenario anew on each call. A file that cannot be loaded ends the whole run through
// qFatal, as the indexes used in the tests would mean nothing without it.
Scenario fixture()
{
    QString error;
    const auto scenario = Scenario::load(QStringLiteral(TEVRA_TEST_DATA_DIR "/demoserver.json"), &error);
    if (!scenario)
        qFatal("fixture scenario: %s", qPrintable(error));
    return *scenario;
}

// Invalid JSON gives a warning and an empty object, so the test fails later, when it finds its
// members missing. A document whose top level is an array also gives an empty object;
// notANumberIsWrittenAsNull therefore compares bytes.
QJsonObject parsed(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("invalid JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

// Sorts values more finely than JSON does: whole numbers apart from fractions, and time texts
// apart from other texts. A member that is absent reads as Undefined and becomes "missing", which
// keeps it distinct from one written as null.
QString kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        // JSON has a single number type, so the value decides: 3.0 equals its truncation and is
        // "int", while 2.5 is "number".
        return value.toDouble() == std::trunc(value.toDouble()) ? QStringLiteral("int")
                                                                : QStringLiteral("number");
    case QJsonValue::String:
        // The whole text has to fit the pattern and name a real date and time; anything else is
        // plain text.
        return QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid()
                   ? QStringLiteral("time")
                   : QStringLiteral("text");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("missing");
}

} // namespace

// The byte-level writers behind the documents, and the documents' fields as
// the client reads them.
class TestDemoDocuments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timeTexts_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("epoch") << qint64(0) << QByteArray("1970-01-01 00:00:00");
        // Needs rounding down to the second: cutting -1 ms towards zero would give second 0 and
        // the text of the epoch itself.
        QTest::newRow("just before the epoch") << qint64(-1) << QByteArray("1969-12-31 23:59:59");
        // 2000 is divisible by 400 and so keeps its leap day, although it ends a century.
        QTest::newRow("leap day of 2000") << qint64(951782400000) << QByteArray("2000-02-29 00:00:00");
        // One millisecond before March; rounding to the nearest second would move the text to the
        // next day and month.
        QTest::newRow("milliseconds are cut, not rounded")
            << qint64(1709251199999) << QByteArray("2024-02-29 23:59:59");
        // This is 59 days after New Year, 31 + 28, and so the first of March. Were 2100 counted as
        // a leap year, the text would be the 29th of February.
        QTest::newRow("2100 is no leap year") << qint64(4107542400000) << QByteArray("2100-03-01 00:00:00");
    }

    void timeTexts()
    {
        QFETCH(qint64, ms);
        QFETCH(QByteArray, text);
        QCOMPARE(servertime::text(ms), text);
    }

    void timeTextsAgreeWithQt()
    {
        // The fixed seed gives the same 5000 times on each run, so a failure can be repeated.
        QRandomGenerator random(11);
        for (int i = 0; i < 5000; ++i) {
            // Draws a number of seconds as a double, since the upper bound is beyond 32 bits, and
            // scales it to milliseconds. The times are never negative; the row just before the
            // epoch in timeTexts_data covers that side.
            const qint64 ms = qint64(random.bounded(7258118400.0) * 1000); // 1970 to 2200
            // Without the explicit UTC, Qt would give local time, and the result would depend on
            // the machine's time zone.
            const QByteArray expected = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                            .toLatin1();
            QCOMPARE(servertime::text(ms), expected);
        }
    }

    void writerRoundTrips_data()
    {
        QTest::addColumn<QJsonValue>("value");

        QTest::newRow("quotes and backslashes") << QJsonValue(QStringLiteral("say \"hi\" \\ bye"));
        // JSON forbids unescaped characters below 0x20 in strings. Besides the three with short
        // escapes, the row takes the code points 1 and 0x1f, the latter being the last that must
        // be escaped.
        QTest::newRow("control characters")
            << QJsonValue(QStringLiteral("a\nb\tc\rd") + QChar(1) + QChar(0x1f));
        // The bell lies outside the 16-bit range, so QString holds it as two code units that have
        // to come out as one character.
        QTest::newRow("Swedish and symbols") << QJsonValue(QStringLiteral("Fläkt i hallen, 50 € 🔕"));
        QTest::newRow("slash and angle brackets") << QJsonValue(QStringLiteral("</script> Gi1/0/1"));
        // Has to come back as an empty string, not as null.
        QTest::newRow("empty text") << QJsonValue(QString());
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("negative") << QJsonValue(-5);
        QTest::newRow("largest int") << QJsonValue(std::numeric_limits<int>::max());
        QTest::newRow("smallest int") << QJsonValue(std::numeric_limits<int>::min());
        QTest::newRow("fraction") << QJsonValue(2.5);
        QTest::newRow("tiny") << QJsonValue(1e-7);
        QTest::newRow("many digits") << QJsonValue(123456789.125);
        // A whole number too large for int, so writerRoundTrips sends it through the double
        // overload; it has to come back without losing a digit.
        QTest::newRow("bit rate") << QJsonValue(987654321012.0);
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("false") << QJsonValue(false);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    }

    // Puts the value between two other members, so that a missing or surplus comma on either side
    // makes the text unparsable and the comparisons fail.
    void writerRoundTrips()
    {
        QFETCH(QJsonValue, value);
        JsonWriter json;
        json.beginObject();
        json.key("before").value(1);
        json.key("value");
        switch (value.type()) {
        case QJsonValue::String:
            json.value(value.toString());
            break;
        case QJsonValue::Double:
            // Whole numbers below 2^31 in size test the int overload. The limit keeps toInt() from
            // falling back to its default for numbers that do not fit. The smallest int,
            // -2147483648, equals the limit in size and so goes to the double overload, while the
            // largest is still written as an int.
            if (value.toDouble() == std::trunc(value.toDouble()) &&
                std::fabs(value.toDouble()) < 2147483648.0)
                json.value(value.toInt());
            else
                json.value(value.toDouble());
            break;
        case QJsonValue::Bool:
            json.value(value.toBool());
            break;
        default:
            json.null();
            break;
        }
        // Mixes a number, an empty object and ready-made JSON text, since the separators have to
        // be right after a closed object and around raw() too. The expected result is [1, {},
        // "x"].
        json.key("list").beginArray();
        json.value(1);
        json.beginObject();
        json.endObject();
        json.raw(JsonWriter::quoted(QStringLiteral("x")));
        json.endArray();
        json.key("after").value(true);
        json.endObject();

        const QJsonObject object = parsed(json.take());
        // Numbers are compared as exact doubles, so the writer has to give enough digits for
        // 123456789.125 and 1e-7 to be read back unchanged.
        QCOMPARE(object.value(QLatin1String("value")), value);
        QCOMPARE(object.value(QLatin1String("before")), QJsonValue(1));
        QCOMPARE(object.value(QLatin1String("list")), QJsonValue(QJsonArray{1, QJsonObject(), "x"}));
        QCOMPARE(object.value(QLatin1String("after")), QJsonValue(true));
    }

    void notANumberIsWrittenAsNull()
    {
        JsonWriter json;
        json.beginArray();
        // JSON has no notation for NaN or infinity, and writing either as a number would make the
        // whole document invalid.
        json.value(std::nan(""));
        json.value(std::numeric_limits<double>::infinity());
        json.endArray();
        QCOMPARE(json.take(), QByteArray("[null,null]"));
    }

    // The members and JSON kinds the client reads, for every object of the tree
    // and status documents, in a state with flags, silence, a stale port and a
    // host without group.
    void documentFields_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("array");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("kinds"); // every kind seen over the array's elements

        // Serves for counts such as consecutive_failures too, because only the JSON kind is
        // compared, not the meaning.
        const QStringList id{"int"};
        const QStringList text{"text"};
        const QStringList status{"text"};
        const QStringList flag{"bool"};
        QTest::newRow("group id") << "tree"
                                  << "groups"
                                  << "id" << id;
        // Where a row lists two kinds, their order is that of first appearance in the array: here
        // a group without a parent comes before one that has a parent.
        QTest::newRow("group parent") << "tree"
                                      << "groups"
                                      << "parent_id" << QStringList{"null", "int"};
        QTest::newRow("group name") << "tree"
                                    << "groups"
                                    << "name" << text;
        QTest::newRow("group status") << "tree"
                                      << "groups"
                                      << "status" << status;
        QTest::newRow("group has_dnd") << "tree"
                                       << "groups"
                                       << "has_dnd" << flag;
        QTest::newRow("group has_acked") << "tree"
                                         << "groups"
                                         << "has_acked" << flag;
        QTest::newRow("host id") << "tree"
                                 << "hosts"
                                 << "id" << id;
        QTest::newRow("host name") << "tree"
                                   << "hosts"
                                   << "name" << text;
        QTest::newRow("host address") << "tree"
                                      << "hosts"
                                      << "address" << text;
        QTest::newRow("host group") << "tree"
                                    << "hosts"
                                    << "group_id" << QStringList{"int", "null"};
        QTest::newRow("host dnd") << "tree"
                                  << "hosts"
                                  << "dnd" << flag;
        QTest::newRow("host has_dnd") << "tree"
                                      << "hosts"
                                      << "has_dnd" << flag;
        QTest::newRow("check host") << "tree"
                                    << "plugins"
                                    << "host_id" << id;
        QTest::newRow("check id") << "tree"
                                  << "plugins"
                                  << "plugin_id" << id;
        QTest::newRow("check name") << "tree"
                                    << "plugins"
                                    << "name" << text;
        QTest::newRow("check output") << "tree"
                                      << "plugins"
                                      << "output_text" << text;
        QTest::newRow("check last success") << "tree"
                                            << "plugins"
                                            << "last_success_at" << QStringList{"time"};
        QTest::newRow("check acknowledged") << "tree"
                                            << "plugins"
                                            << "acknowledged" << flag;
        // The check that documentFields acknowledges comes first and gives the text; checks nobody
        // acknowledged give null.
        QTest::newRow("check acknowledged by") << "tree"
                                               << "plugins"
                                               << "acknowledged_by_name" << QStringList{"text", "null"};
        QTest::newRow("check dnd") << "tree"
                                   << "plugins"
                                   << "dnd" << flag;
        // The silence in documentFields is laid on a port, so no check may give a reason; the port
        // row below expects both kinds.
        QTest::newRow("check suppressed") << "tree"
                                          << "plugins"
                                          << "suppressed_reason" << QStringList{"null"};
        QTest::newRow("check hard") << "tree"
                                    << "plugins"
                                    << "hard" << flag;
        QTest::newRow("check failures") << "tree"
                                        << "plugins"
                                        << "consecutive_failures" << id;
        QTest::newRow("check attempts") << "tree"
                                        << "plugins"
                                        << "max_attempts" << id;
        QTest::newRow("port id") << "tree"
                                 << "ports"
                                 << "port_id" << id;
        QTest::newRow("port collected") << "tree"
                                        << "ports"
                                        << "collected_at" << QStringList{"time"};
        QTest::newRow("port suppressed") << "tree"
                                         << "ports"
                                         << "suppressed_reason" << QStringList{"null", "text"};
        QTest::newRow("problem host") << "status"
                                      << "problems"
                                      << "host_id" << id;
        // Mirrors the port row below: the first problem is a check, with a plugin_id and a null
        // port_id, and a later one is a port, with the two reversed. Both members are present in
        // either case.
        QTest::newRow("problem check") << "status"
                                       << "problems"
                                       << "plugin_id" << QStringList{"int", "null"};
        QTest::newRow("problem port") << "status"
                                      << "problems"
                                      << "port_id" << QStringList{"null", "int"};
        QTest::newRow("problem host name") << "status"
                                           << "problems"
                                           << "host_name" << text;
        QTest::newRow("problem status") << "status"
                                        << "problems"
                                        << "status" << status;
        QTest::newRow("problem hard") << "status"
                                      << "problems"
                                      << "hard" << flag;
        QTest::newRow("problem acknowledged") << "status"
                                              << "problems"
                                              << "acknowledged" << flag;
        QTest::newRow("problem dnd") << "status"
                                     << "problems"
                                     << "dnd" << flag;
    }

    void documentFields()
    {
        QFETCH(QString, document);
        QFETCH(QString, array);
        QFETCH(QString, field);
        QFETCH(QStringList, kinds);

        Simulation sim(fixture(), 5, T0);
        // Forced to critical and then acknowledged, this check supplies the problem that comes
        // first in the status document and the one text among the acknowledged_by_name values.
        sim.forceResult(sim.checkIndex(1, 1), Status::Critical, T0);
        QVERIFY(sim.acknowledge(sim.checkIndex(1, 1), QStringLiteral("Olle"), QString()));
        sim.forceOffline(sim.portIndex(12));
        // Ticks a minute apart, from one minute after T0, until the port taken offline above has
        // missed as many as the scenario allows before an item is stale.
        for (int tick = 1; tick <= sim.scenario().staleAfterTicks; ++tick)
            sim.tickAll(T0 + tick * 60000);
        // Silences the same port, which gives the ports array its one text for suppressed_reason.
        sim.addDnd(DndScope::Port, sim.hostIndex(3), sim.portIndex(12), 0, QStringLiteral("byte"),
                   QStringLiteral("Olle"), T0);

        const QJsonObject json =
            document == QLatin1String("tree")
                ? parsed(documents::tree(sim))
                : parsed(documents::status(documents::statusTail(sim, QStringLiteral("9")), T0));
        const QJsonArray elements = json.value(array).toArray();
        // An empty array would leave no kinds to compare; failing here tells that apart from a
        // wrong kind.
        QVERIFY(!elements.isEmpty());
        QStringList seen;
        for (const QJsonValue &element : elements) {
            const QString kind = kindOf(element.toObject().value(field));
            // Keeps each kind once, in order of appearance: null, text, null gives {"null",
            // "text"}. As the comparison below counts order, moving entries in the fixture can
            // fail a row even if the kinds stay the same.
            if (!seen.contains(kind))
                seen.append(kind);
        }
        QCOMPARE(seen, kinds);
    }

    void statusDocumentTopLevel()
    {
        Simulation sim(fixture(), 5, T0);
        // One port at warning in an otherwise fresh simulation makes the overall status a warning.
        // Of 10 items, the summary would have to show 1 warning, 9 ok and a total of 10.
        sim.forceResult(sim.portIndex(11), Status::Warning, T0);
        const QJsonObject status =
            parsed(documents::status(documents::statusTail(sim, QStringLiteral("2.1")), T0));
        QCOMPARE(status.value(QLatin1String("server_time")).toString(),
                 QStringLiteral("2026-01-01 00:00:00"));
        QCOMPARE(status.value(QLatin1String("server_version")).toString(), QStringLiteral("2.1"));
        QCOMPARE(status.value(QLatin1String("status")).toString(), QStringLiteral("warning"));
        const QJsonObject summary = status.value(QLatin1String("summary")).toObject();
        QCOMPARE(summary.value(QLatin1String("warning")).toInt(), 1);
        QCOMPARE(summary.value(QLatin1String("total")).toInt(), sim.scenario().itemCount());
        QCOMPARE(summary.value(QLatin1String("ok")).toInt(), sim.scenario().itemCount() - 1);
        const QJsonObject problem = status.value(QLatin1String("problems")).toArray().first().toObject();
        QCOMPARE(problem.value(QLatin1String("port_name")).toString(), QStringLiteral("Gi1/0/1"));
        QCOMPARE(problem.value(QLatin1String("host_name")).toString(), QStringLiteral("sw01"));
        // For a port the check's name is left out altogether, unlike plugin_id, which
        // documentFields expects to be present as null.
        QVERIFY(!problem.contains(QLatin1String("plugin_name")));
    }

    void seriesPointSpacing_data()
    {
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("stepSeconds");
        QTest::newRow("an hour: every minute") << 1 << 60 << 60;
        QTest::newRow("a day: every minute") << 24 << 1440 << 60;
        QTest::newRow("30 days: still every minute") << 720 << 43200 << 60;
        // 1440 hours are 86400 minutes, twice the 43200 points that 30 days fill, so the step
        // doubles from 60 to 120 seconds while the number of points stays.
        QTest::newRow("60 days: thinned to a month's worth") << 1440 << 43200 << 120;
    }

    void seriesPointSpacing()
    {
        QFETCH(int, hours);
        QFETCH(int, points);
        QFETCH(int, stepSeconds);
        Simulation sim(fixture(), 5, T0);
        const Item &port = sim.items()[sim.portIndex(11)];
        const MetricDefinition *in = metrics::find(metrics::definitions(sim, port), QStringLiteral("in"));
        // find() gives null for a label that the item does not have, as seriesAreRepeatable checks
        // with "in" on a check.
        QVERIFY(in);
        const QJsonObject document =
            parsed(metrics::seriesDocument(*in, metrics::seriesKey(5, port, in->label), hours, T0));
        QCOMPARE(document.value(QLatin1String("unit")).toString(), QStringLiteral("bps"));
        const QJsonArray array = document.value(QLatin1String("points")).toArray();
        QCOMPARE(array.size(), points);
        // The server writes UTC; read it so, lest a daylight-saving change shift a step.
        const auto timeOf = [&array](qsizetype i) {
            QDateTime time =
                QDateTime::fromString(array.at(i).toObject().value(QLatin1String("t")).toString(),
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // Changes only the zone that the parsed clock reading is taken to be in; the reading
            // itself is not converted.
            time.setTimeSpec(Qt::UTC);
            return time;
        };
        QVERIFY(timeOf(0).isValid() && timeOf(array.size() - 1).isValid());
        QCOMPARE(timeOf(0).secsTo(timeOf(1)), stepSeconds);
        // A series of n points spans n - 1 steps: 60 points a minute apart cover 3540 seconds, not
        // 3600.
        QCOMPARE(timeOf(0).secsTo(timeOf(array.size() - 1)), qint64(stepSeconds) * (points - 1));

        // Traffic rises and falls over the day: a day's values spread over much of the port's range.
        if (hours >= 24) {
            // Each starts at the opposite end of the range, so that the first value within it
            // replaces both.
            double low = in->high;
            double high = in->low;
            // Looks at the last day alone: 1440 points at a 60-second step, 720 at 120 seconds.
            // For one hour the start would be 60 - 1440, a negative index, which is why periods
            // under a day are left out.
            for (qsizetype i = array.size() - 1440 / (stepSeconds / 60); i < array.size(); ++i) {
                const double v = array.at(i).toObject().value(QLatin1String("v")).toDouble();
                low = std::min(low, v);
                high = std::max(high, v);
            }
            QVERIFY2(high - low > 0.5 * (in->high - in->low),
                     qPrintable(QStringLiteral("%1..%2").arg(low).arg(high)));
        }
    }

    void seriesAreRepeatable()
    {
        Simulation sim(fixture(), 5, T0);
        const Item &port = sim.items()[sim.portIndex(11)];
        const Item &check = sim.items()[sim.checkIndex(1, 1)];
        const MetricDefinition *in = metrics::find(metrics::definitions(sim, port), QStringLiteral("in"));
        const MetricDefinition *rtt = metrics::find(metrics::definitions(sim, check), QStringLiteral("rtt"));
        QVERIFY(in && rtt);
        QVERIFY(!metrics::find(metrics::definitions(sim, check), QStringLiteral("in")));

        const quint64 key = metrics::seriesKey(5, port, in->label);
        const QByteArray once = metrics::seriesDocument(*in, key, 24, T0);
        // Asking a second later has to give the very same bytes, so the points may not be laid out
        // from the exact moment of the request.
        QCOMPARE(metrics::seriesDocument(*in, key, 24, T0 + 1000), once);
        // Changing only the first number of the key has to give other values; the line below asks
        // for different keys for a different item and metric.
        QVERIFY(metrics::seriesDocument(*in, metrics::seriesKey(6, port, in->label), 24, T0) != once);
        QVERIFY(metrics::seriesKey(5, check, rtt->label) != key);

        // A shorter period shows the same values at the times both share.
        const QJsonArray day = parsed(once).value(QLatin1String("points")).toArray();
        const QJsonArray hour =
            parsed(metrics::seriesDocument(*in, key, 1, T0)).value(QLatin1String("points")).toArray();
        // Compares whole points, time and value together. A value may therefore depend on its key
        // and its time, but not on the length of the period asked for.
        QCOMPARE(hour.last(), day.last());
        QCOMPARE(
            parsed(metrics::labelsDocument(metrics::definitions(sim, port))).value(QLatin1String("labels")),
            QJsonValue(QJsonArray{"in", "out"}));
    }
};

TEVRA_TEST_MAIN(TestDemoDocuments)
#include "tst_demodocuments.moc"
