/*
 * Makes up metric values by calculation, with nothing stored. A caller picks a definition, derives
 * a key from seed, item and label, and passes both to value or seriesDocument; the same key and
 * time give the same value, so separate requests agree.
 */
#include "metrics.h"

#include "jsonwriter.h"
#include "simulation.h"

#include <QHash>

#include <cmath>

namespace metrics {
namespace {

quint64 mix(quint64 x)
{
    // splitmix64 finaliser: cheap and well spread.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

double unitInterval(quint64 x)
{
    // The top 53 bits fit a double exactly, so the result is at least 0 and stays below 1.
    return double(mix(x) >> 11) / double(1ULL << 53);
}

} // namespace

const QList<MetricDefinition> &definitions(const Simulation &simulation, const Item &item)
{
    const Scenario &scenario = simulation.scenario();
    return item.port ? scenario.portMetrics : scenario.plugins.at(item.plugin).metrics;
}

const MetricDefinition *find(const QList<MetricDefinition> &definitions, const QString &label)
{
    for (const MetricDefinition &metric : definitions) {
        if (metric.label == label)
            return &metric;
    }
    return nullptr;
}

quint64 seriesKey(quint64 seed, const Item &item, const QString &label)
{
    // The two constants keep a check and a port with equal ids on different curves.
    quint64 key = mix(seed ^ (item.port ? 0x5057ULL : 0x4348ULL));
    key = mix(key ^ quint64(quint32(item.host)));
    key = mix(key ^ quint64(quint32(item.id)));
    return mix(key ^ quint64(qHash(label)));
}

double value(const MetricDefinition &metric, quint64 seriesKey, qint64 secondsSinceEpoch)
{
    constexpr double Day = 86400;
    const double phase = unitInterval(seriesKey) * 2 * M_PI;
    const double daily = std::sin(2 * M_PI * double(secondsSinceEpoch % 86400) / Day + phase);
    // The noise changes once a minute and lies between -0.5 and 0.5. The share therefore stays
    // within 0.5 ± 0.3 ± 0.15, so a range of 0 to 100 yields about 5 to 95.
    const double noise = unitInterval(seriesKey ^ quint64(secondsSinceEpoch / 60)) - 0.5;
    const double share = qBound(0.0, 0.5 + 0.3 * daily + 0.3 * noise, 1.0);
    const double v = metric.low + (metric.high - metric.low) * share;
    // Bit rates are whole numbers; other values keep three decimals.
    if (metric.unit == QLatin1String("bps"))
        return std::round(v);
    return std::round(v * 1000) / 1000;
}

QByteArray labelsDocument(const QList<MetricDefinition> &definitions)
{
    JsonWriter json;
    json.beginObject();
    json.key("labels").beginArray();
    for (const MetricDefinition &metric : definitions)
        json.value(metric.label);
    json.endArray();
    json.endObject();
    return json.take();
}

QByteArray seriesDocument(const MetricDefinition &metric, quint64 seriesKey, int hours, qint64 nowMs)
{
    const qint64 window = qint64(qBound(1, hours, RetentionHours)) * 3600;
    // Rounded up to whole minutes: 720 hours give 60 s, while 9600 hours give 800 s, which becomes
    // 840.
    const qint64 step = qMax<qint64>(60, (window / MaxPoints + 59) / 60 * 60);
    // Aligned to the step, so repeated requests hit the same times instead of shifting with the
    // clock.
    const qint64 end = nowMs / 1000 / step * step;

    JsonWriter json(qsizetype(window / step) * 40 + 128);
    json.beginObject();
    json.key("label").value(metric.label);
    json.key("unit").value(metric.unit);
    json.key("hours").value(hours);
    json.key("points").beginArray();
    for (qint64 t = end - window + step; t <= end; t += step) {
        json.beginObject();
        json.key("t").time(t * 1000);
        json.key("v").value(value(metric, seriesKey, t));
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.take();
}

} // namespace metrics
