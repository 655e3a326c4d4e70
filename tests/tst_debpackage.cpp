/*
 * Runs Debian's packaging tools and binutils on a built package and compares what they print with
 * expected values. The set-up step lists the archive into a map from path to mode and owner and
 * extracts it into a temporary directory. The tests then read that map, the extracted tree, or the
 * control fields that dpkg-deb prints afresh for each question. Qt Test calls the set-up first,
 * and a skip or failure there keeps the tests from running, so they can rely on both results.
 * Expected names, versions and paths come in as macros from the build.
 */
#include "icons.h"
#include "testmain.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// The Debian package that the build makes, as dpkg and lintian see it: its
// control fields, the files it puts on a machine and their modes, and the
// dependencies that bring Debian's own Qt.
namespace {

#ifdef TEVRA_DEB
const QString debFile = QStringLiteral(TEVRA_DEB);
#else
// Left empty when the build defines no package path; initTestCase sees this and skips the whole
// class.
const QString debFile;
#endif

// Keeps the leading "./" because it is compared with paths as dpkg-deb lists them. Appended to the
// extraction directory it gives "dir/./usr/bin/tevra-gui", which names the same file.
const QString Program = QStringLiteral("./usr/bin/tevra-gui");
// Feeds the file rows, the list of permitted files and the icon comparison, so a size added here
// is at once required, permitted and compared pixel by pixel.
const QList<int> IconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// One arg() call fills both places of %1, so 16 gives "16x16".
QString iconPath(int size)
{
    return QStringLiteral("./usr/share/icons/hicolor/%1x%1/apps/tevra-gui.png").arg(size);
}

// An unreadable file gives the same empty result as an empty one, so a caller has to look for
// known content as well, as desktopEntry does.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a command to its end; gives its standard output, its exit code in `code`
// and its standard error in `errors`.
QByteArray run(const QString &program, const QStringList &arguments, int *code = nullptr,
               QByteArray *errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // The wait is bounded at two minutes. A process still running then is killed and given up to
    // five seconds to end, so that its exit status is settled before it is read below.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A process ended by a signal, such as one killed above, has no exit code of its own and is
    // reported as -1, which the callers' comparisons with 0 reject.
    if (code)
        *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (errors)
        *errors = process.readAllStandardError();
    return process.readAllStandardOutput();
}

// Trimming takes off the newline that ends the printed value; controlFields compares exactly and
// would fail on it.
QString field(const QString &name)
{
    return QString::fromUtf8(run(QStringLiteral("dpkg-deb"), {"-f", debFile, name})).trimmed();
}

// The package names of a Depends field, without versions or alternatives' bars.
QStringList dependedPackages()
{
    QStringList names;
    // Commas and bars both separate names: "a (>= 1) | b, c" is split into three entries, which
    // trimming and cutting at the first space turn into a, b and c. An alternative therefore
    // counts as a dependency like any other.
    static const QRegularExpression separator(QStringLiteral("[,|]"));
    for (const QString &entry : field(QStringLiteral("Depends")).split(separator))
        names.append(entry.trimmed().section(QLatin1Char(' '), 0, 0));
    return names;
}

} // namespace

// Both data members are filled by initTestCase and only read afterwards, so the tests do not
// depend on each other's order.
class TestDebPackage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void controlFields_data();
    void controlFields();
    void dependsOnRuntimeFiles_data();
    void dependsOnRuntimeFiles();
    void dependsOnEveryLinkedLibrary();
    void files_data();
    void files();
    void nothingElse();
    void program();
    void desktopEntry();
    void icons_data();
    void icons();
    void changelog();
    void lintian();

private:
    // Path (as dpkg-deb lists it, "./usr/…") to its mode and owner, "-rw-r--r-- root/root".
    QMap<QString, QString> listing;
    QTemporaryDir unpacked;
};

void TestDebPackage::initTestCase()
{
    if (debFile.isEmpty())
        QSKIP("sanitizer builds make no package");
    QVERIFY2(QFileInfo(debFile).isFile(), qPrintable(debFile));
    int code = -1;
    const QByteArray contents = run(QStringLiteral("dpkg-deb"), {"--contents", debFile}, &code);
    QCOMPARE(code, 0);
    for (const QByteArray &line : contents.split('\n')) {
        // A line holds mode, owner, size, date, time and path, padded with a varying number of
        // spaces; skipping empty parts puts the path at index 5. The empty piece after the last
        // newline has no columns and is dropped by the size check.
        const QStringList columns = QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.size() >= 6)
            listing.insert(columns.at(5), columns.at(0) + QLatin1Char(' ') + columns.at(1));
    }
    QVERIFY(!listing.isEmpty());
    QVERIFY(unpacked.isValid());
    run(QStringLiteral("dpkg-deb"), {"--extract", debFile, unpacked.path()}, &code);
    QCOMPARE(code, 0);
}

void TestDebPackage::controlFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("package") << "Package" << TEVRA_EXECUTABLE_NAME;
    QTest::newRow("version with the package release") << "Version" << TEVRA_PACKAGE_VERSION;
    // Asked of dpkg when the test runs, so the expected value follows the machine and a package
    // built for another architecture fails.
    QTest::newRow("architecture of this machine")
        << "Architecture"
        << QString::fromUtf8(run(QStringLiteral("dpkg"), {"--print-architecture"})).trimmed();
    QTest::newRow("maintainer") << "Maintainer" << TEVRA_PACKAGE_MAINTAINER;
    QTest::newRow("section") << "Section"
                             << "net";
    QTest::newRow("priority") << "Priority"
                              << "optional";
}

void TestDebPackage::controlFields()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QCOMPARE(field(name), value);
}

void TestDebPackage::dependsOnRuntimeFiles_data()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("the toolkit's Swedish texts") << "qt6-translations-l10n";
    QTest::newRow("the emoji font") << "fonts-noto-color-emoji";
}

// Files the program opens at run time, which no library of it names.
void TestDebPackage::dependsOnRuntimeFiles()
{
    QFETCH(QString, package);
    QVERIFY2(dependedPackages().contains(package), qPrintable(field(QStringLiteral("Depends"))));
}

// Every library the program is linked with comes from a Debian package that
// the package depends on, so apt brings the system's Qt instead of a copy.
void TestDebPackage::dependsOnEveryLinkedLibrary()
{
    const QStringList depends = dependedPackages();
    const QByteArray headers =
        run(QStringLiteral("objdump"), {"-p", unpacked.path() + QLatin1Char('/') + Program});
    int needed = 0;
    for (const QByteArray &line : headers.split('\n')) {
        // A wanted line reads "  NEEDED   libQt6Core.so.6"; simplified() reduces its padding to
        // single spaces, leaving exactly two words. These are the libraries the program names
        // itself, not those that they need in turn.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 2 || words.at(0) != "NEEDED")
            continue;
        ++needed;
        const QString library = QString::fromUtf8(words.at(1));
        int code = -1;
        // The slash in the pattern makes the library's whole file name match, in whatever
        // directory it is installed. A name that no installed package owns gives a non-zero exit
        // code.
        const QByteArray owners = run(QStringLiteral("dpkg-query"), {"--search", "*/" + library}, &code);
        QVERIFY2(code == 0, qPrintable(library));
        bool depended = false;
        for (const QByteArray &owner : owners.split('\n')) {
            // An owner line such as "libc6:amd64: /usr/lib/…" is cut at its first colon, leaving
            // "libc6". Several packages may hold a file of that name; one of them among the
            // dependencies is enough.
            const QString package = QString::fromUtf8(owner).section(QLatin1Char(':'), 0, 0);
            depended = depended || (!package.isEmpty() && depends.contains(package));
        }
        QVERIFY2(depended, qPrintable(library + QStringLiteral(" from ") + QString::fromUtf8(owners)));
    }
    // Without this, empty output from objdump would skip the loop body and let the test pass with
    // nothing checked.
    QVERIFY(needed > 0);
}

void TestDebPackage::files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");
    QTest::newRow("program") << Program << "-rwxr-xr-x";
    QTest::newRow("menu entry") << "./usr/share/applications/tevra-gui.desktop"
                                << "-rw-r--r--";
    QTest::newRow("Swedish manual page") << "./usr/share/man/sv/man1/tevra-gui.1.gz"
                                         << "-rw-r--r--";
    QTest::newRow("copyright") << "./usr/share/doc/tevra-gui/copyright"
                               << "-rw-r--r--";
    QTest::newRow("changelog") << "./usr/share/doc/tevra-gui/changelog.Debian.gz"
                               << "-rw-r--r--";
    QTest::newRow("lintian overrides") << "./usr/share/lintian/overrides/tevra-gui"
                                       << "-rw-r--r--";
    for (int size : IconSizes)
        QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(size))) << iconPath(size) << "-rw-r--r--";
}

void TestDebPackage::files()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);
    // A path that is not in the package gives an empty string here, so a missing file fails just
    // as a wrong mode or owner does.
    QCOMPARE(listing.value(path), mode + QStringLiteral(" root/root"));
}

// Besides the files above only their directories: no Qt library or plug-in
// of its own, nothing outside /usr.
void TestDebPackage::nothingElse()
{
    // Repeats the paths of files_data: a newly packaged file must be added here to be permitted,
    // and there to have its mode checked.
    QStringList expected = {Program,
                            QStringLiteral("./usr/share/applications/tevra-gui.desktop"),
                            QStringLiteral("./usr/share/man/sv/man1/tevra-gui.1.gz"),
                            QStringLiteral("./usr/share/doc/tevra-gui/copyright"),
                            QStringLiteral("./usr/share/doc/tevra-gui/changelog.Debian.gz"),
                            QStringLiteral("./usr/share/lintian/overrides/tevra-gui")};
    for (int size : IconSizes)
        expected.append(iconPath(size));
    for (auto it = listing.cbegin(); it != listing.cend(); ++it) {
        QVERIFY2(it.key().startsWith(QLatin1String("./usr/")), qPrintable(it.key()));
        // Whatever is not a directory, a symbolic link included, has to be in the list above.
        if (it.value().startsWith(QLatin1Char('d')))
            QCOMPARE(it.value(), QStringLiteral("drwxr-xr-x root/root"));
        else
            QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
    }
    // The loop above rejects extra files and this one missing files; together they fix the exact
    // set.
    for (const QString &path : expected)
        QVERIFY2(listing.contains(path), qPrintable(path));
}

// Stripped, and without a library search path of its own: its Qt is the system's.
void TestDebPackage::program()
{
    const QString path = unpacked.path() + QLatin1Char('/') + Program;
    int code = -1;
    const QByteArray sections = run(QStringLiteral("readelf"), {"--section-headers", "--wide", path}, &code);
    QCOMPARE(code, 0);
    // Shows that readelf did print section names, so that the two absences below mean something.
    QVERIFY(sections.contains(".text"));
    QVERIFY(!sections.contains(".symtab"));
    QVERIFY(!sections.contains(".debug_"));
    const QByteArray dynamic = run(QStringLiteral("readelf"), {"--dynamic", "--wide", path}, &code);
    QCOMPARE(code, 0);
    QVERIFY(dynamic.contains("libQt6Widgets.so.6"));
    // "RUNPATH" does not contain "RPATH", so each of the two tags needs its own search.
    QVERIFY(!dynamic.contains("RPATH"));
    QVERIFY(!dynamic.contains("RUNPATH"));
}

// The same entry as the application directory's: the menu starts the program by its name.
void TestDebPackage::desktopEntry()
{
    const QByteArray entry =
        fileContent(unpacked.path() + QStringLiteral("/usr/share/applications/tevra-gui.desktop"));
    QCOMPARE(entry, fileContent(QStringLiteral(TEVRA_DESKTOP_ENTRY)));
    // The newlines on both sides match a whole line, so an added argument after the name would
    // fail. They also catch two unreadable files, which would compare as equal above.
    QVERIFY(entry.contains("\nExec=tevra-gui\n"));
    QVERIFY(entry.contains("\nIcon=tevra-gui\n"));
}

void TestDebPackage::icons_data()
{
    QTest::addColumn<int>("size");
    for (int size : IconSizes)
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

// Each size drawn for itself, not scaled from another.
void TestDebPackage::icons()
{
    QFETCH(int, size);
    const QImage written(unpacked.path() + QLatin1Char('/') + iconPath(size));
    // An icon that cannot be read loads as a null image of size 0x0 and fails here, before any
    // pixels are compared.
    QCOMPARE(written.size(), QSize(size, size));
    const QImage drawn = icons::tevraIcon(QStringLiteral("ok"), size).pixmap(size, size).toImage();
    // Images of different formats do not compare as equal, so both are brought to one format
    // first.
    QCOMPARE(written.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32));
}

// dpkg takes a package's version from its newest changelog entry.
void TestDebPackage::changelog()
{
    const QString compressed =
        unpacked.path() + QStringLiteral("/usr/share/doc/tevra-gui/changelog.Debian.gz");
    int code = -1;
    const QByteArray text = run(QStringLiteral("gzip"), {"--decompress", "--stdout", compressed}, &code);
    QCOMPARE(code, 0);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("changelog")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write(text);
    // Closing writes out the buffered text before dpkg-parsechangelog, a separate process, opens
    // the file by name.
    plain.close();
    const auto entry = [&plain](const char *name) {
        return QString::fromUtf8(
                   run(QStringLiteral("dpkg-parsechangelog"), {"-l", plain.fileName(), "-S", name}))
            .trimmed();
    };
    QCOMPARE(entry("Source"), QStringLiteral(TEVRA_EXECUTABLE_NAME));
    QCOMPARE(entry("Version"), QStringLiteral(TEVRA_PACKAGE_VERSION));
    QCOMPARE(entry("Maintainer"), QStringLiteral(TEVRA_PACKAGE_MAINTAINER));
}

// No error and no warning; the overrides the package carries give their reasons.
void TestDebPackage::lintian()
{
    int code = -1;
    QByteArray errors;
    const QByteArray output =
        run(QStringLiteral("lintian"), {"--fail-on", "error,warning", debFile}, &code, &errors);
    // Compared before the exit code, so that a failure shows what lintian reported and not just a
    // number.
    QCOMPARE(output, QByteArray());
    QCOMPARE(code, 0);
}

TEVRA_TEST_MAIN(TestDebPackage)
#include "tst_debpackage.moc"
