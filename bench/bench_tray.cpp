// The tray reads every status document on the GUI thread; its share should be
// small next to parsing the document at all.
#include "benchmain.h"
#include "statusdocument.h"
#include "tray.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int ProblemCount = 50000;

// Half of the problems are alarms; the other half are acknowledged, silenced,
// soft or in a status that is no alarm. `hostOffset` shifts every key.
QByteArray statusDocument(int hostOffset)
{
    static const char *const alarmWords[] = {"warning", "unknown", "critical"};
    QJsonArray problems;
    for (int i = 0; i < ProblemCount; ++i) {
        const int host = hostOffset + i / 10;
        const bool port = i % 10 == 9;
        QJsonObject problem{{"host_id", host},
                            {"plugin_id", port ? QJsonValue(QJsonValue::Null) : QJsonValue(i % 10)},
                            {"port_id", port ? QJsonValue(i % 48) : QJsonValue(QJsonValue::Null)},
                            {"host_name", QStringLiteral("host-%1.example.lan").arg(host)},
                            {"plugin_name", port ? QString() : QStringLiteral("check_%1").arg(i % 10)},
                            {"port_name", port ? QStringLiteral("ge-0/0/%1").arg(i % 48) : QString()},
                            {"status", alarmWords[i % 3]},
                            {"acknowledged", false},
                            {"dnd", false},
                            {"hard", true}};
        // Every second problem is quiet, in one of four ways.
        if (i % 2 == 1) {
            switch ((i / 2) % 4) {
            case 0:
                problem.insert("acknowledged", true);
                break;
            case 1:
                problem.insert("dnd", true);
                break;
            case 2:
                problem.insert("hard", false);
                break;
            default:
                problem.insert("status", "stale");
                break;
            }
        }
        problems.append(problem);
    }
    const QJsonObject summary{
        {"critical", 8333}, {"warning", 8334}, {"stale", 0}, {"ok", 1000}, {"total", 60000}};
    const QJsonObject status{{"status", "critical"},
                             {"server_version", "1.0.17"},
                             {"server_time", "2026-12-20 22:00:00"},
                             {"summary", summary},
                             {"problems", problems}};
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

struct Fixture
{
    TevraTray tray{nullptr};
};

// Made before the benchmarks run and gone after them, while the application object lives.
Fixture *theFixture = nullptr;

Fixture &fixture()
{
    return *theFixture;
}

const QByteArray &documentBytes(int which)
{
    static const QByteArray first = statusDocument(0);
    static const QByteArray second = statusDocument(ProblemCount);
    return which == 0 ? first : second;
}

void BM_ParseStatus(benchmark::State &state)
{
    const QByteArray &bytes = documentBytes(0);
    for (auto _ : state) {
        QJsonObject status = QJsonDocument::fromJson(bytes).object();
        benchmark::DoNotOptimize(status);
    }
    state.counters["bytes"] = double(bytes.size());
}

// Only reads the fields the tray has to look at, with no decisions: the part
// of updateStatus that no implementation on QJsonObject can avoid.
void BM_ReadProblemFields(benchmark::State &state)
{
    const QJsonObject status = QJsonDocument::fromJson(documentBytes(0)).object();
    for (auto _ : state) {
        const QJsonArray problems = status.value(QLatin1String("problems")).toArray();
        int sum = 0;
        for (const QJsonValue &element : problems) {
            const QJsonObject problem = element.toObject();
            sum += int(problem.value(QLatin1String("status")).toString().size());
            for (const char *field : {"acknowledged", "dnd", "hard", "host_id", "plugin_id", "port_id"})
                sum += problem.value(QLatin1String(field)).toInt();
        }
        benchmark::DoNotOptimize(sum);
    }
}

// The typed form the window and the tray share, read once per document.
void BM_ReadStatusDocument(benchmark::State &state)
{
    const QJsonObject status = QJsonDocument::fromJson(documentBytes(0)).object();
    for (auto _ : state)
        benchmark::DoNotOptimize(StatusDocument::fromJson(status));
}

// The same alarms as the document before: nothing to announce.
void BM_UpdateStatusSteady(benchmark::State &state)
{
    const QJsonObject status = QJsonDocument::fromJson(documentBytes(0)).object();
    TevraTray &tray = fixture().tray;
    tray.updateStatus(status);
    for (auto _ : state)
        tray.updateStatus(status);
}

// Every document replaces all 25 000 alarms by new ones, each one announced.
void BM_UpdateStatusAllNew(benchmark::State &state)
{
    const QJsonObject documents[] = {QJsonDocument::fromJson(documentBytes(0)).object(),
                                     QJsonDocument::fromJson(documentBytes(1)).object()};
    TevraTray &tray = fixture().tray;
    tray.updateStatus(documents[1]);
    int next = 0;
    for (auto _ : state) {
        tray.updateStatus(documents[next]);
        next = 1 - next;
    }
    if (!tray.latestNotification())
        state.SkipWithError("no new alarms were announced");
}

} // namespace

BENCHMARK(BM_ParseStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProblemFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStatusDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateStatusSteady)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateStatusAllNew)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    std::unique_ptr<Fixture> fixtureOwner;
    return benchsupport::runBenchmarks(argc, argv,
                                       {[&] {
                                            fixtureOwner = std::make_unique<Fixture>();
                                            theFixture = fixtureOwner.get();
                                        },
                                        [&] {
                                            theFixture = nullptr;
                                            fixtureOwner.reset();
                                        }});
}
