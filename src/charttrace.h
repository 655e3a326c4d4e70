#pragma once

#include <QGraphicsObject>
#include <QPointer>
#include <QRectF>

class QChart;
class QChartView;
class QPainter;
class QStyleOptionGraphicsItem;
class QWidget;
class QXYSeries;

// A line series on linear axes (value or time axes) drawn over its chart's
// plot area in the chart's own item's stead. The chart's item strokes each segment on its own and outlines
// the whole line for its hover shape at every layout, which for a month of one-minute points costs more than
// reading the answer at all. The trace draws the same line with the series' own pen, at the same place and
// under the same clip, but strokes only what can show: where a quarter of a device pixel column holds many
// points, the points between its first, lowest, highest and last are passed over. The series keeps every
// point.
class ChartTrace : public QGraphicsObject
{
    Q_OBJECT
public:
    // Puts `chart`, which holds `series` on its axes, on `view` with a trace
    // for the series, leaving the chart's own item for the series without
    // points, so neither its layout nor its paint goes through them.
    static void showOn(QChartView *view, QChart *chart, QXYSeries *series);

    ChartTrace(QChart *chart, QXYSeries *series);

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    void followPlotArea();

    QChart *chart;
    QPointer<QXYSeries> series;
    QRectF clip;
};
