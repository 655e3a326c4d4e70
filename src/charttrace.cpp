#include "charttrace.h"

#include <QChart>
#include <QChartView>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QSignalBlocker>
#include <QXYSeries>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace {

// The stacking place of the chart's own series items: above grid and axes,
// below the legend.
constexpr qreal SeriesZValue = 4;
// Runs are reduced per quarter of a device pixel: over whole pixels, the
// edges of a dense line come out lighter than where every segment is stroked
// and their antialiased edges add up.
constexpr int BinsPerPixel = 4;

double fraction(double value)
{
    return value - std::floor(value);
}

// Where the chart puts a value of the series, in the trace's coordinates: the
// chart's own mapping of its linear axes, read at three corners of the
// points' extent.
struct Placement
{
    QPointF origin;
    QPointF base;
    double xScale;
    double yScale;

    QPointF operator()(const QPointF &value) const
    {
        return {base.x() + (value.x() - origin.x()) * xScale, base.y() + (value.y() - origin.y()) * yScale};
    }
};

std::optional<Placement> placementOf(QChart *chart, QXYSeries *series, const QList<QPointF> &points)
{
    const auto [left, right] = std::minmax_element(
        points.cbegin(), points.cend(), [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    const auto [low, high] = std::minmax_element(
        points.cbegin(), points.cend(), [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
    const double xSpan = right->x() > left->x() ? right->x() - left->x() : 1;
    const double ySpan = high->y() > low->y() ? high->y() - low->y() : 1;
    const QPointF origin(left->x(), low->y());
    const QPointF plotCorner = chart->plotArea().topLeft();
    const QPointF base = chart->mapToPosition(origin, series) - plotCorner;
    const QPointF farX = chart->mapToPosition(origin + QPointF(xSpan, 0), series) - plotCorner;
    const QPointF farY = chart->mapToPosition(origin + QPointF(0, ySpan), series) - plotCorner;
    const Placement placement{origin, base, (farX.x() - base.x()) / xSpan, (farY.y() - base.y()) / ySpan};
    // An axis without extent places nothing, and the chart draws nothing then.
    if (!std::isfinite(placement.xScale) || !std::isfinite(placement.yScale) || !std::isfinite(base.x()) ||
        !std::isfinite(base.y()))
        return std::nullopt;
    return placement;
}

// Runs of points inside one narrow column of device pixels, reduced to the
// points that decide what the column shows: the first, the lowest, the
// highest and the last, in the series' order. A column of up to four points
// keeps them all.
class ColumnReducer
{
public:
    ColumnReducer(QPainter *painter, int binsPerPixel)
        : painter(painter)
        , binsPerUnit(std::abs(painter->deviceTransform().m11()) * binsPerPixel)
        , binOffset(painter->deviceTransform().dx() * binsPerPixel)
    {}

    void add(const QPointF &point)
    {
        const double column = std::floor(point.x() * binsPerUnit + binOffset);
        if (count > 0 && column != currentColumn)
            flush();
        currentColumn = column;
        const Kept kept{count, point};
        if (count < int(opening.size()))
            opening[count] = kept;
        if (count == 0 || point.y() < lowest.point.y())
            lowest = kept;
        if (count == 0 || point.y() > highest.point.y())
            highest = kept;
        last = kept;
        ++count;
    }

    void flush()
    {
        if (count <= int(opening.size())) {
            for (int i = 0; i < count; ++i)
                lineTo(opening[i].point);
        } else {
            std::array<Kept, 4> kept{opening[0], lowest, highest, last};
            std::sort(kept.begin(), kept.end(),
                      [](const Kept &a, const Kept &b) { return a.index < b.index; });
            for (int i = 0; i < int(kept.size()); ++i) {
                if (i == 0 || kept[i].index != kept[i - 1].index)
                    lineTo(kept[i].point);
            }
        }
        count = 0;
    }

private:
    struct Kept
    {
        int index = 0;
        QPointF point;
    };

    // Each segment is stroked on its own, as the chart strokes its segments.
    void lineTo(const QPointF &point)
    {
        if (started)
            painter->drawLine(previous, point);
        previous = point;
        started = true;
    }

    QPainter *painter;
    double binsPerUnit;
    double binOffset;
    double currentColumn = 0;
    int count = 0;
    std::array<Kept, 4> opening;
    Kept lowest;
    Kept highest;
    Kept last;
    QPointF previous;
    bool started = false;
};

} // namespace

void ChartTrace::showOn(QChartView *view, QChart *chart, QXYSeries *series)
{
    new ChartTrace(chart, series);
    // The chart's item takes its points from the series whenever the plot area
    // is laid out; it finds none while the chart is laid out on the view, and
    // is not told of the points put back after.
    const QList<QPointF> points = series->points();
    {
        const QSignalBlocker quiet(series);
        series->replace(QList<QPointF>());
    }
    view->setChart(chart);
    const QSignalBlocker quiet(series);
    series->replace(points);
}

ChartTrace::ChartTrace(QChart *chart, QXYSeries *series)
    : QGraphicsObject(chart), chart(chart), series(series)
{
    setZValue(SeriesZValue);
    // A later layout (a resized window) hands the chart's item every point:
    // it works them out but is never seen, so the line is drawn once.
    series->setOpacity(0);
    connect(chart, &QChart::plotAreaChanged, this, &ChartTrace::followPlotArea);
    connect(series, &QXYSeries::pointsReplaced, this, [this] { update(); });
    followPlotArea();
}

QRectF ChartTrace::boundingRect() const
{
    return clip;
}

// The plot area, widened on each side by the fraction that puts its edge on a
// whole pixel, as the chart clips its own lines: a line along the plot area's
// edge shows, and nothing beyond the area does.
void ChartTrace::followPlotArea()
{
    const QRectF area = chart->plotArea();
    prepareGeometryChange();
    setPos(area.topLeft());
    const double left = fraction(area.left());
    const double top = fraction(area.top());
    const double right = std::max(left, fraction(area.width() + 0.5));
    const double bottom = std::max(top, fraction(area.height() + 0.5));
    clip = QRectF(QPointF(0, 0), area.size()).adjusted(-left, -top, right, bottom);
}

void ChartTrace::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (!series)
        return;
    const QList<QPointF> points = series->points();
    if (points.size() < 2 || chart->plotArea().isEmpty())
        return;
    const std::optional<Placement> place = placementOf(chart, series, points);
    if (!place)
        return;
    painter->save();
    painter->setPen(series->pen());
    painter->setClipRect(clip);
    ColumnReducer reducer(painter, BinsPerPixel);
    for (const QPointF &point : points)
        reducer.add((*place)(point));
    reducer.flush();
    painter->restore();
}
