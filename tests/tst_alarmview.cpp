/*
 * Drives the alarm log tab against scripted answers and checks what it requests, what its page
 * label says and which rows its table holds. Most tests build a Log, which ties server, client and
 * view together, give it an answer, show or click the view and read the result at once. Nothing
 * waits in between, so the view has to finish its request before show() or click() returns. An
 * answer is a function from recorded request to reply and can be swapped between two requests. One
 * test runs the StandIn process instead and follows a single alarm from raised through
 * acknowledged to cleared.
 */
#include "alarmview.h"
#include "apiclient.h"
#include "busywatch.h"
#include "icons.h"
#include "mainwindow.h"
#include "scriptedserver.h"
#include "testmain.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

using Items = QList<QPair<QString, QString>>;
using Answer = std::function<ScriptedReply(const RecordedRequest &)>;

// The text the "Avslutad" cell shows for an alarm whose cleared_at is null or absent.
const QString Open = QStringLiteral("pågår");

// Malformed JSON gives an empty object and no error, so a typo in a literal shows up as wrong
// cells or labels rather than as a parse failure.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Gives the first value under the key, or a null string when the key is missing. Callers that turn
// the result into a number then get 0, which no expected page list contains.
QString queryValue(const RecordedRequest &request, const char *key)
{
    for (const auto &[name, value] : request.query) {
        if (name == QLatin1String(key))
            return value;
    }
    return QString();
}

// Answers every page with `total` alarms and no rows. A clamping server names
// its last page when asked for one past the end; another names the page asked for.
Answer pagesOf(int total, bool clamps = true)
{
    return [total, clamps](const RecordedRequest &request) {
        int page = queryValue(request, "page").toInt();
        // Rounds up to whole pages of 100 and never below one: 250 gives 349 / 100 = 3, 100 gives
        // 199 / 100 = 1, and 0 gives 99 / 100 = 0, raised to 1. Asked for page 4 of 250 alarms, a
        // clamping server therefore names page 3.
        const int pages = qMax(1, (total + 99) / 100);
        if (clamps)
            page = qMin(page, pages);
        return ScriptedReply::json(200,
                                   QJsonObject{{"total", total}, {"page", page}, {"items", QJsonArray()}});
    };
}

// The object is captured by value, so the answer outlives the caller's copy. The same body goes
// out whatever page or search is asked for.
Answer document(const QJsonObject &object)
{
    return [object](const RecordedRequest &) { return ScriptedReply::json(200, object); };
}

// The total is the number of items handed in, so a list longer than a page also claims more than
// one page.
Answer alarms(const QJsonArray &items)
{
    return document(QJsonObject{{"total", items.size()}, {"page", 1}, {"items", items}});
}

// One alarm log on the scripted server; the answer can be changed between requests.
struct Log
{
    Log()
    {
        // The lock is held while the answer runs, so a swap cannot pull the function away in the
        // middle of a call. An answer must therefore not call answerWith() itself: QMutex is not
        // recursive and would deadlock.
        http.setHandler([this](const RecordedRequest &request) {
            QMutexLocker lock(&mutex);
            return answer(request);
        });
        api = std::make_unique<ApiClient>(http.baseUrl(), QStringLiteral("test-token"));
        // The view gets a raw pointer to the client and no parent widget, which leaves the
        // unique_ptr as its sole owner.
        view = std::make_unique<AlarmLogView>(api.get(), nullptr);
    }

    // Takes effect from the next request the server handles; what the view already shows stays
    // until something makes it load again.
    void answerWith(Answer next)
    {
        QMutexLocker lock(&mutex);
        answer = std::move(next);
    }

    // Finds a child widget by type and object name and aborts the whole run when there is none, so
    // callers use the result without a null check. Renaming an object in the view breaks the tests
    // here.
    template <typename T> T *child(const char *name) const
    {
        T *found = view->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    QLineEdit *search() const { return child<QLineEdit>("searchEdit"); }
    QCheckBox *openOnly() const { return child<QCheckBox>("openOnlyBox"); }
    QString label() const { return child<QLabel>("pageLabel")->text(); }
    void click(const char *button) const { child<QPushButton>(button)->click(); }
    void pressReturn() const { QTest::keyClick(search(), Qt::Key_Return); }
    QAbstractItemModel *model() const { return child<QTreeView>("alarmTable")->model(); }

    // Reads the display text of every column. A row that does not exist gives a list of empty
    // texts rather than an error, so check rowCount() first.
    QStringList row(int row) const
    {
        QStringList texts;
        for (int column = 0; column < model()->columnCount(); ++column)
            texts.append(model()->index(row, column).data().toString());
        return texts;
    }
    QStringList column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < model()->rowCount(); ++row)
            texts.append(model()->index(row, column).data().toString());
        return texts;
    }
    // The page numbers in the order the server recorded the requests, repeats included, which
    // shows what the view asked for and not what the answers named.
    QList<int> requestedPages() const
    {
        QList<int> pages;
        for (const RecordedRequest &request : http.requests())
            pages.append(queryValue(request, "page").toInt());
        return pages;
    }

    // The order matters at destruction, which runs from the bottom up: the view goes before the
    // client it borrows, and the server goes before the answer and the mutex its handler uses.
    QMutex mutex;
    Answer answer = pagesOf(0);
    ScriptedServer http;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<AlarmLogView> view;
};

// Each field has a value that differs from what a missing one would show, so a cell that ignores
// its field stands out. The table tests vary one or two fields of it at a time through with().
const QJsonObject Closed =
    parse(R"({"id": 7, "status": "critical", "host_name": "web01", "target_name": "ping",
    "started_at": "2026-12-20 23:01:02", "cleared_at": "2026-12-21 00:15:00", "hard": true, "notified": true,
    "ack_by": "Olle Operatör", "ack_comment": "tittar på det"})");

// Works on its own copy, so Closed stays as it is and calls can be nested. Undefined removes the
// key while Null stores a JSON null, which lets the tables tell an absent field from an empty one.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// Binding to port 0 lets the system pick a free port. The probe is closed before the address is
// returned, so a connection to it finds no listener. An empty string means that no port could be
// bound.
QString freeLoopbackUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QString();
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The stand-in server as a separate process, with its test controls and a
// token for `user` written to a file of its own.
struct StandIn
{
    explicit StandIn(const QString &user)
    {
        tokenPath = dir.filePath(QStringLiteral("token"));
        // Port 0 leaves the choice of port to the system, so runs side by side do not collide;
        // start() learns the real address from the process's output. The token file lies in the
        // temporary directory and disappears with it.
        process.start(QStringLiteral(TEVRA_DEMO_SERVER_BIN),
                      {"--scenario", QStringLiteral(TEVRA_TEST_DATA_DIR "/demoserver.json"), "--port", "0",
                       "--tick", "3600", "--control", "--issue-token", user + QLatin1Char(':') + tokenPath});
    }
    // Asks the process to end and gives it up to five seconds. This runs before the members are
    // destroyed, so the process is normally gone by the time its directory is removed.
    ~StandIn()
    {
        process.terminate();
        process.waitForFinished(5000);
    }

    // Has to succeed before control() or any client is used, since baseUrl and token are empty
    // until then. False means that the process did not start, stayed silent too long, or gave no
    // usable address or token.
    bool start()
    {
        if (!process.waitForStarted())
            return false;
        // Output can arrive in pieces, so the loop goes on until a whole line is there. The ten
        // seconds apply to each wait, not to the loop as a whole.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        baseUrl = QString::fromUtf8(process.readLine()).trimmed();
        // Read after the address line, which relies on the server having written the token before
        // it prints where it listens.
        QFile file(tokenPath);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        token = QString::fromUtf8(file.readAll()).trimmed();
        return baseUrl.startsWith(QLatin1String("http://127.0.0.1:")) && !token.isEmpty();
    }

    // The control API wants no token; a client without one sends none.
    void control(const char *what, const QJsonObject &body) const
    {
        ApiClient(baseUrl, QString())
            .request("POST", QStringLiteral("/_control/%1").arg(QLatin1String(what)),
                     QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json", {}, false);
    }

    // Declared before the process so that it is destroyed after it.
    QTemporaryDir dir;
    QString tokenPath;
    QProcess process;
    QString baseUrl;
    QString token;
};

} // namespace

// QTest keeps column values as meta types, and these two are used in addColumn() and QFETCH. The
// macro has to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(ScriptedReply)
Q_DECLARE_METATYPE(std::function<void(Log &)>)

// The alarm log tab: the requests it makes, the pages it counts and the rows it shows.
class TestAlarmView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init() before every test function and again for every data row, so rows do not
    // depend on the order they run in.
    void init() { testsupport::resetConfig(); }

    void busyWhileFetchingPage_data();
    void busyWhileFetchingPage();

    // Building the view must not touch the server; the first show() is what loads. The count is
    // read directly after show(), so a load put off to the event loop would fail here.
    void layoutAndNoLoadBeforeShowing()
    {
        Log log;
        QCOMPARE(log.search()->placeholderText(), QStringLiteral("Sök enhet/check…"));
        QCOMPARE(log.openOnly()->text(), QStringLiteral("Endast öppna larm"));
        QVERIFY(!log.openOnly()->isChecked());
        QCOMPARE(log.child<QPushButton>("reloadButton")->text(), QStringLiteral("Uppdatera"));
        QCOMPARE(log.child<QPushButton>("prevButton")->text(), QString(QChar(0x25C0)));
        QCOMPARE(log.child<QPushButton>("nextButton")->text(), QString(QChar(0x25B6)));
        QVERIFY(log.label().isEmpty());
        const auto *table = log.child<QTreeView>("alarmTable");
        QVERIFY(!table->rootIsDecorated());
        QVERIFY(table->alternatingRowColors());
        QVERIFY(!table->isSortingEnabled());
        QCOMPARE(log.http.requestCount(), 0);

        log.view->show();
        QCOMPARE(log.http.requestCount(), 1);
        const RecordedRequest request = log.http.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QStringLiteral("/api/alarmlog"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer test-token"));

        // Once a page has loaded, showing the tab again fetches nothing.
        log.view->hide();
        log.view->show();
        QCOMPARE(log.http.requestCount(), 1);
    }

    // Each row gives an action to run on a view that has already loaded once, the total number of
    // requests including that first one, and the query of the last request.
    void queryItemsPerRequest_data()
    {
        QTest::addColumn<std::function<void(Log &)>>("act");
        QTest::addColumn<int>("requests");
        QTest::addColumn<Items>("query"); // of the last request

        // An unset switch and an empty search are left out of the query altogether, not sent as
        // "active=0" or an empty "q".
        const Items firstPage{{"page", "1"}, {"limit", "100"}};
        QTest::newRow("first showing") << std::function<void(Log &)>([](Log &) {}) << 1 << firstPage;
        QTest::newRow("typing alone loads nothing")
            << std::function<void(Log &)>([](Log &log) { QTest::keyClicks(log.search(), "web01"); }) << 1
            << firstPage;
        QTest::newRow("Return sends the search trimmed") << std::function<void(Log &)>([](Log &log) {
            QTest::keyClicks(log.search(), "  Web01 disk  ");
            log.pressReturn();
        }) << 2 << Items{{"page", "1"}, {"limit", "100"}, {"q", "Web01 disk"}};
        QTest::newRow("white space alone sends no search") << std::function<void(Log &)>([](Log &log) {
            QTest::keyClicks(log.search(), "   ");
            log.pressReturn();
        }) << 2 << firstPage;
        QTest::newRow("checking open only reloads with active")
            << std::function<void(Log &)>([](Log &log) { log.openOnly()->click(); }) << 2
            << Items{{"page", "1"}, {"limit", "100"}, {"active", "1"}};
        QTest::newRow("unchecking reloads without active") << std::function<void(Log &)>([](Log &log) {
            log.openOnly()->click();
            log.openOnly()->click();
        }) << 3 << firstPage;
        // Counts to three: the first showing, the click on the switch, and the button. setText()
        // in between loads nothing, so the new search goes out with the button's request.
        QTest::newRow("refresh sends search and switch together") << std::function<void(Log &)>([](Log &log) {
            log.openOnly()->click();
            log.search()->setText(QStringLiteral(" disk full "));
            log.click("reloadButton");
        }) << 3 << Items{{"page", "1"}, {"limit", "100"}, {"active", "1"}, {"q", "disk full"}};
        // Showing asks for page 1 and the two clicks for 2 and 3; Return then repeats page 3 with
        // the new search as the fourth request.
        QTest::newRow("a new search stays on the page") << std::function<void(Log &)>([](Log &log) {
            log.click("nextButton");
            log.click("nextButton");
            log.search()->setText(QStringLiteral("sw01"));
            log.pressReturn();
        }) << 4 << Items{{"page", "3"}, {"limit", "100"}, {"q", "sw01"}};
    }

    void queryItemsPerRequest()
    {
        QFETCH(std::function<void(Log &)>, act);
        QFETCH(int, requests);
        QFETCH(Items, query);

        Log log;
        // 250 alarms make three pages, so the rows that step forward have pages to go to.
        log.answerWith(pagesOf(250));
        log.view->show();
        act(log);
        QCOMPARE(log.http.requestCount(), requests);
        for (const RecordedRequest &request : log.http.requests())
            QCOMPARE(request.path, QStringLiteral("/api/alarmlog"));
        // Compares a list of pairs, so the order counts too: page, limit, active, q.
        QCOMPARE(log.http.requests().last().query, query);
    }

    // The label reads page, page count and total. The rows pin how odd numbers from the server are
    // read: a value of the wrong type falls back to page 1 or total 0, and a number out of range
    // is pulled to the nearest limit.
    void pageLabel_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("label");

        QTest::newRow("no alarms, no page named")
            << QByteArray(R"({"total": 0, "items": []})") << QStringLiteral("Sida 1 / 1 (0 larm)");
        QTest::newRow("100 fill one page") << QByteArray(R"({"total": 100, "page": 1, "items": []})")
                                           << QStringLiteral("Sida 1 / 1 (100 larm)");
        QTest::newRow("101 need two pages") << QByteArray(R"({"total": 101, "page": 1, "items": []})")
                                            << QStringLiteral("Sida 1 / 2 (101 larm)");
        QTest::newRow("250 need three pages") << QByteArray(R"({"total": 250, "page": 1, "items": []})")
                                              << QStringLiteral("Sida 1 / 3 (250 larm)");
        // The label repeats the server's page even when it lies past the page count; the two are
        // not reconciled.
        QTest::newRow("the page the server names is shown")
            << QByteArray(R"({"total": 0, "page": 5})") << QStringLiteral("Sida 5 / 1 (0 larm)");
        QTest::newRow("total as text counts as none")
            << QByteArray(R"({"total": "250", "page": 1})") << QStringLiteral("Sida 1 / 1 (0 larm)");
        QTest::newRow("a fractional page is no page")
            << QByteArray(R"({"total": 5, "page": 1.5})") << QStringLiteral("Sida 1 / 1 (5 larm)");
        // 5000000000 is more than a 32-bit int can hold, so the total needs a wider type all the
        // way to the label. Divided by 100 it gives 50000000 pages.
        QTest::newRow("beyond what an int holds") << QByteArray(R"({"total": 5000000000, "page": 1})")
                                                  << QStringLiteral("Sida 1 / 50000000 (5000000000 larm)");
        // Counts beyond any log read as the largest the view shows; none goes below nothing.
        QTest::newRow("the largest total a count holds")
            << QByteArray(R"({"total": 9223372036854775807, "page": 1})")
            << QStringLiteral("Sida 1 / 1000000000 (100000000000 larm)");
        // A double this large fits no integer type, and converting it unchecked is undefined in
        // C++, so the limit has to be applied before the conversion.
        QTest::newRow("a total beyond every whole number")
            << QByteArray(R"({"total": 1e300, "page": 1})")
            << QStringLiteral("Sida 1 / 1000000000 (100000000000 larm)");
        // One above the cap of 100000000000, which itself gives 1000000000 pages of 100.
        QTest::newRow("just past the largest total")
            << QByteArray(R"({"total": 100000000001, "page": 1})")
            << QStringLiteral("Sida 1 / 1000000000 (100000000000 larm)");
        QTest::newRow("a negative total is none")
            << QByteArray(R"({"total": -250, "page": 1})") << QStringLiteral("Sida 1 / 1 (0 larm)");
        // The lowest 64-bit value has no positive counterpart, so arithmetic that negates it or
        // subtracts from it before limiting it would overflow.
        QTest::newRow("the most negative total")
            << QByteArray(R"({"total": -9223372036854775808, "page": 1})")
            << QStringLiteral("Sida 1 / 1 (0 larm)");
        QTest::newRow("a negative page is the first")
            << QByteArray(R"({"total": 250, "page": -3})") << QStringLiteral("Sida 1 / 3 (250 larm)");
        QTest::newRow("page zero is the first")
            << QByteArray(R"({"total": 250, "page": 0})") << QStringLiteral("Sida 1 / 3 (250 larm)");
        // The cap on the page equals the page count of the largest total: 100000000000 / 100.
        QTest::newRow("the largest page a count holds")
            << QByteArray(R"({"total": 250, "page": 9223372036854775807})")
            << QStringLiteral("Sida 1000000000 / 3 (250 larm)");
        // A 200 with no body reads like an empty object. A body that is there but is not JSON is
        // an error instead, as failureKeepsRows() checks.
        QTest::newRow("empty answer") << QByteArray() << QStringLiteral("Sida 1 / 1 (0 larm)");
    }

    void pageLabel()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, label);

        Log log;
        // Sent as raw bytes so that the numbers reach the client exactly as the row spells them.
        log.answerWith([answer](const RecordedRequest &) {
            return ScriptedReply::raw(200, "application/json", answer);
        });
        log.view->show();
        QCOMPARE(log.label(), label);
    }

    // However many alarms the server sends, a page shows one page of them.
    void pageShowsOnePage_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("shown");
        QTest::newRow("fewer than a page") << 7 << 7;
        QTest::newRow("one page") << 100 << 100;
        QTest::newRow("one more than a page") << 101 << 100;
        QTest::newRow("a hundred thousand") << 100000 << 100;
    }

    void pageShowsOnePage()
    {
        QFETCH(int, sent);
        QFETCH(int, shown);
        QJsonArray items;
        for (int i = 0; i < sent; ++i)
            items.append(QJsonObject{{"host_name", QStringLiteral("host-%1").arg(i)}});
        Log log;
        log.answerWith(alarms(items));
        log.view->show();
        QCOMPARE(log.model()->rowCount(), shown);
        // The last row shown has to be the last of the first hundred: with 101 sent, row 99 holds
        // host-99. Dropping rows from the front would give the right count but the wrong host.
        QCOMPARE(log.row(shown - 1).value(1), QStringLiteral("host-%1").arg(shown - 1));
    }

    void pagingAndClamp_data()
    {
        QTest::addColumn<bool>("serverClamps");
        QTest::addColumn<QString>("pastEnd"); // the label after asking for the page after the last

        QTest::newRow("server answers its last page") << true << QStringLiteral("Sida 3 / 3 (250 larm)");
        QTest::newRow("server names the page asked for") << false << QStringLiteral("Sida 4 / 3 (250 larm)");
    }

    // Runs the same clicks against both kinds of server. The labels may differ, but the requests
    // must not: the view corrects its own page from the page count and does not depend on the
    // server to clamp.
    void pagingAndClamp()
    {
        QFETCH(bool, serverClamps);
        QFETCH(QString, pastEnd);

        Log log;
        log.answerWith(pagesOf(250, serverClamps));
        log.view->show();
        // Stepping back from page 1 asks for page 1 again, which is the second 1 in the list of
        // requested pages below.
        log.click("prevButton");
        QCOMPARE(log.label(), QStringLiteral("Sida 1 / 3 (250 larm)"));
        log.click("nextButton");
        QCOMPARE(log.label(), QStringLiteral("Sida 2 / 3 (250 larm)"));
        log.click("nextButton");
        // The view is on the last page, 3, and still asks for page 4; it learns from the answer
        // that there is none.
        log.click("nextButton");
        QCOMPARE(log.label(), pastEnd);
        // The view is back on the last page, so one step back is the one before it.
        log.click("prevButton");
        QCOMPARE(log.label(), QStringLiteral("Sida 2 / 3 (250 larm)"));
        QCOMPARE(log.requestedPages(), (QList<int>{1, 1, 2, 3, 4, 2}));

        // A search with fewer matches is asked for on the page the view is on, then clamped.
        log.answerWith(pagesOf(5, serverClamps));
        log.search()->setText(QStringLiteral("lab"));
        log.pressReturn();
        QCOMPARE(log.requestedPages().last(), 2);
        QCOMPARE(log.label(), serverClamps ? QStringLiteral("Sida 1 / 1 (5 larm)")
                                           : QStringLiteral("Sida 2 / 1 (5 larm)"));
        // Asking for page 2 here proves that the view fell back to page 1 after the short answer.
        // Had it stayed on 2, the step would have asked for 3.
        log.click("nextButton");
        QCOMPARE(log.requestedPages().last(), 2);
        log.click("prevButton");
        QCOMPARE(log.requestedPages().last(), 1);
    }

    // Each row pairs one item from the server with the nine cell texts expected and the status
    // word that picks the first cell's colour.
    void cells_data()
    {
        QTest::addColumn<QJsonValue>("item");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("colourOf"); // the status word whose colour the first cell has

        const QStringList closed{
            "CRITICAL", "web01", "ping",          "2026-12-20 23:01:02", "2026-12-21 00:15:00",
            "Hård",     "Ja",    "Olle Operatör", "tittar på det"};
        // Gives the cells of the closed alarm with one column replaced. Column 0 is the status and
        // column 4 the time it cleared.
        auto changed = [&closed](int column, const QString &text) {
            QStringList texts = closed;
            texts[column] = text;
            return texts;
        };
        const QString cleared = QStringLiteral("cleared_at");

        QTest::newRow("closed, hard, notified, acknowledged") << QJsonValue(Closed) << closed << "critical";
        QTest::newRow("open alarm: cleared_at null")
            << QJsonValue(with(Closed, cleared, QJsonValue::Null)) << changed(4, Open) << "critical";
        QTest::newRow("cleared_at absent")
            << QJsonValue(with(Closed, cleared, QJsonValue::Undefined)) << changed(4, Open) << "critical";
        // The leading space and trailing tab show that the text is neither trimmed nor parsed as a
        // time.
        QTest::newRow("cleared_at text kept character for character")
            << QJsonValue(with(Closed, cleared, QStringLiteral(" igår 23:59 ±1\t")))
            << changed(4, QStringLiteral(" igår 23:59 ±1\t")) << "critical";
        // A number is neither a time nor a sign that the alarm is open: the cell stays empty,
        // since the word for open is kept for null and absent.
        QTest::newRow("cleared_at of another type")
            << QJsonValue(with(Closed, cleared, 1766275200)) << changed(4, QString()) << "critical";
        QTest::newRow("hard and notified missing")
            << QJsonValue(
                   with(with(Closed, "hard", QJsonValue::Undefined), "notified", QJsonValue::Undefined))
            << QStringList{"CRITICAL", "web01", "ping",          "2026-12-20 23:01:02", "2026-12-21 00:15:00",
                           "Mjuk",     "Nej",   "Olle Operatör", "tittar på det"}
            << "critical";
        // A JSON true is what counts for these two fields. The text "true" and the number 1 read
        // as false, giving "Mjuk" and "Nej".
        QTest::newRow("hard and notified as texts")
            << QJsonValue(with(with(Closed, "hard", "true"), "notified", 1))
            << QStringList{"CRITICAL", "web01", "ping",          "2026-12-20 23:01:02", "2026-12-21 00:15:00",
                           "Mjuk",     "Nej",   "Olle Operatör", "tittar på det"}
            << "critical";
        QTest::newRow("not acknowledged: nulls")
            << QJsonValue(with(with(Closed, "ack_by", QJsonValue::Null), "ack_comment", QJsonValue::Null))
            << QStringList{"CRITICAL", "web01", "ping", "2026-12-20 23:01:02", "2026-12-21 00:15:00", "Hård",
                           "Ja",       "",      ""}
            << "critical";
        QTest::newRow("warning in its colour")
            << QJsonValue(with(Closed, "status", "warning")) << changed(0, "WARNING") << "warning";
        QTest::newRow("unknown in its colour")
            << QJsonValue(with(Closed, "status", "unknown")) << changed(0, "UNKNOWN") << "unknown";
        QTest::newRow("unlisted status word gets the fallback colour")
            << QJsonValue(with(Closed, "status", "flapping")) << changed(0, "FLAPPING") << "flapping";
        // The cell shows the word in upper case, but the colour is looked up by the word as sent,
        // so "CRITICAL" does not get the colour of "critical".
        QTest::newRow("status in capitals is not a listed word")
            << QJsonValue(with(Closed, "status", "CRITICAL")) << changed(0, "CRITICAL") << "CRITICAL";
        QTest::newRow("fields of other types")
            << QJsonValue(parse(R"({"status": 3, "host_name": ["web01"], "target_name": {}, "started_at": 1,
                                    "ack_by": false, "ack_comment": 2})"))
            << QStringList{"", "", "", "", Open, "Mjuk", "Nej", "", ""} << "";
        // An item that is no object still takes up a row, filled as if every field were missing.
        QTest::newRow("not an object")
            << QJsonValue(42) << QStringList{"", "", "", "", Open, "Mjuk", "Nej", "", ""} << "";
    }

    void cells()
    {
        QFETCH(QJsonValue, item);
        QFETCH(QStringList, texts);
        QFETCH(QString, colourOf);

        Log log;
        log.answerWith(alarms({item}));
        log.view->show();
        QCOMPARE(log.model()->rowCount(), 1);
        QCOMPARE(log.row(0), texts);
        const QBrush brush = log.model()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>();
        // A cell without a foreground would give a default brush, which is black with no pattern.
        // Checking the style first keeps a missing colour from passing as a black one.
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), icons::statusColor(colourOf));
        for (int column = 0; column < texts.size(); ++column)
            QVERIFY(!(log.model()->index(0, column).flags() & Qt::ItemIsEditable));
    }

    void colourIsNotTheFallbackForListedWords()
    {
        // Guards the table above: were the listed words all grey, it could not tell them apart.
        QVERIFY(icons::statusColor(QStringLiteral("critical")) !=
                icons::statusColor(QStringLiteral("CRITICAL")));
        QVERIFY(icons::statusColor(QStringLiteral("warning")) !=
                icons::statusColor(QStringLiteral("flapping")));
    }

    void headersAndServerOrder()
    {
        QJsonArray items;
        // The names are in neither rising nor falling order, with or without regard to case, so a
        // sort of any such kind would show.
        for (const char *host : {"sw01", "DB-Server", "web01", "lab"})
            items.append(with(Closed, "host_name", QLatin1String(host)));
        Log log;
        log.answerWith(alarms(items));
        log.view->show();
        QStringList headers;
        for (int column = 0; column < log.model()->columnCount(); ++column)
            headers.append(log.model()->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headers, (QStringList{"Status", "Enhet", "Check", "Startad (UTC)", "Avslutad (UTC)", "Läge",
                                       "Notifierad", "Kvitterad av", "Kommentar"}));
        QCOMPARE(log.column(1), (QStringList{"sw01", "DB-Server", "web01", "lab"}));

        // A later page replaces the rows; one without items leaves the headers only.
        log.answerWith(document(parse(R"({"total": 3, "page": 1, "items": {"0": {}}})")));
        // Here "items" is an object and not an array, which counts as no rows, while the total of
        // 3 still reaches the label.
        log.click("reloadButton");
        QCOMPARE(log.model()->rowCount(), 0);
        // The headers must survive an empty page. Emptying a QStandardItemModel with clear() would
        // drop them along with the rows.
        QCOMPARE(log.model()->columnCount(), 9);
        QCOMPARE(log.model()->headerData(8, Qt::Horizontal).toString(), QStringLiteral("Kommentar"));
        QCOMPARE(log.label(), QStringLiteral("Sida 1 / 1 (3 larm)"));
    }

    // The label shows the "error" text of the server's JSON when there is one, otherwise the HTTP
    // status. A 200 whose body cannot be parsed gets a message of its own.
    void failureKeepsRows_data()
    {
        QTest::addColumn<ScriptedReply>("failure");
        QTest::addColumn<QString>("label");

        QTest::newRow("HTTP error with the server's text")
            << ScriptedReply::json(500, QByteArray(R"({"error": "Databasen svarar inte"})"))
            << QStringLiteral("Databasen svarar inte");
        QTest::newRow("HTTP error without a text")
            << ScriptedReply::raw(502, "text/plain", "bad gateway") << QStringLiteral("HTTP 502");
        QTest::newRow("answer that is not JSON") << ScriptedReply::raw(200, "text/html", "<html></html>")
                                                 << QStringLiteral("Ogiltigt svar från servern");
        QTest::newRow("login withdrawn")
            << ScriptedReply::json(401, QByteArray(R"({"error": "Ogiltig token"})"))
            << QStringLiteral("Ogiltig token");
    }

    void failureKeepsRows()
    {
        QFETCH(ScriptedReply, failure);
        QFETCH(QString, label);

        QJsonArray items;
        for (const char *host : {"web01", "lab"})
            items.append(with(Closed, "host_name", QLatin1String(host)));
        Log log;
        // Each answer names page 2, whatever was asked for. The label repeats that, but the view
        // counts from the page it requested: after the first showing it is on 1, so the next step
        // asks for 2 and not 3.
        log.answerWith(document(QJsonObject{{"total", 250}, {"page", 2}, {"items", items}}));
        log.view->show();
        log.click("nextButton");
        QCOMPARE(log.label(), QStringLiteral("Sida 2 / 3 (250 larm)"));
        const QStringList first = log.row(0);
        const QStringList second = log.row(1);

        log.answerWith([failure](const RecordedRequest &) { return failure; });
        log.click("reloadButton");
        QCOMPARE(log.label(), label);
        QCOMPARE(log.model()->rowCount(), 2);
        QCOMPARE(log.row(0), first);
        QCOMPARE(log.row(1), second);
        // A 401 must not make the view or the client drop the token, so this holds for the "login
        // withdrawn" row as well.
        QCOMPARE(log.api->token(), QStringLiteral("test-token"));
        // The page did not move, and the view still counts as loaded.
        log.click("nextButton");
        QCOMPARE(log.requestedPages(), (QList<int>{1, 2, 2, 3}));
        // The last two requests failed, yet showing the tab again sends nothing, because a page
        // had loaded earlier. Compare retryOnNextShowing(), where none had.
        log.view->hide();
        log.view->show();
        QCOMPARE(log.http.requestCount(), 4);
    }

    void unreachableServer()
    {
        const QString url = freeLoopbackUrl();
        QVERIFY(!url.isEmpty());
        // The end of the message is the network layer's own text and may vary between systems, so
        // it is fetched from a direct call to the same address. Were nothing thrown, it would stay
        // empty and the prefix check would fail.
        QString expected;
        try {
            ApiClient(url, QString()).alarmlog(1, 100, false, QString());
        } catch (const ApiError &error) {
            expected = error.message;
        }
        QVERIFY(expected.startsWith(QStringLiteral("Kan inte nå servern: ")));
        QVERIFY(expected.size() > QStringLiteral("Kan inte nå servern: ").size());

        ApiClient api(url, QStringLiteral("test-token"));
        AlarmLogView view(&api, nullptr);
        view.show();
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("pageLabel"))->text(), expected);
        // A label guesses its format by default, so markup in an error text could be rendered;
        // plain text shows it as it came.
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("pageLabel"))->textFormat(), Qt::PlainText);
        QCOMPARE(view.findChild<QTreeView *>(QStringLiteral("alarmTable"))->model()->rowCount(), 0);
    }

    // A first load that fails leaves the view unloaded, so the next showing tries again. Once that
    // works, further showings send nothing.
    void retryOnNextShowing()
    {
        Log log;
        log.answerWith([](const RecordedRequest &) { return ScriptedReply::close(); });
        log.view->show();
        QVERIFY(log.label().startsWith(QStringLiteral("Kan inte nå servern: ")));
        // A dropped connection may make the client send the request more than once, so the number
        // is not fixed here and the later counts are relative to it.
        const int failed = log.http.requestCount();
        QVERIFY(failed >= 1);

        log.answerWith(alarms({Closed}));
        log.view->hide();
        log.view->show();
        QCOMPARE(log.http.requestCount(), failed + 1);
        QCOMPARE(log.label(), QStringLiteral("Sida 1 / 1 (1 larm)"));
        QCOMPARE(log.model()->rowCount(), 1);

        log.view->hide();
        log.view->show();
        QCOMPARE(log.http.requestCount(), failed + 1);
    }

    // The main window holds an alarm log of its own on the same client. The view inside Log is
    // never shown here and so adds no requests to the count.
    void tabOfMainWindowLoadsWhenChosen()
    {
        Log log;
        log.answerWith([](const RecordedRequest &request) {
            if (request.path == QLatin1String("/api/alarmlog"))
                return ScriptedReply::json(
                    200, QJsonObject{{"total", 1}, {"page", 1}, {"items", QJsonArray{Closed}}});
            // The window asks for other things too; they get a failure, which keeps the rest of
            // the window out of the test.
            return ScriptedReply::json(503, QByteArray(R"({"error": "inte i detta test"})"));
        });
        MainWindow window(log.api.get(), QJsonObject(), QStringLiteral("1.0.17"));
        window.show();
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabs"));
        QVERIFY(tabs);
        auto *alarmLog = qobject_cast<AlarmLogView *>(tabs->widget(1));
        QVERIFY(alarmLog);
        // Counts by path, since the window's other requests reach the same server at times the
        // test does not control.
        auto alarmRequests = [&log] {
            int count = 0;
            for (const RecordedRequest &request : log.http.requests())
                count += request.path == QLatin1String("/api/alarmlog") ? 1 : 0;
            return count;
        };
        QCOMPARE(alarmRequests(), 0);
        tabs->setCurrentIndex(1);
        QCOMPARE(alarmRequests(), 1);
        QCOMPARE(alarmLog->findChild<QLabel *>(QStringLiteral("pageLabel"))->text(),
                 QStringLiteral("Sida 1 / 1 (1 larm)"));
        tabs->setCurrentIndex(0);
        tabs->setCurrentIndex(1);
        QCOMPARE(alarmRequests(), 1);
    }

    // Checks the view against a real server process instead of scripted answers. The steps build
    // on each other: the alarm is raised, acknowledged, filtered for, cleared and then found in
    // the history.
    void standInServerAlarmFromOpenToAcknowledgedToCleared()
    {
        StandIn server(QStringLiteral("operator"));
        QVERIFY(server.start());
        // web01's disk check turns hard at its first failure.
        const QJsonObject disk{{"host_id", 1}, {"plugin_id", 2}};
        server.control("force", with(disk, "result", "critical"));

        ApiClient api(server.baseUrl, server.token);
        AlarmLogView view(&api, nullptr);
        view.show();
        auto *label = view.findChild<QLabel *>(QStringLiteral("pageLabel"));
        // The scenario may hold other alarms, so only the start of the label is checked until the
        // filters narrow the log to one.
        QVERIFY2(label->text().startsWith(QStringLiteral("Sida 1 / ")), qPrintable(label->text()));
        // The pointer is kept across all the reloads below, so the view has to refill its model
        // and not replace it.
        const QAbstractItemModel *model = view.findChild<QTreeView *>(QStringLiteral("alarmTable"))->model();
        auto row = [model](int row) {
            QStringList texts;
            for (int column = 0; column < model->columnCount(); ++column)
                texts.append(model->index(row, column).data().toString());
            return texts;
        };
        QVERIFY(model->rowCount() >= 1);
        // Relies on the server listing the newest alarm first, as the view keeps the server's
        // order.
        QStringList newest = row(0);
        QCOMPARE(newest.mid(0, 3), (QStringList{"CRITICAL", "web01", "disk"}));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(newest.at(3))
                     .hasMatch(),
                 qPrintable(newest.at(3)));
        QCOMPARE(newest.mid(4), (QStringList{Open, "Hård", "Ja", "", ""}));

        api.acknowledge(1, 2, 0, QStringLiteral("byter disk i kväll"));
        view.findChild<QPushButton *>(QStringLiteral("reloadButton"))->click();
        newest = row(0);
        QCOMPARE(newest.mid(0, 3), (QStringList{"CRITICAL", "web01", "disk"}));
        QCOMPARE(newest.mid(4), (QStringList{Open, "Hård", "Ja", "Olle Operatör", "byter disk i kväll"}));

        // Only the open alarms, found by the host's name in another case.
        auto *search = view.findChild<QLineEdit *>(QStringLiteral("searchEdit"));
        // Setting the text loads nothing; Return sends the trimmed search, and the click on the
        // switch then loads once more with both filters on.
        search->setText(QStringLiteral(" WEB01 "));
        QTest::keyClick(search, Qt::Key_Return);
        view.findChild<QCheckBox *>(QStringLiteral("openOnlyBox"))->click();
        QCOMPARE(label->text(), QStringLiteral("Sida 1 / 1 (1 larm)"));
        QCOMPARE(row(0).mid(1, 2), (QStringList{"web01", "disk"}));

        server.control("force", with(disk, "result", "ok"));
        view.findChild<QPushButton *>(QStringLiteral("reloadButton"))->click();
        // With the alarm cleared, the open-only filter has nothing left to match, but the label
        // still counts one page.
        QCOMPARE(label->text(), QStringLiteral("Sida 1 / 1 (0 larm)"));
        QCOMPARE(model->rowCount(), 0);
        view.findChild<QCheckBox *>(QStringLiteral("openOnlyBox"))->click();
        newest = row(0);
        QCOMPARE(newest.mid(1, 2), (QStringList{"web01", "disk"}));
        // Times in this format sort as text in the order they happened. The word for open has to
        // be ruled out separately: it starts with a letter, which sorts after the digits, and
        // would pass the comparison.
        QVERIFY2(newest.at(4) != Open && newest.at(4) >= newest.at(3), qPrintable(newest.at(4)));
        // The episode's acknowledgement stays in the history after it cleared.
        QCOMPARE(newest.mid(7), (QStringList{"Olle Operatör", "byter disk i kväll"}));
    }
};

// The busy text has to give way to the result on both paths, so one row succeeds and one fails.
void TestAlarmView::busyWhileFetchingPage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("after");
    QTest::newRow("page served") << 200 << QStringLiteral("Sida 1 / 1 (0 larm)");
    QTest::newRow("server fails") << 500 << QStringLiteral("Databasen svarar inte");
}

// Calls reload() on a view that was never shown and records what the label reads while the request
// is under way.
void TestAlarmView::busyWhileFetchingPage()
{
    QFETCH(int, status);
    QFETCH(QString, after);
    Log log;
    log.answerWith([status](const RecordedRequest &) {
        ScriptedReply reply =
            status == 200 ? ScriptedReply::json(200, QJsonObject{{"total", 0}, {"page", 1}})
                          : ScriptedReply::json(status, QByteArray(R"({"error":"Databasen svarar inte"})"));
        // Holds the answer back so that there is a busy period long enough to observe.
        reply.delayMs = 300;
        return reply;
    });
    // Has to exist before reload(), which does not return until the answer is in.
    testsupport::BusyWatch watch([&log] { return log.label(); });
    log.view->reload();

    // Exactly one text may appear during the wait; the old label or the result showing up in that
    // time would fail.
    QCOMPARE(watch.textsWhileBusy(), QStringList{QStringLiteral("Hämtar sida…")});
    // A cursor override left in place would stay on for the whole application, so it has to be
    // gone after a failure too.
    QVERIFY(!testsupport::BusyWatch::cursorOverridden());
    QCOMPARE(log.label(), after);
}

// The test class is declared in a .cpp file, so the output of moc is included below it; without
// that the Q_OBJECT class would not link.
TEVRA_TEST_MAIN(TestAlarmView)
#include "tst_alarmview.moc"
