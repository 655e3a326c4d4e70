/*
 * Checks settings::saveToken, loadToken and clearToken against a real file below the test
 * configuration directory. The helpers write and inspect that file directly, so saving is judged
 * by bytes, mode and directory entries, and loading by content the test made itself. The rules
 * pinned are a file holding the token in UTF-8 plus a line feed, mode 600, no other entry beside
 * it, and an empty token for anything unusable. init() resets the configuration before each test
 * and each table row, so no row sees an earlier token.
 */
#include "testmain.h"
#include "tokenstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The location is spelled out here and not asked of the store, so a token saved anywhere else
// makes these tests fail.
QString tokenDir()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/Tevra GUI");
}

QString tokenPath()
{
    return tokenDir() + QStringLiteral("/token");
}

// A file that cannot be opened reads as empty; compare with non-empty bytes to notice a missing
// one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mode is set by chmod after writing because the mode at creation depends on the umask. A
// failing check in here returns from this helper alone, and the calling test carries on with the
// failure recorded.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The permission bits in octal, as ls and chmod show them.
QString fileMode(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    // The mask drops the file type: a regular file with st_mode 0100600 gives "600".
    return QString::number(info.st_mode & 07777, 8);
}

QStringList tokenDirEntries()
{
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show
    // up.
    return QDir(tokenDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestTokenStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { testsupport::resetConfig(); }

    void tokenRoundTrip();
    void tokenLoadTrims_data();
    void tokenLoadTrims();
    void tokenReplacesWiderOldFile();
    void tokenOwnerOnlyWhateverUmask();
    void failedTokenWriteKeepsOldToken();
    void clearToken();
    void unusableTokenFile_data();
    void unusableTokenFile();
};

void TestTokenStore::tokenRoundTrip()
{
    // The three Swedish letters take two bytes each in UTF-8, so saving or loading in another
    // encoding would break the comparison.
    const QString token = QStringLiteral("0a1b2c3d-åäö");
    settings::saveToken(token);
    QVERIFY(settings::loadToken() == token);
    QVERIFY(readAll(tokenPath()) == token.toUtf8() + '\n');
    QCOMPARE(fileMode(tokenPath()), QStringLiteral("600"));
    QCOMPARE(tokenDirEntries(), QStringList{QStringLiteral("token")});
}

void TestTokenStore::tokenLoadTrims_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trailing line feeds and spaces")
        << QByteArray("tok-1\n\n  \n ") << QStringLiteral("tok-1");
    QTest::newRow("leading white space") << QByteArray(" \t tok-2\n") << QStringLiteral("tok-2");
    // Trimming leaves an empty text, and QString's == treats an empty and a null string as equal,
    // so QString() serves as the expected value.
    QTest::newRow("only white space is no token") << QByteArray(" \n\n\t") << QString();
    QTest::newRow("empty file is no token") << QByteArray() << QString();
}

void TestTokenStore::tokenLoadTrims()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    writeFile(tokenPath(), content, 0600);
    QVERIFY(settings::loadToken() == expected);
}

void TestTokenStore::tokenReplacesWiderOldFile()
{
    // The old file is readable by group and others. Overwriting it in place would keep 644, so the
    // mode has to be narrowed or the file replaced.
    writeFile(tokenPath(), "old-token\n", 0644);
    settings::saveToken(QStringLiteral("new-token"));
    QCOMPARE(fileMode(tokenPath()), QStringLiteral("600"));
    QVERIFY(readAll(tokenPath()) == "new-token\n");
    QCOMPARE(tokenDirEntries(), QStringList{QStringLiteral("token")});
}

void TestTokenStore::tokenOwnerOnlyWhateverUmask()
{
    // With a umask of 0 no permission bit is masked away, so the 600 must come from the store
    // itself. The umask belongs to the whole process and is put back before the check, which can
    // leave the test early.
    const mode_t previous = ::umask(0);
    settings::saveToken(QStringLiteral("t1"));
    ::umask(previous);
    QCOMPARE(fileMode(tokenPath()), QStringLiteral("600"));
}

void TestTokenStore::failedTokenWriteKeepsOldToken()
{
    writeFile(tokenPath(), "old-token\n", 0600);
    // A file size limit of two bytes makes the write fail part-way, as a full
    // disk would; with SIGXFSZ ignored the write reports EFBIG instead.
    struct rlimit previous;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct rlimit tiny = previous;
    // Lowering the soft limit alone leaves the hard limit as it was, so the process may raise the
    // soft one again afterwards.
    tiny.rlim_cur = 2;
    // The default action of SIGXFSZ ends the process, so it must be ignored before the limit is
    // lowered.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    settings::saveToken(QStringLiteral("a-much-longer-new-token"));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    // Limit and handler are back before these checks, since reporting a failure may itself write
    // to a file. Old bytes intact and a single directory entry mean that neither a truncated token
    // nor a partial temporary file is left.
    QVERIFY(readAll(tokenPath()) == "old-token\n");
    QVERIFY(settings::loadToken() == QStringLiteral("old-token"));
    QCOMPARE(tokenDirEntries(), QStringList{QStringLiteral("token")});
}

void TestTokenStore::clearToken()
{
    settings::clearToken(); // no file yet: nothing to do, nothing to report
    QVERIFY(!QFile::exists(tokenPath()));
    settings::saveToken(QStringLiteral("t2"));
    QVERIFY(QFile::exists(tokenPath()));
    settings::clearToken();
    QVERIFY(!QFile::exists(tokenPath()));
    QVERIFY(settings::loadToken().isEmpty());
}

void TestTokenStore::unusableTokenFile_data()
{
    // How the token's place gets filled: a function that makes it.
    using Make = std::function<void()>;
    // The column holds a function, so each row builds its odd file when it runs, after init() has
    // cleared the configuration. The fetched type must match the column's, which is why the alias
    // is the same in both methods.
    QTest::addColumn<Make>("make");
    QTest::newRow("line break inside") << Make([] { writeFile(tokenPath(), "abc\r\nX-Evil: 1\n", 0600); });
    QTest::newRow("tab inside") << Make([] { writeFile(tokenPath(), "abc\tdef\n", 0600); });
    // The explicit length 8 carries the bytes past the NUL; without it the array would end after
    // "abc".
    QTest::newRow("NUL inside") << Make([] { writeFile(tokenPath(), QByteArray("abc\0def\n", 8), 0600); });
    QTest::newRow("DEL inside") << Make([] {
        // The literal is split because a hex escape swallows every hex digit that follows, and d,
        // e and f are hex digits.
        writeFile(tokenPath(),
                  "abc\x7f"
                  "def\n",
                  0600);
    });
    // 65536 plain letters contain no forbidden character, so size is the sole reason to refuse
    // this file.
    QTest::newRow("64 KiB") << Make([] { writeFile(tokenPath(), QByteArray(64 * 1024, 'a'), 0600); });
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    QTest::newRow("FIFO") << Make([] {
        QDir().mkpath(tokenDir());
        QCOMPARE(::mkfifo(QFile::encodeName(tokenPath()).constData(), 0600), 0);
    });
    // Reading /dev/zero never reaches an end, so a loader that reads to the end of the file would
    // not return.
    QTest::newRow("link to /dev/zero") << Make([] {
        QDir().mkpath(tokenDir());
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), tokenPath()));
    });
    QTest::newRow("directory") << Make([] { QVERIFY(QDir().mkpath(tokenPath())); });
}

void TestTokenStore::unusableTokenFile()
{
    using Make = std::function<void()>;
    QFETCH(Make, make);
    make();
    // This stops a row whose make() failed, since a missing file would also load as an empty token
    // and pass. exists() follows links, so the second half accepts a link by itself.
    QVERIFY(QFileInfo::exists(tokenPath()) || QFileInfo(tokenPath()).isSymLink());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(settings::loadToken().isEmpty());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

TEVRA_TEST_MAIN(TestTokenStore)
#include "tst_tokenstore.moc"
