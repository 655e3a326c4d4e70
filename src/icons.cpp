#include "icons.h"

#include "statuswords.h"

#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace icons {
namespace {

// Made once from the status table: the painted icons ask for a colour every time.
const QHash<QString, QColor> &statusColors()
{
    static const QHash<QString, QColor> colors = [] {
        QHash<QString, QColor> made;
        for (const QString &word : statuswords::words())
            made.insert(word, QColor(statuswords::colourName(word)));
        return made;
    }();
    return colors;
}

const QColor &fallbackColor()
{
    static const QColor other(statuswords::colourName(QString()));
    return other;
}

// A transparent square painted by `draw` with an antialiased painter whose
// brush is the status colour and which has no outline pen. It is `size`
// pixels across as the application lays out, painted with as many device
// pixels as the densest screen has for them, so it stays sharp there;
// `draw` works in layout pixels either way.
template <typename Draw> QIcon paintedIcon(const QString &status, int size, Draw draw)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(statusColor(status)));
    draw(painter);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QColor statusColor(const QString &status)
{
    const auto &colors = statusColors();
    const auto it = colors.constFind(status);
    return it != colors.cend() ? *it : fallbackColor();
}

QIcon tevraIcon(const QString &status, int size)
{
    return paintedIcon(status, size, [size](QPainter &painter) {
        const QRectF whole(0, 0, size, size);
        const qreal radius = 0.18 * size;
        painter.drawRoundedRect(whole, radius, radius, Qt::AbsoluteSize);

        QFont font(QStringLiteral("Arial"), int(0.55 * size));
        font.setWeight(QFont::Bold);
        font.setItalic(false);
        painter.setFont(font);
        painter.setPen(QColor(QStringLiteral("#ffffff")));
        painter.drawText(whole, Qt::AlignCenter, QStringLiteral("T"));
    });
}

QIcon dotIcon(const QString &status, int size)
{
    return paintedIcon(status, size,
                       [size](QPainter &painter) { painter.drawEllipse(QRect(1, 1, size - 2, size - 2)); });
}

} // namespace icons
