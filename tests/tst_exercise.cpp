#include "testmain.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// Seeded random use of the real window (tests/exercise), one short run per
// row. Each row names a seed whose sequence of steps once brought the window
// down, so the fault stays found; the first row keeps a fixed run walked.
// The poller's timing still varies, so a seed repeats its fault often, not always.
namespace {

// Longer than a clean teardown takes (the poller's and the chart calls' waits), far shorter than the default.
constexpr int WatchdogSeconds = 20;
// Start-up, the quitting moment's spread, the teardown and a watchdog that fires, on top of the run itself.
constexpr int SlackMs = 60000;
constexpr int ShownOutputChars = 8000;

} // namespace

class TestExercise : public QObject
{
    Q_OBJECT
private slots:
    void runsClean_data();
    void runsClean();
};

void TestExercise::runsClean_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<uint>("seed");
    QTest::newRow("fixed seed") << 10 << 12345u;
    // A click on a row, "Uppdatera nu", then a search text: the search
    // removed rows the view still held as current and selected.
    QTest::newRow("search after a refresh") << 2 << 1u;
    // Quits as a tree arrives: the refresh worked out off the GUI thread was
    // let go while the application was destroyed, which then waited on itself.
    QTest::newRow("tree let go at exit") << 2 << 8u;
}

void TestExercise::runsClean()
{
    QFETCH(int, seconds);
    QFETCH(uint, seed);
    QProcess exerciser;
    exerciser.setProcessChannelMode(QProcess::MergedChannels);
    exerciser.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    exerciser.start(QStringLiteral(TEVRA_EXERCISE_BIN),
                    {QString::number(seconds), QString::number(seed),
                     QStringLiteral("--watchdog=%1").arg(WatchdogSeconds)});
    QVERIFY(exerciser.waitForStarted());
    const bool finished = exerciser.waitForFinished(seconds * 1000 + SlackMs);
    const QByteArray output = exerciser.readAll();
    if (!finished)
        exerciser.kill();
    const bool crashed = exerciser.exitStatus() != QProcess::NormalExit;
    const int exitCode = exerciser.exitCode();
    // The exerciser's own output names the steps and, after a fault, the stack; a failure's message is too
    // short for it.
    if (!finished || crashed || exitCode != 0)
        qWarning("%s", output.right(ShownOutputChars).constData());
    QVERIFY2(finished, "the exerciser did not end");
    QVERIFY2(output.startsWith("seed " + QByteArray::number(seed) + '\n'), "the seed is not printed first");
    QVERIFY2(!crashed, "the exerciser crashed");
    QCOMPARE(exitCode, 0);
    QVERIFY2(output.contains(" steps/s)"), "no summary of the steps");
}

TEVRA_TEST_MAIN(TestExercise)
#include "tst_exercise.moc"
