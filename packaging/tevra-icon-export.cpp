// Writes the application icon as the PNG image of the application directory,
// drawn by the same code that gives the running program its window icon.
#include "icons.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tevra-icon-export SIZE FILE.png\n");
        return 2;
    }
    // Drawing needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int size = QString::fromLocal8Bit(argv[1]).toInt();
    if (size <= 0) {
        std::fprintf(stderr, "tevra-icon-export: SIZE must be a positive number\n");
        return 2;
    }
    const QImage image = icons::tevraIcon(QStringLiteral("ok"), size).pixmap(size, size).toImage();
    if (image.size() != QSize(size, size) || !image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "tevra-icon-export: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
