/*
 * Shows status counts as one line of plain text with the non-zero parts coloured. setCounts()
 * builds the text together with its colour ranges and gives the plain text to QLabel, which sizes
 * the label from it; paintEvent() then draws that same text with the ranges applied.
 */
#include "countlabel.h"

#include "icons.h"

#include <QPainter>
#include <QStyle>
#include <QTextCharFormat>

#include <cmath>

namespace {

const QString Separator = QStringLiteral(" · ");

} // namespace

CountLabel::CountLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void CountLabel::setCounts(int critical, int warning, int stale, int ok, int total)
{
    struct Part
    {
        int count;
        const char *words;
        const char *status;
    };
    const Part parts[] = {{critical, " kritiska", "critical"},
                          {warning, " varningar", "warning"},
                          {stale, " stale", "stale"},
                          {ok, " ok", "ok"}};
    QString text;
    QList<QTextLayout::FormatRange> ranges;
    for (const Part &part : parts) {
        if (!text.isEmpty())
            text += Separator;
        // Ranges count characters of the whole line: with 2 critical and 1 warning, "2 kritiska"
        // starts at 0 with length 10, and after the three-character separator "1 varningar" starts
        // at 13.
        const int start = int(text.size());
        text += QString::number(part.count) + QLatin1String(part.words);
        // A zero in red or amber would draw the eye to nothing.
        if (part.count != 0) {
            QTextCharFormat format;
            format.setForeground(icons::statusColor(QLatin1String(part.status)));
            ranges.append({start, int(text.size()) - start, format});
        }
    }
    text += QStringLiteral(" av %1").arg(total);
    colouredText = text;
    colours = ranges;
    setText(text);
}

void CountLabel::paintEvent(QPaintEvent *event)
{
    // QLabel paints when every count is zero, and also when setText() was called directly, since
    // the stored ranges would then belong to another text.
    if (colours.isEmpty() || text() != colouredText) {
        QLabel::paintEvent(event);
        return;
    }
    // One layout of the whole line, so the coloured parts sit exactly where
    // the plain text, which the label's size was worked out from, would.
    QTextLayout layout(colouredText, font(), this);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // Rounded up, since whole pixels below the fractional text size would align the line in too
    // small a box.
    const QSize textSize(int(std::ceil(line.naturalTextWidth())), int(std::ceil(line.height())));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QRect placed = QStyle::alignedRect(
        layoutDirection(), QStyle::visualAlignment(layoutDirection(), alignment()), textSize, area);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setClipRect(area);
    layout.draw(&painter, placed.topLeft(), colours);
}
