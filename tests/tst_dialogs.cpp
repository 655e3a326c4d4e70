/*
 * Drives ChartDialog, DndDialog and askAckComment() as a user would and checks what they show, ask
 * for and return. The chart tests set up a MetricServer with scripted answers, open a Chart on its
 * address and wait with the QTRY macros, which run the event loop while the label call and then
 * the series call report. Delays in the scripted answers hold a state open long enough to be seen
 * or interrupted. The modal dialogs are answered from a timer that fires inside their own event
 * loop. Calls register in ApiWorker::active(), and cleanup() waits for that shared list to empty
 * before the next test row.
 */
#include "apiworker.h"
#include "dialogs.h"
#include "icons.h"
#include "scriptedserver.h"
#include "testmain.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHash>
#include <QImage>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QValueAxis>

#include <ctime>
#include <functional>
#include <memory>

namespace {

// labelsThenSeries() expects this in the Authorization header of both requests, after the word
// Bearer.
const QString TestToken = QStringLiteral("chart-9a4f.Kx");
// These texts are compared with the status label in full, so any change of wording in the dialog
// has to be made here too.
const QString LoadingLabelsText = QStringLiteral("⏳ Hämtar mätvärden…");
const QString LoadingSeriesText = QStringLiteral("⏳ Hämtar grafdata…");
const QString NoLabelsText = QStringLiteral("Inga mätvärden för den här checken.");

TargetRecord checkTarget()
{
    return TargetRecord::check(5, 7, "web01 ping");
}

TargetRecord portTarget()
{
    return TargetRecord::port(5, 12, "sw01 Gi1/0/1");
}

// Builds the answer to a label call; the order of the list is the order in which the metric
// selector is expected to show the labels.
QJsonObject labelsDocument(const QStringList &labels)
{
    return {{"labels", QJsonArray::fromStringList(labels)}};
}

// The value is a QJsonValue so that a test can also send null or a text where a number belongs.
QJsonObject point(const QString &time, const QJsonValue &value)
{
    return {{"t", time}, {"v", value}};
}

QJsonObject seriesDocument(const QJsonArray &points, const QString &unit)
{
    return {{"points", points}, {"unit", unit}};
}

// Spaces the values one minute apart from a fixed start: the first is at 10:00:00 and the second
// at 10:01:00 on 5 January 2026. timeAxisFormat() relies on these two times for the ends of its
// axis.
QJsonObject seriesOfValues(const QList<double> &values, const QString &unit)
{
    QJsonArray points;
    const QDateTime start(QDate(2026, 1, 5), QTime(10, 0));
    for (qsizetype i = 0; i < values.size(); ++i)
        points.append(
            point(start.addSecs(60 * i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), values.at(i)));
    return seriesDocument(points, unit);
}

// The metric endpoints of a scripted server: the label document, and one
// answer per metric label. Everything else is refused.
struct MetricServer
{
    // To be called before a Chart is made, since the dialog asks for the labels as soon as it is
    // constructed.
    void serve(const ScriptedReply &labels, const QHash<QString, ScriptedReply> &series)
    {
        // Both arguments are captured by value, because the handler runs later, when the
        // references passed to serve() may no longer be valid.
        server.setHandler([labels, series](const RecordedRequest &request) {
            // A series path ends in /metrics/data and so does not match this test; the two
            // branches cannot take each other's requests.
            if (request.path.endsWith(QLatin1String("/metrics")))
                return labels;
            if (request.path.endsWith(QLatin1String("/metrics/data")) && !request.query.isEmpty()) {
                // The answer is looked up by the value of the first query item, so the label has
                // to come before the hours. A request with the order reversed would be refused
                // with 404.
                const auto found = series.constFind(request.query.first().second);
                if (found != series.constEnd())
                    return *found;
            }
            // A label the test gave no answer for ends here, which makes an unexpected series call
            // fail visibly instead of drawing something.
            return ScriptedReply::json(404, QByteArray(R"({"error":"okänd"})"));
        });
    }

    // Leaves out the label call, so that tests can count and inspect series calls by themselves,
    // in the order the server recorded them.
    QList<RecordedRequest> seriesRequests() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : server.requests()) {
            if (request.path.endsWith(QLatin1String("/metrics/data")))
                found.append(request);
        }
        return found;
    }

    ScriptedServer server;
};

// Works on its own copy of the reply, so the same scripted answer can be used elsewhere without
// the delay.
ScriptedReply delayed(ScriptedReply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

// Owns a ChartDialog and finds its parts by object name. The accessors look the parts up anew each
// time, because the view gets a new QChart when a series is drawn and a kept axis or series
// pointer would go stale.
struct Chart
{
    explicit Chart(const QString &baseUrl, const TargetRecord &target = checkTarget())
        : dialog(new ChartDialog({baseUrl, TestToken}, target, nullptr))
    {
        initial = view()->chart();
    }

    // The dialog may already have deleted itself, as in closingWhileRequestRuns(). The QPointer is
    // null by then, and deleting null does nothing.
    ~Chart() { delete dialog.data(); }

    QComboBox *metricBox() const { return dialog->findChild<QComboBox *>(QStringLiteral("metricBox")); }
    QComboBox *periodBox() const { return dialog->findChild<QComboBox *>(QStringLiteral("periodBox")); }
    QChartView *view() const { return dialog->findChild<QChartView *>(QStringLiteral("chartView")); }
    // Usable only while the dialog exists and has its status label, since the result of the lookup
    // is dereferenced unchecked.
    QString status() const { return dialog->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(); }
    // The series drawn last, or null while the view has none.
    QLineSeries *series() const
    {
        const QList<QAbstractSeries *> all = view()->chart()->series();
        return all.isEmpty() ? nullptr : qobject_cast<QLineSeries *>(all.first());
    }
    QDateTimeAxis *timeAxis() const
    {
        // With no horizontal axis, value(0) yields null and the cast passes it on; a caller must
        // have waited for a series first.
        return qobject_cast<QDateTimeAxis *>(view()->chart()->axes(Qt::Horizontal).value(0));
    }
    QValueAxis *valueAxis() const
    {
        return qobject_cast<QValueAxis *>(view()->chart()->axes(Qt::Vertical).value(0));
    }

    QPointer<ChartDialog> dialog;
    QChart *initial = nullptr;
};

// Every background call has reported and been disposed of.
bool callsDone()
{
    return ApiWorker::active().isEmpty();
}

// Runs `answer` on the first modal dialog that shows while `run` runs; the
// dialog may come only after the call has started, so it looks again every few
// milliseconds.
template <typename Dialog>
bool answerDialog(const std::function<void(Dialog *)> &answer, const std::function<void()> &run)
{
    // Gets its result through the timer: run() is expected to block in a modal event loop, and the
    // timer goes on firing inside that loop. The flag stays false if no visible dialog of the
    // wanted type ever became the active modal one, so callers check it before the values they
    // collected.
    bool answered = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A modal widget of another type gives null here and is left alone; the next tick tries
        // again.
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (answered || !dialog || !dialog->isVisible())
            return;
        // Set before the answer runs, so that a tick arriving while the answer handles events does
        // not answer the same dialog twice.
        answered = true;
        answer(dialog);
    });
    // The timer has to be started before run(), which does not return until the dialog has been
    // closed.
    poll.start();
    run();
    return answered;
}

// Gives an empty text when the row has no label or its label is not a QLabel, so that a comparison
// fails instead of dereferencing null.
QString formLabel(const QFormLayout *form, int row)
{
    const QLayoutItem *item = form->itemAt(row, QFormLayout::LabelRole);
    const auto *label = item ? qobject_cast<const QLabel *>(item->widget()) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function, and after each row of one that has data. Calls
    // outlive the dialog that started them, and one left over would upset the next row, where
    // ApiWorker::active() is counted.
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(callsDone(), 15000);
        // Objects handed to deleteLater() are destroyed here, before the next row starts, and not
        // at some point during it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void scaleSeriesLadders_data();
    void scaleSeriesLadders();

    void construction();
    void labelsThenSeries_data();
    void labelsThenSeries();
    void periodChangedWhileLabelsLoad();
    void noLabels_data();
    void noLabels();
    void failuresShownAsTheyCome();
    void staleAnswersDropped_data();
    void staleAnswersDropped();
    void pointRules_data();
    void pointRules();
    void seriesNameAndPen_data();
    void seriesNameAndPen();
    void timeAxisFormat_data();
    void timeAxisFormat();
    void valueAxis_data();
    void valueAxis();
    void emptySeries();
    void serverTextsInTheChartArePlain_data();
    void serverTextsInTheChartArePlain();
    void seriesPointsBounded_data();
    void seriesPointsBounded();
    void timesReadInTheLocalZone_data();
    void timesReadInTheLocalZone();
    void closingWhileRequestRuns_data();
    void closingWhileRequestRuns();

    void dndPresets();
    void dndDialogLayout();
    void dndDialogAnswers_data();
    void dndDialogAnswers();
    void dndDialogButtons_data();
    void dndDialogButtons();
    void ackComment_data();
    void ackComment();
};

// The divisor is what the values are to be divided by, and the shown unit is what they are then
// labelled with. For 2500000 bps the largest value reaches a million, so the divisor is 1e6 and
// the value reads 2.5 Mbit/s.
void TestDialogs::scaleSeriesLadders_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("divisor");
    QTest::addColumn<QString>("shown");

    QTest::newRow("bit rate below 1000: unit renamed, nothing divided")
        << QList<double>{999.9} << "bps" << 1.0 << "bit/s";
    QTest::newRow("bit rate exactly 1000: one step up") << QList<double>{1000} << "bps" << 1e3 << "kbit/s";
    QTest::newRow("largest of several decides") << QList<double>{12, 2500000, 7} << "bps" << 1e6 << "Mbit/s";
    // The absolute value decides: -2500 counts as 2500 and passes 1000, although the largest
    // signed value is just 10.
    QTest::newRow("sign does not matter") << QList<double>{-2500, 10} << "W" << 1e3 << "kW";
    // There is no step above 1e12, so this value would be drawn as 5000 Tbit/s.
    QTest::newRow("beyond tera stays at tera") << QList<double>{5e15} << "bps" << 1e12 << "Tbit/s";
    // With nothing to scale even the renaming to bit/s is left out, unlike in the first row.
    QTest::newRow("no values: unit unchanged") << QList<double>{} << "bps" << 1.0 << "bps";
    QTest::newRow("empty unit takes bare prefixes") << QList<double>{1500} << "" << 1e3 << "k";
    QTest::newRow("small values of another unit unchanged") << QList<double>{12} << "ms" << 1.0 << "ms";
    // The unit is compared with regard to case. Only the exact text bps gets the bit/s names; here
    // a k is simply put in front.
    QTest::newRow("bit rate in another case: general ladder")
        << QList<double>{2000} << "Bps" << 1e3 << "kBps";
    QTest::newRow("another unit at giga") << QList<double>{6e10} << "B" << 1e9 << "GB";
}

void TestDialogs::scaleSeriesLadders()
{
    QFETCH(QList<double>, values);
    QFETCH(QString, unit);
    QFETCH(double, divisor);
    QFETCH(QString, shown);
    const QPair<double, QString> scaled = scaleSeries(values, unit);
    QCOMPARE(scaled.first, divisor);
    QCOMPARE(scaled.second, shown);
}

void TestDialogs::construction()
{
    MetricServer http;
    // The delay keeps the label call running while the loading state is examined. No series answer
    // is scripted, as this test ends when the selector becomes usable.
    http.serve(delayed(ScriptedReply::json(200, labelsDocument({"rtt"})), 300), {});
    // Declared after the server and therefore destroyed before it, which is the order throughout
    // these tests.
    Chart chart(http.server.baseUrl());
    QCOMPARE(chart.dialog->windowTitle(), QStringLiteral("Graf – web01 ping"));
    QCOMPARE(chart.dialog->size(), QSize(860, 480));
    QVERIFY(chart.view()->renderHints().testFlag(QPainter::Antialiasing));

    QComboBox *periods = chart.periodBox();
    // The count and the whole list are compared before the loop, so expected.at(i) cannot run past
    // its end.
    QCOMPARE(periods->count(), ChartDialog::HoursChoices.size());
    const QList<QPair<int, QString>> expected{
        {1, "1 timme"}, {8, "8 timmar"}, {24, "24 timmar"}, {168, "7 dagar"}, {720, "30 dagar"}};
    QCOMPARE(ChartDialog::HoursChoices, expected);
    for (int i = 0; i < periods->count(); ++i) {
        QCOMPARE(periods->itemText(i), expected.at(i).second);
        QCOMPARE(periods->itemData(i).toInt(), expected.at(i).first);
    }
    // The day is the preselected period. It stands at index 2, which timeAxisFormat() depends on.
    QCOMPARE(periods->currentData().toInt(), 24);

    // Loading the labels: the metric selector waits for them.
    QCOMPARE(chart.status(), LoadingLabelsText);
    QVERIFY(!chart.metricBox()->isEnabled());
    // The wait runs the event loop, which lets the label answer arrive and enable the selector.
    QTRY_VERIFY(chart.metricBox()->isEnabled());
}

// The kind of the target picks the path: a port goes to switch-ports with its port id, while a
// check goes to plugins with its check id.
void TestDialogs::labelsThenSeries_data()
{
    QTest::addColumn<TargetRecord>("target");
    QTest::addColumn<QString>("labelsPath");
    QTest::addColumn<QString>("seriesPath");

    QTest::newRow("check") << checkTarget() << "/api/hosts/5/plugins/7/metrics"
                           << "/api/hosts/5/plugins/7/metrics/data";
    QTest::newRow("port: the check id is not used") << portTarget() << "/api/hosts/5/switch-ports/12/metrics"
                                                    << "/api/hosts/5/switch-ports/12/metrics/data";
    TargetRecord both = portTarget();
    // A port that also carries a check id has to be told apart by its kind; choosing by whichever
    // id is set would send it to plugins/7.
    both.pluginId = 7;
    QTest::newRow("port with a check id: still the port") << both << "/api/hosts/5/switch-ports/12/metrics"
                                                          << "/api/hosts/5/switch-ports/12/metrics/data";
    // A target of no kind falls to the check path, and identifiers that were never set are sent as
    // 0.
    QTest::newRow("no identifiers: host 0, check 0")
        << TargetRecord{TargetRecord::Kind::None, "x"} << "/api/hosts/0/plugins/0/metrics"
        << "/api/hosts/0/plugins/0/metrics/data";
}

void TestDialogs::labelsThenSeries()
{
    QFETCH(TargetRecord, target);
    QFETCH(QString, labelsPath);
    QFETCH(QString, seriesPath);

    MetricServer http;
    // Both answers are held back for 300 ms. The first delay proves that the series call waits for
    // the labels, the second keeps the loading text up long enough for the polling to see it. No
    // answer is scripted for loss, since only the first label is to be fetched.
    http.serve(delayed(ScriptedReply::json(200, labelsDocument({"rtt", "loss"})), 300),
               {{"rtt", delayed(ScriptedReply::json(200, seriesOfValues({1, 2}, "ms")), 300)}});
    Chart chart(http.server.baseUrl(), target);

    // The labels come first; nothing else is asked meanwhile.
    QTRY_COMPARE(chart.status(), LoadingSeriesText);
    QCOMPARE(chart.metricBox()->count(), 2);
    QCOMPARE(chart.metricBox()->itemText(0), QStringLiteral("rtt"));
    QCOMPARE(chart.metricBox()->itemText(1), QStringLiteral("loss"));
    QCOMPARE(chart.metricBox()->currentText(), QStringLiteral("rtt"));
    QTRY_VERIFY(chart.series() != nullptr);
    // A drawn chart clears the status line, so an empty text here means that the loading has ended
    // without an error.
    QCOMPARE(chart.status(), QString());

    const QList<RecordedRequest> requests = http.server.requests();
    // One call for the labels and one for the first of them; the second label is not fetched ahead
    // of being chosen.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).method, QByteArray("GET"));
    QCOMPARE(requests.at(0).path, labelsPath);
    QVERIFY(requests.at(0).query.isEmpty());
    QCOMPARE(requests.at(1).path, seriesPath);
    // The list is compared in order, label first. MetricServer::serve() reads the label from that
    // position.
    const QList<QPair<QString, QString>> query{{"label", "rtt"}, {"hours", "24"}};
    QCOMPARE(requests.at(1).query, query);
    // The series request went out only after the label answer had been given.
    QVERIFY(requests.at(1).receivedMs >= requests.at(0).receivedMs + 300);
    for (const RecordedRequest &request : requests)
        QVERIFY(request.header("Authorization") == "Bearer " + TestToken.toUtf8());
}

void TestDialogs::periodChangedWhileLabelsLoad()
{
    MetricServer http;
    http.serve(delayed(ScriptedReply::json(200, labelsDocument({"in", "out"})), 400),
               {{"in", ScriptedReply::json(200, seriesOfValues({1}, "bps"))}});
    // The long label delay leaves time to change the period before any label exists.
    Chart chart(http.server.baseUrl(), portTarget());
    chart.periodBox()->setCurrentIndex(3);
    // The change of period starts nothing by itself, as there is no label to ask for yet. The one
    // active call is still the label call.
    QCOMPARE(ApiWorker::active().size(), 1);

    QTRY_VERIFY(chart.series() != nullptr);
    const QList<RecordedRequest> series = http.seriesRequests();
    // A single series call with the 168 hours of index 3: the period is read when the call is
    // made, so no call for the original 24 hours goes out first.
    QCOMPARE(series.size(), 1);
    const QList<QPair<QString, QString>> query{{"label", "in"}, {"hours", "168"}};
    QCOMPARE(series.first().query, query);
}

// Each of these is answered with status 200. An answer without a usable list, even one with no
// content at all, counts as having no labels and not as a failure.
void TestDialogs::noLabels_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty list") << QByteArray(R"({"labels":[]})");
    QTest::newRow("member missing") << QByteArray(R"({"other":["rtt"]})");
    QTest::newRow("not a list") << QByteArray(R"({"labels":"rtt"})");
    QTest::newRow("empty answer") << QByteArray();
}

void TestDialogs::noLabels()
{
    QFETCH(QByteArray, document);
    MetricServer http;
    // A series answer is offered all the same, so a call that should not be made would succeed and
    // show up in the request count.
    http.serve(ScriptedReply::json(200, document),
               {{"rtt", ScriptedReply::json(200, seriesOfValues({1}, ""))}});
    Chart chart(http.server.baseUrl());
    QTRY_COMPARE(chart.status(), NoLabelsText);
    // Unlike after a failed label call, the selector is enabled here; it is merely empty.
    QVERIFY(chart.metricBox()->isEnabled());
    QCOMPARE(chart.metricBox()->count(), 0);
    // No series call was started, and a period change starts none either.
    chart.periodBox()->setCurrentIndex(0);
    // Waiting for the registry to empty gives a call started by mistake the time to reach the
    // server before the requests are counted.
    QTRY_VERIFY(callsDone());
    QCOMPARE(http.server.requestCount(), 1);
    QCOMPARE(chart.status(), NoLabelsText);
}

void TestDialogs::failuresShownAsTheyCome()
{
    // A failed label call leaves the selector disabled and shows the text unchanged.
    {
        MetricServer http;
        http.serve(ScriptedReply::json(500, QByteArray(R"({"error":"Databasen svarar inte"})")), {});
        Chart chart(http.server.baseUrl());
        QTRY_COMPARE(chart.status(), QStringLiteral("Databasen svarar inte"));
        // Without labels there is nothing to choose, and the selector has been disabled since the
        // loading began.
        QVERIFY(!chart.metricBox()->isEnabled());
        QTRY_VERIFY(callsDone());
        QCOMPARE(http.server.requestCount(), 1);
    }
    // A failed series call keeps the chart drawn before it.
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt", "loss"})),
               {{"rtt", ScriptedReply::json(200, seriesOfValues({3}, "ms"))},
                {"loss", ScriptedReply::json(403, QByteArray(R"({"error":"Behörighet saknas"})"))}});
    Chart chart(http.server.baseUrl());
    QTRY_VERIFY(chart.series() != nullptr);
    // The pointer is kept to tell a chart left in place from a new one with the same contents.
    QChart *drawn = chart.view()->chart();
    chart.metricBox()->setCurrentIndex(1);
    // Compared without waiting: the loading text has to be set during the change of index itself.
    QCOMPARE(chart.status(), LoadingSeriesText);
    QTRY_COMPARE(chart.status(), QStringLiteral("Behörighet saknas"));
    // The error goes to the status line only. The view still holds the same chart object, and its
    // series still bears the name of the earlier metric.
    QCOMPARE(chart.view()->chart(), drawn);
    QCOMPARE(chart.series()->name(), QStringLiteral("rtt (ms)"));
}

void TestDialogs::staleAnswersDropped_data()
{
    QTest::addColumn<bool>("firstFails");
    QTest::newRow("first answer arrives last") << false;
    QTest::newRow("first fails last: its error is not shown") << true;
}

// Two series calls overlap, and the older one reports last. What it brings, a chart or an error,
// has to be ignored, because the user has since chosen another metric.
void TestDialogs::staleAnswersDropped()
{
    QFETCH(bool, firstFails);
    MetricServer http;
    const ScriptedReply first = firstFails ? ScriptedReply::json(500, QByteArray(R"({"error":"för sent"})"))
                                           : ScriptedReply::json(200, seriesOfValues({1, 2, 3}, "ms"));
    // The 900 ms on rtt against none on loss makes the answers arrive in the opposite order of the
    // requests.
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt", "loss"})),
               {{"rtt", delayed(first, 900)}, {"loss", ScriptedReply::json(200, seriesOfValues({4}, "%"))}});
    Chart chart(http.server.baseUrl());
    // The switch must wait until the first series call has reached the server. Done earlier, the
    // selector might still be empty and there would be no older call to overtake.
    QTRY_COMPARE(http.seriesRequests().size(), 1);
    chart.metricBox()->setCurrentIndex(1);

    QTRY_VERIFY(chart.series() != nullptr);
    QChart *second = chart.view()->chart();
    QCOMPARE(chart.series()->name(), QStringLiteral("loss (%)"));
    // Once the first call has reported too, the second's chart is still the one shown.
    QTRY_VERIFY_WITH_TIMEOUT(callsDone(), 10000);
    // Events still queued are delivered before the comparison, so that a late redraw or error
    // would show in it.
    QCoreApplication::processEvents();
    QCOMPARE(chart.view()->chart(), second);
    QCOMPARE(chart.series()->name(), QStringLiteral("loss (%)"));
    QCOMPARE(chart.status(), QString());
    // Both calls were really made, so the older answer was dropped on arrival and its call was not
    // merely left out.
    QCOMPARE(http.seriesRequests().size(), 2);
}

// Each probe is one entry of the points list, with whether it is to be drawn and at what height.
// The height is looked at only for probes that are kept.
void TestDialogs::pointRules_data()
{
    QTest::addColumn<QJsonObject>("probe");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<double>("y");

    QTest::newRow("plain point") << point("2026-03-01 12:34:56", 4.5) << true << 4.5;
    QTest::newRow("null value drawn at 0") << point("2026-03-01 12:34:56", QJsonValue::Null) << true << 0.0;
    // A text is not converted: "7" is drawn at 0 and not at 7.
    QTest::newRow("text value drawn at 0") << point("2026-03-01 12:34:56", "7") << true << 0.0;
    QTest::newRow("zero value") << point("2026-03-01 12:34:56", 0) << true << 0.0;
    // A missing value differs from a null one: null is drawn at 0, while without the member the
    // whole point is left out.
    QTest::newRow("no value: skipped") << QJsonObject{{"t", "2026-03-01 12:34:56"}} << false << 0.0;
    QTest::newRow("no such day: skipped") << point("2026-02-30 10:00:00", 1) << false << 0.0;
    QTest::newRow("no such hour: skipped") << point("2026-03-01 24:00:00", 1) << false << 0.0;
    QTest::newRow("T between date and time: skipped") << point("2026-03-01T12:34:56", 1) << false << 0.0;
    QTest::newRow("zone suffix: skipped") << point("2026-03-01 12:34:56Z", 1) << false << 0.0;
    QTest::newRow("date only: skipped") << point("2026-03-01", 1) << false << 0.0;
    // This text is as long as a proper time, 19 characters, so a check of the length alone would
    // let it through.
    QTest::newRow("sign in a field: skipped") << point("2026-03-01 12:-4:56", 1) << false << 0.0;
    QTest::newRow("time as number: skipped") << QJsonObject{{"t", 1767225600}, {"v", 1}} << false << 0.0;
    QTest::newRow("no time: skipped") << QJsonObject{{"v", 1}} << false << 0.0;
}

void TestDialogs::pointRules()
{
    QFETCH(QJsonObject, probe);
    QFETCH(bool, kept);
    QFETCH(double, y);

    // The probe sits between two plain points, which keep their order around it.
    const QJsonArray points{point("2026-03-01 12:00:00", 1), probe, QJsonValue("not a point"),
                            point("2026-03-01 13:00:00", 2)};
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt"})),
               {{"rtt", ScriptedReply::json(200, seriesDocument(points, ""))}});
    Chart chart(http.server.baseUrl());
    QTRY_VERIFY(chart.series() != nullptr);

    // Computes the x value of a point: the text read as local time, in milliseconds since the
    // epoch.
    const auto msecs = [](const char *text) {
        return double(QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          .toMSecsSinceEpoch());
    };
    QList<QPointF> expected{{msecs("2026-03-01 12:00:00"), 1}};
    if (kept)
        expected.append({msecs("2026-03-01 12:34:56"), y});
    expected.append({msecs("2026-03-01 13:00:00"), 2});
    // Compares the whole list, so a dropped neighbour, a wrong order or a doubled point fails as
    // well as a wrong probe.
    QCOMPARE(chart.series()->points(), expected);
}

void TestDialogs::seriesNameAndPen_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("name");
    QTest::newRow("unit in parentheses") << "ms"
                                         << "rtt (ms)";
    QTest::newRow("no unit: the label alone") << ""
                                              << "rtt";
}

void TestDialogs::seriesNameAndPen()
{
    QFETCH(QString, unit);
    QFETCH(QString, name);
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt"})),
               {{"rtt", ScriptedReply::json(200, seriesOfValues({1.5, 3}, unit))}});
    Chart chart(http.server.baseUrl());
    QTRY_VERIFY(chart.series() != nullptr);
    QLineSeries *series = chart.series();
    QCOMPARE(series->name(), name);
    // The expected colour comes from the same lookup that gives the ok status its colour, so a new
    // palette needs no change here.
    QCOMPARE(series->pen().color(), icons::statusColor(QStringLiteral("ok")));
    QCOMPARE(series->pen().widthF(), 1.6);
    QVERIFY(chart.view()->chart()->legend()->isVisible());
    QCOMPARE(chart.valueAxis()->titleText(), unit);
    QCOMPARE(chart.view()->chart()->axes(Qt::Horizontal).size(), 1);
    QCOMPARE(chart.timeAxis()->alignment(), Qt::AlignBottom);
    QCOMPARE(chart.valueAxis()->alignment(), Qt::AlignLeft);
    // The series has to be attached to both axes; an axis merely added to the chart would not
    // govern how the series is placed.
    QCOMPARE(series->attachedAxes().size(), 2);
}

// The rows lie on both sides of the change of format: up to 24 hours the clock is enough, while
// over several days a bare clock time would be ambiguous.
void TestDialogs::timeAxisFormat_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("hours");
    QTest::addColumn<QString>("format");
    QTest::newRow("1 hour: clock only") << 0 << 1 << "HH:mm";
    QTest::newRow("24 hours: clock only") << 2 << 24 << "HH:mm";
    QTest::newRow("7 days: month and day too") << 3 << 168 << "MM-dd HH:mm";
    QTest::newRow("30 days: month and day too") << 4 << 720 << "MM-dd HH:mm";
}

void TestDialogs::timeAxisFormat()
{
    QFETCH(int, period);
    QFETCH(int, hours);
    QFETCH(QString, format);
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt"})),
               {{"rtt", ScriptedReply::json(200, seriesOfValues({1, 2}, "ms"))}});
    Chart chart(http.server.baseUrl());
    QTRY_VERIFY(chart.series() != nullptr);
    QChart *first = chart.view()->chart();
    // Setting the index a combo box already has emits no change signal. For the row with the
    // preselected 24 hours no second chart would come, and the wait below would time out.
    if (period != chart.periodBox()->currentIndex()) {
        chart.periodBox()->setCurrentIndex(period);
        QTRY_VERIFY(chart.view()->chart() != first);
    }
    // The hours are the last query item, so this confirms that the chart being examined was asked
    // for with the period of the row.
    QCOMPARE(http.seriesRequests().last().query.last(),
             (QPair<QString, QString>("hours", QString::number(hours))));
    QCOMPARE(chart.timeAxis()->format(), format);
    // The range is left to the points.
    QCOMPARE(chart.timeAxis()->min(), QDateTime(QDate(2026, 1, 5), QTime(10, 0)));
    // The two points are a minute apart, and the axis ends exactly on them however long the chosen
    // period is.
    QCOMPARE(chart.timeAxis()->max(), QDateTime(QDate(2026, 1, 5), QTime(10, 1)));
}

// The axis runs from 0 to 1.1 times the largest value after scaling. The format, the title and the
// first point are also expected in scaled terms.
void TestDialogs::valueAxis_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("firstY");

    // With no value above 0 the rule would give an axis without height or one upside down, so the
    // top is 1 instead.
    QTest::newRow("all zero: 0 to 1") << QList<double>{0, 0} << "ms" << 1.0 << "%.1f"
                                      << "ms" << 0.0;
    // The point keeps its value of -5 even though the axis starts at 0; values are not clamped.
    QTest::newRow("all negative: 0 to 1") << QList<double>{-5, -1} << "ms" << 1.0 << "%.1f"
                                          << "ms" << -5.0;
    // The largest value decides on the decimals, not the top of the axis: 99.9 * 1.1 is 109.89,
    // yet one decimal is still used.
    QTest::newRow("just below 100: one decimal") << QList<double>{10, 99.9} << "%" << 99.9 * 1.1 << "%.1f"
                                                 << "%" << 10.0;
    QTest::newRow("100: no decimals") << QList<double>{100, 3} << "%" << 110.0 << "%.0f"
                                      << "%" << 100.0;
    // Divided by 1e6, the largest value is 2.5 and the axis ends at 2.75. The first point, 12,
    // becomes 0.000012.
    QTest::newRow("bit rate drawn in Mbit/s") << QList<double>{12, 2500000, 7} << "bps" << 2.5 * 1.1 << "%.1f"
                                              << "Mbit/s" << 12e-6;
    // 1500 becomes 1.5 k, and 1.5 * 1.1 gives 1.65.
    QTest::newRow("no unit, large values: the bare prefix is the title")
        << QList<double>{1500, 200} << "" << 1.65 << "%.1f"
        << "k" << 1.5;
    QTest::newRow("small and unitless") << QList<double>{5} << "" << 5.5 << "%.1f"
                                        << "" << 5.0;
}

void TestDialogs::valueAxis()
{
    QFETCH(QList<double>, values);
    QFETCH(QString, unit);
    QFETCH(double, max);
    QFETCH(QString, format);
    QFETCH(QString, title);
    QFETCH(double, firstY);
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"in"})),
               {{"in", ScriptedReply::json(200, seriesOfValues(values, unit))}});
    Chart chart(http.server.baseUrl(), portTarget());
    QTRY_VERIFY(chart.series() != nullptr);
    QValueAxis *axis = chart.valueAxis();
    QCOMPARE(axis->min(), 0.0);
    // QCOMPARE allows for rounding when it compares doubles, so the products need not match to the
    // last bit.
    QCOMPARE(axis->max(), max);
    QCOMPARE(axis->labelFormat(), format);
    QCOMPARE(axis->titleText(), title);
    QCOMPARE(chart.series()->count(), values.size());
    QCOMPARE(chart.series()->at(0).y(), firstY);
    // The name carries the scaled unit, the same text as the axis title, and has no parentheses
    // when that text is empty.
    QCOMPARE(chart.series()->name(),
             title.isEmpty() ? QStringLiteral("in") : QStringLiteral("in (%1)").arg(title));
}

// A metric without points still gets a chart with a series, axes and legend. That sets it apart
// from a host without labels, where a text is shown and no series call is made.
void TestDialogs::emptySeries()
{
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt"})),
               {{"rtt", ScriptedReply::json(200, seriesDocument({}, "ms"))}});
    Chart chart(http.server.baseUrl());
    QTRY_VERIFY(chart.series() != nullptr);
    QCOMPARE(chart.series()->count(), 0);
    QCOMPARE(chart.status(), QString());
    QVERIFY(chart.view()->chart()->legend()->isVisible());
    // Neither range nor format set: the axis keeps what an untouched one has
    // in a chart of an empty series.
    QChart reference;
    // The reference shows what Qt itself does with an axis nobody configured, so the test holds no
    // default values of its own. The chart takes over the series and the axis and deletes them.
    auto *series = new QLineSeries;
    auto *untouched = new QValueAxis;
    reference.addSeries(series);
    reference.addAxis(untouched, Qt::AlignLeft);
    // A series can be attached only to an axis of the chart it belongs to, so both are added
    // before this.
    series->attachAxis(untouched);
    QCOMPARE(chart.valueAxis()->min(), untouched->min());
    QCOMPARE(chart.valueAxis()->max(), untouched->max());
    QCOMPARE(chart.valueAxis()->labelFormat(), untouched->labelFormat());
    // Guards the comparison above: were Qt's own default the same format, that comparison could
    // not tell a set format from an untouched one.
    QVERIFY(chart.valueAxis()->labelFormat() != QLatin1String("%.1f"));
    QCOMPARE(chart.valueAxis()->titleText(), QStringLiteral("ms"));
}

// Labels and units come from the server, while the texts of a chart are drawn through
// QTextDocument, which can read markup. The expected legend is the sent text, character for
// character.
void TestDialogs::serverTextsInTheChartArePlain_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("legend");
    // A picture the chart could load, were the texts read as markup.
    // A short path, so that the value axis has room for its whole title.
    static QTemporaryDir pictures(QDir::tempPath() + QStringLiteral("/p"));
    const QString png = pictures.filePath(QStringLiteral("b.png"));
    // The picture has to exist and be readable, or a text wrongly read as markup would load
    // nothing. The directory is static because the rows run after this function has returned.
    QImage(8, 8, QImage::Format_RGB32).save(png);
    const QString image = QStringLiteral("<img src=%1>").arg(png);
    QTest::newRow("image as label") << image << "ms" << image + " (ms)";
    QTest::newRow("image as unit") << "rtt" << image << "rtt (" + image + ")";
    // Read as markup, this would lose its tags and show a bare ampersand; the expected text keeps
    // both as they were sent.
    QTest::newRow("markup and entities") << "<b>in</b> &amp;"
                                         << "<i>x</i>"
                                         << "<b>in</b> &amp; (<i>x</i>)";
    QTest::newRow("plain text stays") << "rtt"
                                      << "ms"
                                      << "rtt (ms)";
}

void TestDialogs::serverTextsInTheChartArePlain()
{
    QFETCH(QString, label);
    QFETCH(QString, unit);
    QFETCH(QString, legend);
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({label})),
               {{label, ScriptedReply::json(200, seriesOfValues({1, 2}, unit))}});
    Chart chart(http.server.baseUrl());
    chart.dialog->show();
    QTRY_VERIFY(chart.series() != nullptr);
    // What the user sees: the chart's drawn texts, each as plain text.
    QStringList drawn;
    QList<QTextDocument *> documents;
    // Goes through the items of the scene, which is where the chart's texts end up. QGraphicsItem
    // is not a QObject, so the type is found with dynamic_cast instead of qobject_cast.
    for (QGraphicsItem *item : chart.view()->scene()->items()) {
        if (auto *text = dynamic_cast<QGraphicsTextItem *>(item)) {
            drawn.append(text->toPlainText());
            documents.append(text->document());
        }
    }
    // On failure the message lists the drawn texts, separated by bars.
    QVERIFY2(drawn.contains(legend), qPrintable(drawn.join(QLatin1Char('|'))));
    QVERIFY2(drawn.contains(unit), qPrintable(drawn.join(QLatin1Char('|'))));
    // No picture was asked for: a loaded one would sit in a document's resources.
    for (const QString &text : drawn)
        QVERIFY2(!text.contains(QChar::ObjectReplacementCharacter), qPrintable(text));
    // toHtml() writes an image in the document as an img tag but escapes a literal < as &lt;. The
    // sent text itself therefore does not count here, although it contains those letters.
    for (QTextDocument *document : documents)
        QVERIFY(document->toHtml().count(QLatin1String("<img")) == 0);
}

// At most 100000 points of a series are drawn. A month at one-minute steps is 30 * 24 * 60 = 43200
// points and stays well below that.
void TestDialogs::seriesPointsBounded_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("drawn");
    QTest::newRow("a month at one-minute steps") << 43200 << 43200;
    QTest::newRow("at the bound") << 100000 << 100000;
    QTest::newRow("past the bound") << 100001 << 100000;
    QTest::newRow("far past the bound") << 150000 << 100000;
}

void TestDialogs::seriesPointsBounded()
{
    QFETCH(int, sent);
    QFETCH(int, drawn);
    QList<double> values;
    // Values run from 0 to 99 over and over, so a value tells where a point came from. Of 100001
    // sent, the last one kept is number 99999 with the value 99; had the first been dropped
    // instead, the series would end with 0.
    for (int i = 0; i < sent; ++i)
        values.append(i % 100);
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt"})),
               {{"rtt", ScriptedReply::json(200, seriesOfValues(values, "ms"))}});
    Chart chart(http.server.baseUrl());
    // Building, sending and reading an answer this large takes longer than the usual wait allows
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(chart.series() != nullptr, 20000);
    QCOMPARE(chart.series()->count(), drawn);
    // The first points are the ones kept.
    QCOMPARE(chart.series()->at(drawn - 1).y(), double((drawn - 1) % 100));
}

// Each row covers five days from the date given. The Stockholm rows take in 29 March and 25
// October 2026, and the Lord Howe row 5 April, when the clocks there change by half an hour and
// not a whole one.
void TestDialogs::timesReadInTheLocalZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("from");

    QTest::newRow("UTC") << QByteArray("UTC") << QDate(2026, 3, 27);
    QTest::newRow("Stockholm, clocks forward") << QByteArray("Europe/Stockholm") << QDate(2026, 3, 27);
    QTest::newRow("Stockholm, clocks back") << QByteArray("Europe/Stockholm") << QDate(2026, 10, 23);
    QTest::newRow("Lord Howe, half an hour back") << QByteArray("Australia/Lord_Howe") << QDate(2026, 4, 3);
}

// Every time is read in the zone of the client as the toolkit reads it, on the days the clocks change
// and around them.
void TestDialogs::timesReadInTheLocalZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, from);
    const QByteArray previous = qgetenv("TZ");
    // The zone belongs to the whole process. The guard puts it back on every way out, including
    // the early return of a failed QCOMPARE, and as it is declared before the server and the chart
    // it runs after both are gone.
    const auto restore = qScopeGuard([&] {
        qputenv("TZ", previous);
        tzset();
    });
    qputenv("TZ", zone);
    // Makes the C library read TZ again; changing the variable alone need not affect a zone it has
    // already loaded.
    tzset();

    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QJsonArray points;
    QList<double> expected;
    // The walk is done in UTC, where no time is skipped or repeated, so it yields every 17th
    // minute of the wall clock regardless of the zone. As 17 does not divide 60, the minutes
    // differ from hour to hour.
    for (QDateTime at(from, QTime(0, 0), Qt::UTC); at.date() < from.addDays(5); at = at.addSecs(17 * 60)) {
        const QString text = at.toString(format);
        // The same date and clock time read in the local zone. For a time that falls in a gap,
        // such as 02:30 in Stockholm on 29 March, Qt reports it as invalid or moves it, which is
        // what the test below looks for.
        const QDateTime local(at.date(), at.time());
        // Times the clocks skip are not asked about.
        if (!local.isValid() || local.time() != at.time())
            continue;
        points.append(point(text, 1));
        // Local and dialog must agree on repeated times as well: when the clocks go back, a time
        // that occurs twice has to be taken as the same one of the two.
        expected.append(double(local.toMSecsSinceEpoch()));
    }
    MetricServer http;
    http.serve(ScriptedReply::json(200, labelsDocument({"rtt"})),
               {{"rtt", ScriptedReply::json(200, seriesDocument(points, ""))}});
    Chart chart(http.server.baseUrl());
    QTRY_VERIFY(chart.series() != nullptr);
    QList<double> drawn;
    for (const QPointF &at : chart.series()->points())
        drawn.append(at.x());
    // Comparing the full lists also shows that no time was thrown out as unreadable.
    QCOMPARE(drawn, expected);
}

void TestDialogs::closingWhileRequestRuns_data()
{
    QTest::addColumn<bool>("duringLabels");
    QTest::newRow("while the labels load") << true;
    QTest::newRow("while a series loads") << false;
}

// Closes the dialog while a call is under way. The call has nobody left to report to, must not
// touch the deleted dialog, and must not lead to another call.
void TestDialogs::closingWhileRequestRuns()
{
    QFETCH(bool, duringLabels);
    MetricServer http;
    // The 500 ms go to whichever call the row wants to interrupt; in the second row the labels are
    // answered at once.
    http.serve(delayed(ScriptedReply::json(200, labelsDocument({"rtt"})), duringLabels ? 500 : 0),
               {{"rtt", delayed(ScriptedReply::json(200, seriesOfValues({1}, "ms")), 500)}});
    auto chart = std::make_unique<Chart>(http.server.baseUrl());
    // Makes close() delete the dialog, and not merely hide it. The destructor of Chart then finds
    // its QPointer null.
    chart->dialog->setAttribute(Qt::WA_DeleteOnClose);
    chart->dialog->show();
    if (duringLabels)
        QTRY_COMPARE(http.server.requestCount(), 1);
    else
        QTRY_COMPARE(http.seriesRequests().size(), 1);
    // The label call may still be on its way out of the registry.
    QTRY_COMPARE(ApiWorker::active().size(), 1);

    QPointer<ChartDialog> dialog = chart->dialog;
    dialog->close();
    // The deletion is carried out by the event loop after close() has returned, so it has to be
    // waited for.
    QTRY_VERIFY(dialog.isNull());
    // The call still runs to its end and disposes of itself; no further request follows.
    QTRY_VERIFY_WITH_TIMEOUT(callsDone(), 10000);
    // In the first row the labels do arrive after the closing, but no series call follows them. In
    // the second the two requests are the labels and the interrupted series.
    QCOMPARE(http.server.requestCount(), duringLabels ? 1 : 2);
}

// The number beside each text is a length in minutes, with 0 for the entry that has no end.
void TestDialogs::dndPresets()
{
    const QList<QPair<QString, int>> expected{{QStringLiteral("1 timme"), 60},
                                              {QStringLiteral("4 timmar"), 240},
                                              {QStringLiteral("8 timmar"), 480},
                                              {QStringLiteral("24 timmar"), 1440},
                                              {QStringLiteral("Tills vidare"), 0}};
    QCOMPARE(DndDialog::Presets, expected);
}

void TestDialogs::dndDialogLayout()
{
    // Declared before the dialogs so that it is destroyed after them. In the other order the
    // parent would delete a child that lives on the stack.
    QWidget parent;
    DndDialog dialog(QStringLiteral("web1"), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Stör ej – web1"));
    QCOMPARE(dialog.parentWidget(), &parent);

    auto *form = qobject_cast<QFormLayout *>(dialog.layout());
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 3);
    QCOMPARE(formLabel(form, 0), QStringLiteral("Längd"));
    QCOMPARE(formLabel(form, 1), QStringLiteral("Anledning (valfri)"));
    auto *lengths = qobject_cast<QComboBox *>(form->itemAt(0, QFormLayout::FieldRole)->widget());
    auto *reason = qobject_cast<QLineEdit *>(form->itemAt(1, QFormLayout::FieldRole)->widget());
    // The casts give null for a widget of another type, so this stops the test before either
    // pointer is used.
    QVERIFY(lengths && reason);
    QStringList shown;
    for (int i = 0; i < lengths->count(); ++i) {
        shown << lengths->itemText(i);
        // The entries carry no data of their own, so the minutes cannot be read from the combo box
        // items.
        QVERIFY(!lengths->itemData(i).isValid());
    }
    QCOMPARE(shown, QStringList({"1 timme", "4 timmar", "8 timmar", "24 timmar", "Tills vidare"}));
    QCOMPARE(lengths->currentIndex(), 0);
    QVERIFY(reason->text().isEmpty());
    // The buttons take the whole width of the last row.
    auto *buttons = qobject_cast<QDialogButtonBox *>(form->itemAt(2, QFormLayout::SpanningRole)->widget());
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // A question mark is treated like any other name and goes into the title as it is; a dialog
    // without a parent works too.
    DndDialog unnamed(QStringLiteral("?"), nullptr);
    QCOMPARE(unnamed.windowTitle(), QStringLiteral("Stör ej – ?"));
}

// Two special choices are used: -2 leaves the combo box alone, while -1 is a real index that
// clears its selection.
void TestDialogs::dndDialogAnswers_data()
{
    QTest::addColumn<int>("choice"); // -2: untouched
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("untouched: an hour, no reason") << -2 << QString() << 60 << QString();
    QTest::newRow("8 timmar") << 2 << QString() << 480 << QString();
    QTest::newRow("24 timmar") << 3 << QString() << 1440 << QString();
    QTest::newRow("until further notice") << 4 << QString() << 0 << QString();
    // With nothing selected the result is 0 minutes, the same as for Tills vidare.
    QTest::newRow("no choice at all") << -1 << QString() << 0 << QString();
    QTest::newRow("only spaces is no reason") << 1 << QStringLiteral("   ") << 240 << QString();
    QTest::newRow("reason without its spaces")
        << 1 << QStringLiteral("  byte av fläkt ") << 240 << QStringLiteral("byte av fläkt");
}

void TestDialogs::dndDialogAnswers()
{
    QFETCH(int, choice);
    QFETCH(QString, typed);
    QFETCH(int, minutes);
    QFETCH(QString, reason);
    DndDialog dialog(QStringLiteral("web1"), nullptr);
    auto *lengths = dialog.findChild<QComboBox *>();
    // Both fields are left untouched unless the row asks for something, so the first row sees the
    // dialog's own starting values.
    if (choice != -2)
        lengths->setCurrentIndex(choice);
    if (!typed.isEmpty())
        dialog.findChild<QLineEdit *>()->setText(typed);
    // The dialog is never shown: both results are read straight from the fields, and neither
    // depends on OK having been pressed.
    QCOMPARE(dialog.minutes(), minutes);
    QCOMPARE(dialog.reason(), reason);
}

void TestDialogs::dndDialogButtons_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << QStringLiteral("ok") << int(QDialog::Accepted);
    QTest::newRow("Cancel") << QStringLiteral("cancel") << int(QDialog::Rejected);
    QTest::newRow("window closed") << QStringLiteral("close") << int(QDialog::Rejected);
    QTest::newRow("Escape") << QStringLiteral("escape") << int(QDialog::Rejected);
}

void TestDialogs::dndDialogButtons()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    QWidget parent;
    parent.show();
    DndDialog dialog(QStringLiteral("web1"), &parent);
    // A value that neither Accepted nor Rejected has, so it cannot pass for a result if exec() did
    // not return one.
    int exitCode = -1;
    // The first function acts on the dialog as a user would, and the second blocks in exec() until
    // that has closed it. Each of the four ways goes through the dialog's own buttons or events
    // instead of calling accept() or reject().
    const bool answered = answerDialog<DndDialog>(
        [how](DndDialog *shown) {
            auto *buttons = shown->findChild<QDialogButtonBox *>();
            if (how == QLatin1String("ok"))
                buttons->button(QDialogButtonBox::Ok)->click();
            else if (how == QLatin1String("cancel"))
                buttons->button(QDialogButtonBox::Cancel)->click();
            else if (how == QLatin1String("close"))
                shown->close();
            else
                QTest::keyClick(shown, Qt::Key_Escape);
        },
        [&] { exitCode = dialog.exec(); });
    QVERIFY(answered);
    QCOMPARE(exitCode, result);
}

void TestDialogs::ackComment_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("comment");
    QTest::newRow("comment without its spaces")
        << QStringLiteral("web1") << QStringLiteral("  tittar på det ") << true
        << QStringLiteral("tittar på det");
    QTest::newRow("empty comment confirmed") << QStringLiteral("web1") << QString() << true << QString();
    // Text is typed before the dialog is cancelled, which shows that it is discarded and not
    // returned along with a false flag.
    QTest::newRow("cancelled: nothing comes back")
        << QStringLiteral("web1") << QStringLiteral("inte detta") << false << QString();
    QTest::newRow("item without a name")
        << QStringLiteral("?") << QStringLiteral("ok") << true << QStringLiteral("ok");
}

void TestDialogs::ackComment()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(bool, confirm);
    QFETCH(QString, comment);
    QWidget parent;
    parent.show();
    QString title;
    QString label;
    QString initial;
    // Starts as something other than the expected Normal, so the comparison holds only if the mode
    // was read from the dialog.
    QLineEdit::EchoMode echo = QLineEdit::Password;
    QWidget *shownParent = nullptr;
    // Starts as the opposite of what is expected, so askAckComment() has to write the flag in both
    // cases for the test to pass.
    bool ok = !confirm;
    QString answer;
    const bool answered = answerDialog<QInputDialog>(
        [&](QInputDialog *dialog) {
            // The properties are copied while the dialog is open and compared afterwards, since it
            // belongs to the call and cannot be relied on once that has returned.
            title = dialog->windowTitle();
            label = dialog->labelText();
            initial = dialog->textValue();
            echo = dialog->textEchoMode();
            shownParent = dialog->parentWidget();
            // Goes through the line edit, as typing does, with the spaces still in place; trimming
            // them is left to askAckComment().
            dialog->findChild<QLineEdit *>()->setText(typed);
            if (confirm)
                dialog->accept();
            else
                dialog->reject();
        },
        [&] { answer = askAckComment(&parent, name, &ok); });
    // Checked first, because the copies below mean nothing if no dialog was ever found.
    QVERIFY(answered);
    QCOMPARE(title, QStringLiteral("Kvittera larm"));
    QCOMPARE(label, QStringLiteral("Kvittera %1.\nKommentar (valfri):").arg(name));
    QVERIFY(initial.isEmpty());
    QCOMPARE(echo, QLineEdit::Normal);
    QCOMPARE(shownParent, &parent);
    QCOMPARE(ok, confirm);
    QCOMPARE(answer, comment);
}

TEVRA_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
