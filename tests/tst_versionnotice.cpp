/*
 * Checks the notice that tells users when client and server versions differ, by feeding it server
 * versions and reading the real message box. Three tests drive the box directly: its fixed set-up,
 * a table of version sequences with user actions, and the button that leads to the download page.
 * The last test runs the whole main window against a scripted HTTP server, so the version arrives
 * in a polled status document. Expected texts come from one shared helper, and a fake URL handler
 * records pages instead of starting a browser.
 */
#include "apiclient.h"
#include "mainwindow.h"
#include "poller.h"
#include "scriptedserver.h"
#include "testmain.h"
#include "version.h"
#include "versionnotice.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <atomic>
#include <memory>

namespace {

QString noticeText(const QString &client, const QString &server)
{
    // The three-argument arg() fills all places in one pass, so a percent sign inside a version
    // would not be taken for a placeholder.
    return QStringLiteral(
               "GUI-klienten har version %1 och servern har version %2.\n\n"
               "Versionerna skiljer sig åt. Vill du öppna %3 för att hämta en uppdaterad klient?\n\n"
               "Du kan också fortsätta med den nuvarande klienten.")
        .arg(client, server, VersionNotice::downloadHost());
}

// Matches the whole label exactly and returns null when no button has it, so callers check the
// result or rely on boxSetUp having proved the label.
QAbstractButton *buttonNamed(const QMessageBox &box, const QString &text)
{
    const auto buttons = box.buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Stands in for the desktop's handler of web addresses.
class Browser : public QObject
{
    Q_OBJECT
public:
    // The handler is registered for the whole process and called by slot name, so open must stay a
    // slot and keep its name. Only https addresses are caught.
    Browser() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Removes the registration along with the object, so the next test starts without a handler
    // that points here.
    ~Browser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class TestVersionNotice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row starts with
    // configuration left by the one before.
    void init() { testsupport::resetConfig(); }

    void boxSetUp();
    void versionSequences_data();
    void versionSequences();
    void downloadButtonOpensPage();
    void pollingGoesOnWhileShown();
};

void TestVersionNotice::boxSetUp()
{
    QWidget window;
    window.show();
    // Declared after its parent window, so it is destroyed first and detaches itself. In the
    // opposite order the window would delete a child that lives on the stack.
    VersionNotice notice(&window, QStringLiteral("1.0.17"));
    QVERIFY(!notice.isVisible());
    QCOMPARE(notice.windowTitle(), QStringLiteral("Olika versioner av Tevra"));
    QCOMPARE(notice.icon(), QMessageBox::Information);
    QCOMPARE(notice.textFormat(), Qt::PlainText);
    const auto buttons = notice.buttons();
    QCOMPARE(buttons.size(), 2);
    QAbstractButton *download = buttonNamed(notice, QStringLiteral("Öppna nedladdningssidan"));
    QAbstractButton *goOn = buttonNamed(notice, QStringLiteral("Fortsätt"));
    QVERIFY(download && goOn);
    QCOMPARE(notice.buttonRole(download), QMessageBox::AcceptRole);
    QCOMPARE(notice.buttonRole(goOn), QMessageBox::RejectRole);
    // Enter and Escape both lead to carrying on, so a stray key press cannot open the browser.
    QCOMPARE(notice.defaultButton(), goOn);
    QCOMPARE(notice.escapeButton(), goOn);

    // The call returns with the notice open over the window, which it blocks for input only.
    notice.checkVersion(QStringLiteral("1.0.18"));
    QVERIFY(notice.isVisible());
    QCOMPARE(notice.windowModality(), Qt::WindowModal);
    QCOMPARE(notice.parentWidget(), &window);
    QCOMPARE(notice.text(), noticeText(QStringLiteral("1.0.17"), QStringLiteral("1.0.18")));

    // The site the text names is the one the button opens.
    const QUrl page(VersionNotice::downloadUrl());
    // Browser only intercepts https. With another scheme the click in downloadButtonOpensPage
    // would go past it.
    QCOMPARE(page.scheme(), QStringLiteral("https"));
    QCOMPARE(page.host(), VersionNotice::downloadHost());
}

void TestVersionNotice::versionSequences_data()
{
    // Steps are server versions handed to checkVersion, or "!" and a button
    // text or "Escape" for what the user does. After each step: the server
    // version the open notice names, or empty while it is hidden.
    QTest::addColumn<QString>("client");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("same version: nothing") << "1.0.17" << QStringList{"1.0.17"} << QStringList{""};
    QTest::newRow("compared as text: 1.0.17-1 differs")
        << "1.0.17" << QStringList{"1.0.17-1"} << QStringList{"1.0.17-1"};
    QTest::newRow("compared with case")
        << "1.0.17-RC" << QStringList{"1.0.17-rc"} << QStringList{"1.0.17-rc"};
    // Trimming makes the second step a repeat of the current version, which leaves the notice
    // open. After the dismissal the same version no longer opens it.
    QTest::newRow("surrounding spaces: shown once, trimmed")
        << "1.0.17" << QStringList{" 1.0.18 ", "1.0.18\n", "!Fortsätt", " 1.0.18", "1.0.18"}
        << QStringList{"1.0.18", "1.0.18", "", "", ""};
    QTest::newRow("Escape closes it for good")
        << "1.0.17" << QStringList{"1.0.18", "!Escape", "1.0.18"} << QStringList{"1.0.18", "", ""};
    QTest::newRow("new version replaces the open notice")
        << "1.0.17" << QStringList{"1.0.18", "1.0.19"} << QStringList{"1.0.18", "1.0.19"};
    // Unlike a plain repeat, a change from 1.0.19 back to 1.0.18 closes the notice: its text would
    // name the wrong server version, and 1.0.18 has already been announced.
    QTest::newRow("back to an announced version: hidden, not shown again")
        << "1.0.17" << QStringList{"1.0.18", "1.0.19", "1.0.18"} << QStringList{"1.0.18", "1.0.19", ""};
    QTest::newRow("announced versions stay quiet after others")
        << "1.0.17" << QStringList{"1.0.18", "!Fortsätt", "1.0.19", "!Fortsätt", "1.0.18", "1.0.19"}
        << QStringList{"1.0.18", "", "1.0.19", "", "", ""};
    QTest::newRow("to the client's own version: hidden")
        << "1.0.17" << QStringList{"1.0.18", "1.0.17"} << QStringList{"1.0.18", ""};
    QTest::newRow("empty or unknown server version leaves the open notice")
        << "1.0.17" << QStringList{"1.0.18", "", "  ", "?", " ? "}
        << QStringList{"1.0.18", "1.0.18", "1.0.18", "1.0.18", "1.0.18"};
    QTest::newRow("empty server version is no change of version")
        << "1.0.17" << QStringList{"1.0.18", "!Fortsätt", "", "1.0.18"} << QStringList{"1.0.18", "", "", ""};
    QTest::newRow("unknown client version: nothing") << "?" << QStringList{"1.0.18"} << QStringList{""};
    QTest::newRow("no client version: nothing") << "" << QStringList{"1.0.18"} << QStringList{""};
    QTest::newRow("client version trimmed") << " 1.0.18\n" << QStringList{"1.0.18"} << QStringList{""};

    // A text longer than any version is no version: it changes nothing.
    const QString longest(64, QLatin1Char('9'));
    const QString tooLong(65, QLatin1Char('9'));
    QTest::newRow("version of the longest length")
        << "1.0.17" << QStringList{longest} << QStringList{longest};
    QTest::newRow("version too long to be one") << "1.0.17" << QStringList{tooLong} << QStringList{""};
    QTest::newRow("too long after an announced one")
        << "1.0.17" << QStringList{"1.0.18", tooLong, " " + tooLong + " ", QString(100000, 'x')}
        << QStringList{"1.0.18", "1.0.18", "1.0.18", "1.0.18"};
    // The limit applies after trimming: this text has 69 characters, 64 of them digits, and is
    // still announced.
    QTest::newRow("surrounding spaces do not count")
        << "1.0.17" << QStringList{"   " + longest + "\n\n"} << QStringList{longest};

    // The announced versions remembered are the latest ones: the oldest goes
    // once as many others have been announced after it.
    QStringList others;
    for (int i = 0; i < 32; ++i)
        others.append(QStringLiteral("2.0.%1").arg(i));
    // 1.0.18 plus 2.0.0 to 2.0.30 makes 32 announced versions, all still remembered, so both the
    // oldest and the newest stay hidden.
    QTest::newRow("the latest announced stay quiet")
        << "1.0.17" << QStringList{"1.0.18"} + others.mid(0, 31) + QStringList{"1.0.18", others.at(30)}
        << QStringList{"1.0.18"} + others.mid(0, 31) + QStringList{"", ""};
    // One more, 2.0.31, makes 33 and pushes out 1.0.18, which is then announced again as if new.
    QTest::newRow("the oldest announced is forgotten")
        << "1.0.17" << QStringList{"1.0.18"} + others + QStringList{"1.0.18"}
        << QStringList{"1.0.18"} + others + QStringList{"1.0.18"};
}

void TestVersionNotice::versionSequences()
{
    QFETCH(QString, client);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    // Keeps shown[step] within range in the loop below, should a row be written with lists of
    // different lengths.
    QCOMPARE(steps.size(), shown.size());
    QWidget window;
    window.show();
    Browser browser;
    VersionNotice notice(&window, client);
    for (int step = 0; step < steps.size(); ++step) {
        const QString &what = steps[step];
        // Must come before the general "!" branch, which would look for a button labelled Escape
        // and fail.
        if (what == QLatin1String("!Escape")) {
            QTest::keyClick(&notice, Qt::Key_Escape);
        } else if (what.startsWith(QLatin1Char('!'))) {
            QAbstractButton *button = buttonNamed(notice, what.mid(1));
            QVERIFY(button);
            button->click();
        } else {
            notice.checkVersion(what);
        }
        const QString context = QStringLiteral("step %1 (%2)").arg(step).arg(what);
        QVERIFY2(notice.isVisible() == !shown[step].isEmpty(), qPrintable(context));
        // The text is compared only while the notice is open, so what a hidden box still holds
        // does not matter.
        if (!shown[step].isEmpty())
            QCOMPARE(notice.text(), noticeText(client.trimmed(), shown[step]));
    }
    // No row presses the download button, so closing, replacing or hiding the notice must not have
    // opened a page.
    QVERIFY(browser.opened.isEmpty());
}

void TestVersionNotice::downloadButtonOpensPage()
{
    QWidget window;
    window.show();
    Browser browser;
    VersionNotice notice(&window, QStringLiteral("1.0.17"));
    notice.checkVersion(QStringLiteral("2.0"));
    QVERIFY(notice.isVisible());
    buttonNamed(notice, QStringLiteral("Öppna nedladdningssidan"))->click();
    // Compared straight after the click with no waiting, so the page has to be opened within the
    // click itself, and exactly once.
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(VersionNotice::downloadUrl())});
    QVERIFY(!notice.isVisible());
}

void TestVersionNotice::pollingGoesOnWhileShown()
{
    // Declared first and so destroyed last: the window goes before the client it points to, and
    // the client before the server.
    ScriptedServer http;
    auto served = std::make_shared<std::atomic<int>>(0);
    http.setHandler([served](const RecordedRequest &request) {
        // Other requests get an empty object and are not counted, so the total below numbers the
        // status replies alone.
        if (request.path != QLatin1String("/api/status"))
            return ScriptedReply::json(200, QByteArray("{}"));
        const int n = ++*served;
        // The total is 1 in the first reply, 2 in the second, which lets the label show which
        // document the window displays. The version must differ from the client's own, or no
        // notice would appear.
        return ScriptedReply::json(
            200, QJsonObject{{"server_version", "9.9.9"}, {"summary", QJsonObject{{"total", n}}}});
    });
    ApiClient api(http.baseUrl(), QStringLiteral("test-token"));
    MainWindow window(&api, {}, appversion::clientVersion());
    window.show();
    auto *notice = window.findChild<VersionNotice *>();
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());

    auto *counts = window.findChild<QLabel *>(QStringLiteral("countLabel"));
    // Waiting with QTRY_VERIFY keeps the event loop running, which the reply needs to reach the
    // window.
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(), noticeText(appversion::clientVersion(), QStringLiteral("9.9.9")));
    QCOMPARE(notice->parentWidget(), &window);
    QCOMPARE(QApplication::activeModalWidget(), notice);
    // The summary carries only a total, so the other counts read 0 and just the last number
    // changes.
    QTRY_COMPARE(counts->text(), QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 1"));

    // While it is open, the next documents still reach the window.
    window.findChild<PollerThread *>()->refreshNow();
    QTRY_COMPARE(counts->text(), QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 2"));
    window.findChild<PollerThread *>()->refreshNow();
    QTRY_COMPARE(counts->text(), QStringLiteral("0 kritiska · 0 varningar · 0 stale · 0 ok av 3"));
    // The repeated 9.9.9 in the later documents neither closes the notice nor stops the label from
    // moving on to 3.
    QVERIFY(notice->isVisible());
}

TEVRA_TEST_MAIN(TestVersionNotice)
#include "tst_versionnotice.moc"
