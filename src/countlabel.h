#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QTextLayout>

// The status line's counts. Its text stays the plain counts line, for
// whatever reads the label (screen readers, copy and paste); only the
// painting picks out each count that is not zero in the colour of its
// status word.
class CountLabel : public QLabel
{
public:
    explicit CountLabel(QWidget *parent = nullptr);

    void setCounts(int critical, int warning, int stale, int ok, int total);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The text the colours were worked out for: a text set any other way is
    // painted as a plain label would paint it.
    QString colouredText;
    QList<QTextLayout::FormatRange> colours;
};
