#include "testmain.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// Seeded random use of the real window (tests/exercise), one short run per
// row. Each row names a seed whose sequence of steps once brought the window
// down, so the fault stays found; the first row keeps a fixed run walked.
namespace {

// Longer than a clean teardown takes (the poller's and the chart calls' waits), far shorter than the default.
constexpr int WatchdogSeconds = 20;
// Start-up, the quitting moment's spread, the teardown and a watchdog that fires, on top of the run itself.
constexpr int SlackMs = 60000;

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
    // Quits while a refreshed tree is still on its way to the window; the
    // application's teardown then let it go and waited on itself.
    QTest::newRow("tree let go at exit") << 3 << 12u;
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
    // The exerciser's own output names the steps and, after a fault, the stack.
    const QByteArray shown = output.right(6000);
    QVERIFY2(finished, shown.constData());
    QVERIFY2(output.startsWith("seed " + QByteArray::number(seed) + '\n'), shown.constData());
    QVERIFY2(exerciser.exitStatus() == QProcess::NormalExit, shown.constData());
    QVERIFY2(exerciser.exitCode() == 0, shown.constData());
    QVERIFY2(output.contains(" steps/s)"), shown.constData());
}

TEVRA_TEST_MAIN(TestExercise)
#include "tst_exercise.moc"
