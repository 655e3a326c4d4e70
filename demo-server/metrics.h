#pragma once

#include "scenario.h"

#include <QByteArray>
#include <QList>

class Simulation;
struct Item;

// Recorded values of checks and ports, made up on demand from a smooth daily
// curve and seeded noise, so the same request gives the same points.
namespace metrics {

// Older values are gone, as on a server that keeps a limited history.
constexpr int RetentionHours = 24 * 400;
// One point a minute up to 30 days, as the server records them; longer
// periods are thinned to this many, so no answer grows past a month's worth.
constexpr int MaxPoints = 30 * 24 * 60;

const QList<MetricDefinition> &definitions(const Simulation &simulation, const Item &item);
const MetricDefinition *find(const QList<MetricDefinition> &definitions, const QString &label);
quint64 seriesKey(quint64 seed, const Item &item, const QString &label);
double value(const MetricDefinition &metric, quint64 seriesKey, qint64 secondsSinceEpoch);

// {"labels": [...]}
QByteArray labelsDocument(const QList<MetricDefinition> &definitions);
// {"label", "unit", "hours", "points": [{"t", "v"}]} for the last `hours` hours (at least 1).
QByteArray seriesDocument(const MetricDefinition &metric, quint64 seriesKey, int hours, qint64 nowMs);

} // namespace metrics
