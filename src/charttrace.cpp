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

double fraction(double value)
{
    return value - std::floor(value);
}

// Where the chart puts a value of the series, in the trace's coordinates: the
// chart's own mapping, read once at two corners of the points' extent.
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
    const auto [left, right] = std::minmax_element(points.cbegin(), points.cend(),
                                                   [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); });
    const auto [low, high] = std::minmax_element(points.cbegin(), points.cend(),
                                                 [](const QPointF &a, const QPointF &b) { return a.y() < b.y(); });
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

// Runs of points inside one device pixel column, reduced to the points that
// decide what the column shows: the first, the lowest, the highest and the
// last, in the series' order. A column of one or two points keeps them all.
class ColumnReducer
{
public:
    ColumnReducer(QPainter *painter, double pixelsPerUnit) : painter(painter), pixelsPerUnit(pixelsPerUnit) {}

    void add(const QPointF &point)
    {
        const double column = std::floor(point.x() * pixelsPerUnit);
        if (count == 0 || column != currentColumn) {
            flush();
            currentColumn = column;
            first = lowest = highest = last = point;
            firstIndex = lowestIndex = highestIndex = lastIndex = 0;
            count = 1;
            return;
        }
        last = point;
        lastIndex = count;
        if (point.y() < lowest.y()) {
            lowest = point;
            lowestIndex = count;
        }
        if (point.y() > highest.y()) {
            highest = point;
            highestIndex = count;
        }
        ++count;
    }

    void flush()
    {
        if (count == 0)
            return;
        std::array<std::pair<int, QPointF>, 4> kept{{{firstIndex, first},
                                                      {lowestIndex, lowest},
                                                      {highestIndex, highest},
                                                      {lastIndex, last}}};
        std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        int previousIndex = -1;
        for (const auto &[index, point] : kept) {
            if (index == previousIndex)
                continue;
            previousIndex = index;
            lineTo(point);
        }
        count = 0;
    }

private:
    // Each segment is stroked on its own, as the chart strokes its segments.
    void lineTo(const QPointF &point)
    {
        if (started)
            painter->drawLine(previous, point);
        previous = point;
        started = true;
    }

    QPainter *painter;
    double pixelsPerUnit;
    double currentColumn = 0;
    int count = 0;
    QPointF first, lowest, highest, last;
    int firstIndex = 0, lowestIndex = 0, highestIndex = 0, lastIndex = 0;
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

ChartTrace::ChartTrace(QChart *chart, QXYSeries *series) : QGraphicsObject(chart), chart(chart), series(series)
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
    if (points.size() < 2)
        return;
    const std::optional<Placement> place = placementOf(chart, series, points);
    if (!place)
        return;
    painter->save();
    QPen pen = series->pen();
    painter->setPen(pen);
    painter->setClipRect(clip);
    ColumnReducer reducer(painter, std::abs(painter->deviceTransform().m11()));
    for (const QPointF &point : points)
        reducer.add((*place)(point));
    reducer.flush();
    painter->restore();
}
