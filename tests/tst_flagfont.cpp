#include "flagfont.h"
#include "testmain.h"
#include "treemodel.h"

#include <QFile>
#include <QGlyphRun>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRawFont>
#include <QStandardItemModel>
#include <QTextLayout>

// The flags column's texts as the toolkit lays them out: every symbol has a
// glyph, whatever fonts the machine has, so none draws as an empty box.
namespace {

const char32_t DoNotDisturb = U'\U0001F515';
const char32_t CheckMark = U'\u2713';

QJsonObject fixture(const QString &name)
{
    QFile file(QStringLiteral(TEVRA_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The glyphs of the text in the application's font, with the substitutes the
// toolkit picks for what that font lacks; 0 is the font's empty box.
QList<quint32> laidOutGlyphs(const QString &text)
{
    QTextLayout layout(text, QApplication::font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    const QList<QGlyphRun> runs = layout.glyphRuns();
    for (const QGlyphRun &run : runs)
        glyphs += run.glyphIndexes();
    return glyphs;
}

} // namespace

class TestFlagFont : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void familyHasSymbols_data();
    void familyHasSymbols();
    void flagsHaveGlyphs_data();
    void flagsHaveGlyphs();
};

// Before anything is laid out, as at start-up.
void TestFlagFont::initTestCase()
{
    QVERIFY(flagfont::install());
}

void TestFlagFont::familyHasSymbols_data()
{
    QTest::addColumn<uint>("symbol");
    QTest::newRow("do not disturb") << uint(DoNotDisturb);
    QTest::newRow("check mark") << uint(CheckMark);
}

void TestFlagFont::familyHasSymbols()
{
    QFETCH(uint, symbol);
    QFont font(flagfont::Family);
    QCOMPARE(QFontInfo(font).family(), flagfont::Family);
    QVERIFY(QRawFont::fromFont(font).supportsCharacter(symbol));
}

void TestFlagFont::flagsHaveGlyphs_data()
{
    QTest::addColumn<QString>("text");
    QStandardItemModel model;
    treemodel::buildTreeModel(fixture(QStringLiteral("tree_flags.json")), &model);
    const QStringList texts = treemodel::flagTexts(&model);
    // Every kind of flag, so a symbol the flags gain shows here.
    QCOMPARE(texts.size(), 6);
    for (const QString &text : texts)
        QTest::newRow(qPrintable(text)) << text;
}

void TestFlagFont::flagsHaveGlyphs()
{
    QFETCH(QString, text);
    QVERIFY(text.contains(QChar(CheckMark)) || text.contains(QString::fromUcs4(&DoNotDisturb, 1)));
    const QList<quint32> glyphs = laidOutGlyphs(text);
    QVERIFY(!glyphs.isEmpty());
    QVERIFY2(!glyphs.contains(0), qPrintable(text));
}

TEVRA_TEST_MAIN(TestFlagFont)
#include "tst_flagfont.moc"
