/*
 * Checks the painted status icons pixel by pixel: the colour table, the round dot and the rounded
 * square with its white letter. Expected body colours come from icons::statusColor(), whose own
 * values are pinned to literal hex codes in one test, so an error in that table shows there and
 * not in the pixel checks. The dot and letter tests read images at the application's own screen
 * ratio and assume it is 1. For ratio 2 the executable starts itself again with a scale factor in
 * the environment and runs just the one test that adapts its arithmetic to the ratio.
 */
#include "icons.h"
#include "testmain.h"

#include <QImage>
#include <QProcess>

namespace {

// QIcon::pixmap() with a plain size follows the application's device pixel ratio, so the image
// measures size by size only at ratio 1. ARGB32 stores colours not multiplied by alpha.
QImage imageOf(const QIcon &icon, int size)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool isTransparent(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) == 0;
}

// The bounds are strict, so 231 is the lowest channel value that counts. Smoothed letter edges
// that blend far into the body colour fall out, and so does the lightest body tested, #9ca3af,
// whose channels are 156, 163 and 175.
bool isNearWhite(QRgb pixel)
{
    return qAlpha(pixel) == 255 && qRed(pixel) > 230 && qGreen(pixel) > 230 && qBlue(pixel) > 230;
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void statusColor_data();
    void statusColor();
    void dotIcon_data();
    void dotIcon();
    void tevraIcon_data();
    void tevraIcon();
    void paintedForScreenRatio();
    void sharpOnDoubleDensityScreen();
};

// Words outside the table fall back to #6b7280. Pending and ignored expect that same grey, so
// their rows would pass even without entries of their own; "none" is the grey that differs. The
// lookup is case-sensitive: "OK" gets the fallback, not the green of "ok".
void TestIcons::statusColor_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("color");

    QTest::newRow("ok") << "ok"
                        << "#15803d";
    QTest::newRow("warning") << "warning"
                             << "#b45309";
    QTest::newRow("critical") << "critical"
                              << "#b91c1c";
    QTest::newRow("unknown") << "unknown"
                             << "#6d28d9";
    QTest::newRow("pending") << "pending"
                             << "#6b7280";
    QTest::newRow("stale") << "stale"
                           << "#92400e";
    QTest::newRow("ignored") << "ignored"
                             << "#6b7280";
    QTest::newRow("none has its own lighter grey") << "none"
                                                   << "#9ca3af";
    QTest::newRow("capitals are another word") << "OK"
                                               << "#6b7280";
    QTest::newRow("empty text") << ""
                                << "#6b7280";
    QTest::newRow("word not in the table") << "degraded"
                                           << "#6b7280";
}

void TestIcons::statusColor()
{
    QFETCH(QString, status);
    QFETCH(QString, color);
    const QColor actual = icons::statusColor(status);
    QCOMPARE(actual.name(), color);
    // name() gives #rrggbb without the alpha channel, so a translucent colour would pass the
    // comparison above.
    QCOMPARE(actual.alpha(), 255);
}

void TestIcons::dotIcon_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("size");

    QTest::newRow("ok, tree size") << "ok" << 12;
    QTest::newRow("critical, tree size") << "critical" << 12;
    QTest::newRow("unknown word, larger") << "whatever" << 20;
}

void TestIcons::dotIcon()
{
    QFETCH(QString, status);
    QFETCH(int, size);

    const QIcon icon = icons::dotIcon(status, size);
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(size, size)});
    const QImage image = imageOf(icon, size);
    QCOMPARE(image.size(), QSize(size, size));

    // One transparent pixel all round the disc.
    for (int i = 0; i < size; ++i) {
        QVERIFY2(isTransparent(image, i, 0), qPrintable(QStringLiteral("top edge at %1").arg(i)));
        QVERIFY2(isTransparent(image, i, size - 1), qPrintable(QStringLiteral("bottom edge at %1").arg(i)));
        QVERIFY2(isTransparent(image, 0, i), qPrintable(QStringLiteral("left edge at %1").arg(i)));
        QVERIFY2(isTransparent(image, size - 1, i), qPrintable(QStringLiteral("right edge at %1").arg(i)));
    }
    // Round, not square: the corners of the inner square stay clear.
    QVERIFY(isTransparent(image, 1, 1));
    QVERIFY(isTransparent(image, size - 2, size - 2));

    const QColor body = icons::statusColor(status);
    // With an even size the centre falls between four pixels. For size 12 these are (6, 6) and (5,
    // 5), both far enough from the rim to hold the unblended body colour.
    QCOMPARE(image.pixelColor(size / 2, size / 2), body);
    QCOMPARE(image.pixelColor(size / 2 - 1, size / 2 - 1), body);

    // The disc spans size - 2 pixels across its middle row.
    int covered = 0;
    for (int x = 0; x < size; ++x)
        if (qAlpha(image.pixel(x, size / 2)) > 0)
            ++covered;
    // Partly covered rim pixels count too, since alpha above 0 is enough. Size 12 must give 10.
    QCOMPARE(covered, size - 2);
}

void TestIcons::tevraIcon_data()
{
    QTest::addColumn<QString>("status");

    QTest::newRow("critical") << "critical";
    QTest::newRow("ok") << "ok";
    QTest::newRow("none") << "none";
}

void TestIcons::tevraIcon()
{
    QFETCH(QString, status);
    const int size = 64;

    const QIcon icon = icons::tevraIcon(status, size);
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(size, size)});
    const QImage image = imageOf(icon, size);
    QCOMPARE(image.size(), QSize(size, size));

    // Rounded corners with a radius of 11.52 pixels: clear at (2, 2), filled at (5, 5) and along the edges.
    for (const QPoint corner : {QPoint(0, 0), QPoint(2, 2), QPoint(size - 3, 2), QPoint(2, size - 3),
                                QPoint(size - 3, size - 3), QPoint(size - 1, size - 1)})
        QVERIFY2(isTransparent(image, corner.x(), corner.y()),
                 qPrintable(QStringLiteral("corner pixel %1,%2").arg(corner.x()).arg(corner.y())));
    // The corner circle is centred at (11.52, 11.52). The far corner of pixel (5, 5) lies 6.52 ·
    // √2 ≈ 9.2 from it, inside the radius, so the pixel is fully covered. The near corner of pixel
    // (2, 2) lies 8.52 · √2 ≈ 12.0 away, outside it, so that pixel is fully clear.
    const QColor body = icons::statusColor(status);
    for (const QPoint inside : {QPoint(5, 5), QPoint(size - 6, size - 6), QPoint(0, size / 2),
                                QPoint(size / 2, 0), QPoint(size - 1, size / 2), QPoint(4, size / 2)})
        QVERIFY2(image.pixelColor(inside) == body,
                 qPrintable(QStringLiteral("body pixel %1,%2").arg(inside.x()).arg(inside.y())));

    // The white letter sits in the middle: its stem crosses the centre, its bar lies above it.
    bool whiteInCentre = false;
    // One near-white pixel in this 9 by 9 window is enough, so the stem may shift a little with
    // the font the machine provides.
    for (int y = size / 2 - 4; y <= size / 2 + 4; ++y)
        for (int x = size / 2 - 4; x <= size / 2 + 4; ++x)
            whiteInCentre = whiteInCentre || isNearWhite(image.pixel(x, y));
    QVERIFY(whiteInCentre);
    // Columns 0 to 31 count as left and 32 to 63 as right, rows likewise as top and bottom. The
    // sides may differ by a fifth of the total: 500 white pixels allow a difference of 100.
    int whiteLeft = 0;
    int whiteRight = 0;
    int whiteTop = 0;
    int whiteBottom = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!isNearWhite(image.pixel(x, y)))
                continue;
            (x < size / 2 ? whiteLeft : whiteRight)++;
            (y < size / 2 ? whiteTop : whiteBottom)++;
        }
    }
    // Centred horizontally; top-heavy like a T.
    QVERIFY2(qAbs(whiteLeft - whiteRight) <= (whiteLeft + whiteRight) / 5,
             qPrintable(QStringLiteral("left %1, right %2").arg(whiteLeft).arg(whiteRight)));
    QVERIFY2(whiteTop > whiteBottom,
             qPrintable(QStringLiteral("top %1, bottom %2").arg(whiteTop).arg(whiteBottom)));
    // A 35 point bold letter covers a good part of the square, but far from all of it.
    QVERIFY2(whiteLeft + whiteRight > 150 && whiteLeft + whiteRight < 1200,
             qPrintable(QString::number(whiteLeft + whiteRight)));
}

// Runs at the ratio the environment gives the application: 1 in the suite,
// 2 when sharpOnDoubleDensityScreen starts it again with a scale factor.
void TestIcons::paintedForScreenRatio()
{
    const QString factor = qEnvironmentVariable("QT_SCALE_FACTOR");
    const qreal ratio = factor.isEmpty() ? 1.0 : factor.toDouble();
    QCOMPARE(qApp->devicePixelRatio(), ratio);
    // The pixel arithmetic below needs a whole number of device pixels per layout pixel, so only
    // whole scale factors suit this test.
    const int r = int(ratio);

    const QPixmap dot = icons::dotIcon(QStringLiteral("critical"), 12).pixmap(QSize(12, 12), ratio);
    QCOMPARE(dot.deviceIndependentSize(), QSizeF(12, 12));
    QCOMPARE(dot.size(), QSize(12 * r, 12 * r));
    const QImage disc = dot.toImage().convertToFormat(QImage::Format_ARGB32);
    // The one-pixel border and the ten-pixel disc, each as many device pixels as a layout pixel has.
    for (int i = 0; i < disc.width(); ++i) {
        // At ratio 2 the image is 24 pixels wide, and rows and columns 0, 1, 22 and 23 must be
        // clear, which leaves a disc 20 pixels across.
        for (int edge = 0; edge < r; ++edge) {
            QVERIFY2(isTransparent(disc, i, edge) && isTransparent(disc, edge, i),
                     qPrintable(QStringLiteral("border at %1, %2").arg(i).arg(edge)));
            QVERIFY2(isTransparent(disc, i, disc.height() - 1 - edge) &&
                         isTransparent(disc, disc.width() - 1 - edge, i),
                     qPrintable(QStringLiteral("border at %1, %2").arg(i).arg(edge)));
        }
    }
    int covered = 0;
    for (int x = 0; x < disc.width(); ++x)
        covered += qAlpha(disc.pixel(x, disc.height() / 2)) > 0 ? 1 : 0;
    QCOMPARE(covered, 10 * r);
    QCOMPARE(disc.pixelColor(disc.width() / 2, disc.height() / 2),
             icons::statusColor(QStringLiteral("critical")));

    const QPixmap app = icons::tevraIcon(QStringLiteral("ok"), 64).pixmap(QSize(64, 64), ratio);
    QCOMPARE(app.deviceIndependentSize(), QSizeF(64, 64));
    QCOMPARE(app.size(), QSize(64 * r, 64 * r));
    const QImage square = app.toImage().convertToFormat(QImage::Format_ARGB32);
    // The corner radius of 11.52 layout pixels and the letter, in device pixels.
    QVERIFY(isTransparent(square, 2 * r, 2 * r));
    // At ratio 2 this is pixel (10, 10) against a radius of 23.04 device pixels; the clear pixel
    // checked before it is (4, 4).
    QCOMPARE(square.pixelColor(5 * r, 5 * r), icons::statusColor(QStringLiteral("ok")));
    QCOMPARE(square.pixelColor(0, 32 * r), icons::statusColor(QStringLiteral("ok")));
    int white = 0;
    for (int y = 0; y < square.height(); ++y)
        for (int x = 0; x < square.width(); ++x)
            white += isNearWhite(square.pixel(x, y)) ? 1 : 0;
    // An area grows with the square of the ratio: at ratio 2 the bounds become 600 and 4800.
    QVERIFY2(white > 150 * r * r && white < 1200 * r * r, qPrintable(QString::number(white)));
}

// Qt reads the scale factor when the application object is created, so a running suite can't
// change its ratio and a second process is needed.
void TestIcons::sharpOnDoubleDensityScreen()
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    run.setProcessEnvironment(environment);
    // Naming one test function keeps the child from running this one, which would start yet
    // another process.
    run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("paintedForScreenRatio")});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray output = run.readAllStandardOutput();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
    // Exit code 0 would also come from a skipped test; the PASS line proves that the checks ran
    // and held.
    QVERIFY2(output.contains("PASS   : TestIcons::paintedForScreenRatio()"), output.constData());
}

TEVRA_TEST_MAIN(TestIcons)
#include "tst_icons.moc"
