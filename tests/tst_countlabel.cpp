#include "countlabel.h"
#include "icons.h"
#include "testmain.h"

#include <QImage>

namespace {

const QStringList Statuses{"critical", "warning", "stale", "ok"};

// Whether a pixel is mostly `color` laid over the background `ground`, as the
// edges of antialiased letters are: a blend of at least half the colour,
// with little left over that the blend does not explain.
bool paintedIn(QRgb pixel, const QColor &color, const QColor &ground)
{
    const double d[] = {double(qRed(pixel) - ground.red()), double(qGreen(pixel) - ground.green()),
                        double(qBlue(pixel) - ground.blue())};
    const double e[] = {double(color.red() - ground.red()), double(color.green() - ground.green()),
                        double(color.blue() - ground.blue())};
    const double share =
        (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) / (e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    const double rest = qAbs(d[0] - share * e[0]) + qAbs(d[1] - share * e[1]) + qAbs(d[2] - share * e[2]);
    return share > 0.5 && rest < 24;
}

// For each status colour, the columns of the label's image with a pixel of that colour.
QHash<QString, QList<int>> colouredColumns(QWidget *label)
{
    const QImage image = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor ground = label->palette().color(label->backgroundRole());
    QHash<QString, QList<int>> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            for (const QString &status : Statuses) {
                if (paintedIn(image.pixel(x, y), icons::statusColor(status), ground)) {
                    if (columns[status].isEmpty() || columns[status].last() != x)
                        columns[status].append(x);
                }
            }
        }
    }
    return columns;
}

} // namespace

class TestCountLabel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countsInTheirColours_data();
    void countsInTheirColours();
    void textSetOtherwiseIsPlain();
};

void TestCountLabel::countsInTheirColours_data()
{
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QString>("text");
    QTest::newRow("every count") << QList<int>{1, 2, 3, 40, 46}
                                 << QStringLiteral("1 kritiska · 2 varningar · 3 stale · 40 ok av 46");
    QTest::newRow("zeros stay in the text colour")
        << QList<int>{0, 5, 0, 131, 140}
        << QStringLiteral("0 kritiska · 5 varningar · 0 stale · 131 ok av 140");
    QTest::newRow("only a critical one")
        << QList<int>{1, 0, 0, 0, 1} << QStringLiteral("1 kritiska · 0 varningar · 0 stale · 0 ok av 1");
    QTest::newRow("negative count is shown and coloured")
        << QList<int>{-2, 0, 0, 0, 0} << QStringLiteral("-2 kritiska · 0 varningar · 0 stale · 0 ok av 0");
}

void TestCountLabel::countsInTheirColours()
{
    QFETCH(QList<int>, counts);
    QFETCH(QString, text);
    CountLabel label;
    label.setCounts(counts[0], counts[1], counts[2], counts[3], counts[4]);
    QCOMPARE(label.text(), text);
    label.resize(label.sizeHint());

    // Each coloured part lies where the plain text has it: "1 kritiska" from
    // its first character to its last, and no other colour is in between.
    const QHash<QString, QList<int>> columns = colouredColumns(&label);
    const QFontMetrics metrics(label.font());
    const QStringList parts = text.split(QStringLiteral(" · "));
    int start = 0;
    for (int i = 0; i < Statuses.size(); ++i) {
        const QString part = i == 3 ? parts[i].section(QLatin1Char(' '), 0, 1) : parts[i];
        const int begin = metrics.horizontalAdvance(text.left(start));
        const int end = metrics.horizontalAdvance(text.left(start + int(part.size())));
        const QList<int> seen = columns.value(Statuses[i]);
        if (counts[i] == 0) {
            QVERIFY2(seen.isEmpty(), qPrintable(Statuses[i]));
        } else {
            QVERIFY2(!seen.isEmpty(), qPrintable(Statuses[i]));
            QVERIFY2(seen.first() >= begin - 1 && seen.last() <= end + 1,
                     qPrintable(QStringLiteral("%1 painted at %2..%3, its text spans %4..%5")
                                    .arg(Statuses[i])
                                    .arg(seen.first())
                                    .arg(seen.last())
                                    .arg(begin)
                                    .arg(end)));
            // The part is painted across its whole width, not a pixel or two of it.
            QVERIFY2(seen.last() - seen.first() > (end - begin) / 2, qPrintable(Statuses[i]));
        }
        start += int(parts[i].size()) + 3;
    }
}

void TestCountLabel::textSetOtherwiseIsPlain()
{
    CountLabel label;
    label.setCounts(3, 2, 1, 0, 6);
    label.setText(QStringLiteral("3 kritiska · 2 varningar"));
    label.resize(label.sizeHint());
    QVERIFY(colouredColumns(&label).isEmpty());
}

TEVRA_TEST_MAIN(TestCountLabel)
#include "tst_countlabel.moc"
