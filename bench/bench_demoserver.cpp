// The stand-in server with a generated installation of the large site (200
// groups, 20 000 hosts, 10 checks and 2 ports per host): serving the tree and status documents
// over real HTTP against QJsonDocument::toJson of the same tree document, and
// pages of its alarm log against the status document served in the same run.

#include "benchmain.h"
#include "documents.h"
#include "scenario.h"
#include "server.h"
#include "simulation.h"
#include "treedocument.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {

// Reads the default scenario and enlarges it to the LargeSite counts. A scenario that fails to
// load ends the process here, before a server thread exists, since every benchmark depends on it.
Scenario generatedScenario()
{
    QString error;
    const auto base = Scenario::load(defaultScenarioPath(), &error);
    if (!base) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    return Scenario::generated(*base, LargeSite.groups, LargeSite.hosts, LargeSite.checksPerHost,
                               LargeSite.portsPerHost);
}

// The server runs on a thread of its own, as a separate server would.
class ServerThread : public QThread
{
public:
    // Takes the scenario by value, so the fixture keeps its own object, which localSimulation()
    // reads later.
    explicit ServerThread(Scenario scenario) : m_scenario(std::move(scenario)) {}

    // run() writes port and token on the server's thread. Other threads may read them only after
    // acquiring ready, which orders those writes before the reads.
    quint16 port = 0;
    QString token;
    QSemaphore ready;

protected:
    // The server is a local of run(), so it is made, used and destroyed on this thread. exec()
    // serves requests until tearDown() calls quit().
    void run() override
    {
        ServerOptions options;
        options.tickSeconds = 3600; // no step of its own while measuring
        options.seed = 1;
        DemoServer server(m_scenario, options);
        token = server.issueToken(QStringLiteral("admin"));
        // Port 0 lets the system pick a free port; the returned number goes into the fixture's
        // base URL.
        port = server.listen(QHostAddress::LocalHost, 0);
        // This has to stand between the assignments and exec(). Released earlier, setUp() could
        // read port 0 or an empty token; placed after exec(), it would leave setUp() waiting
        // forever.
        ready.release();
        exec();
    }

private:
    Scenario m_scenario;
};

// Making a Fixture already generates the whole site, through the initializer of scenario; setUp()
// fills in the rest in order.
struct Fixture
{
    Scenario scenario = generatedScenario();
    std::unique_ptr<ServerThread> server;
    std::unique_ptr<QNetworkAccessManager> network;
    QString baseUrl;
    QJsonDocument tree; // the served tree document, parsed once

    // Sends one request and blocks in a local event loop until the reply has finished, so a timed
    // call covers the client's work as well as the server's. The status is 0 when no HTTP answer
    // came, because the missing attribute converts to 0.
    QByteArray send(const QByteArray &method, const QString &path, int *status = nullptr)
    {
        QNetworkRequest request(QUrl(baseUrl + path));
        request.setRawHeader("Authorization", "Bearer " + server->token.toUtf8());
        QNetworkReply *reply =
            method == "POST" ? network->post(request, QByteArray()) : network->get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Deleting directly works because the loop has returned and no signal handler of the reply
        // is running.
        delete reply;
        return body;
    }
};

// A pointer, so that the site is generated in setUp() and not during static initialization, before
// main() runs.
Fixture *fixture = nullptr;

void setUp()
{
    fixture = new Fixture;
    fixture->server = std::make_unique<ServerThread>(fixture->scenario);
    fixture->server->start();
    fixture->server->ready.acquire();
    fixture->network = std::make_unique<QNetworkAccessManager>();
    fixture->baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(fixture->server->port);
    int status = 0;
    // This first answer is also the input of BM_TreeToJson, so serializing and serving are
    // compared on the same document. A body that does not parse gives a null document, which the
    // isObject() check below catches.
    const QByteArray tree = fixture->send("GET", QStringLiteral("/api/tree/status"), &status);
    fixture->tree = QJsonDocument::fromJson(tree);
    if (status != 200 || !fixture->tree.isObject()) {
        std::fprintf(stderr, "no tree document (HTTP %d)\n", status);
        std::exit(1);
    }
}

// The order matters: the client goes while the server still runs, quit() then lets run() return
// and destroy the server, and wait() must come before the delete, because destroying a running
// QThread aborts the program.
void tearDown()
{
    fixture->network.reset();
    fixture->server->quit();
    fixture->server->wait();
    delete fixture;
}

// A recheck changes the state, so the next document is written anew.
void changeState()
{
    // A refused recheck would leave the state as it was, and the benchmarks named AfterChange
    // would time an unchanged document, so the run ends instead.
    int status = 0;
    fixture->send("POST", QStringLiteral("/api/hosts/1/plugins/1/recheck"), &status);
    if (status != 200)
        std::exit(1);
}

void BM_TreeToJson(benchmark::State &state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray json = fixture->tree.toJson(QJsonDocument::Compact);
        bytes = json.size();
        benchmark::DoNotOptimize(json.constData());
    }
    state.counters["bytes"] = double(bytes);
}

void BM_TreeServed(benchmark::State &state)
{
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = fixture->send("GET", QStringLiteral("/api/tree/status")).size();
    state.counters["bytes"] = double(bytes);
}

void BM_TreeServedAfterChange(benchmark::State &state)
{
    for (auto _ : state) {
        // The recheck is a full HTTP round trip of its own, so it is kept out of the measured
        // time.
        state.PauseTiming();
        changeState();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture->send("GET", QStringLiteral("/api/tree/status")).size());
    }
}

// Built on the first call, which has to come after setUp() because it reads the fixture's
// scenario. The benchmarks that write documents without HTTP share this one object, so their
// rechecks add up across them.
Simulation &localSimulation()
{
    static Simulation simulation(fixture->scenario, 1, 1767225600000);
    return simulation;
}

void BM_TreeWritten(benchmark::State &state)
{
    Simulation &simulation = localSimulation();
    for (auto _ : state) {
        state.PauseTiming();
        simulation.recheck(0, 1767225600000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(documents::tree(simulation).size());
    }
}

void BM_StatusWritten(benchmark::State &state)
{
    Simulation &simulation = localSimulation();
    for (auto _ : state) {
        state.PauseTiming();
        simulation.recheck(0, 1767225600000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(documents::statusTail(simulation, QStringLiteral("1.0.17")).size());
    }
}

void BM_StatusServed(benchmark::State &state)
{
    qint64 bytes = 0;
    for (auto _ : state)
        bytes = fixture->send("GET", QStringLiteral("/api/status")).size();
    state.counters["bytes"] = double(bytes);
}

void BM_StatusServedAfterChange(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        changeState();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture->send("GET", QStringLiteral("/api/status")).size());
    }
}

// Pages of the alarm log of about 100 000 alarms: unfiltered near the start
// and deep in the log, open alarms only, and searches by check, host and port.
void BM_AlarmLogServed(benchmark::State &state, const char *query)
{
    // The query texts are already percent-encoded and go into the URL as they stand.
    const QString path = QStringLiteral("/api/alarmlog?") + QLatin1String(query);
    qint64 bytes = 0;
    int status = 0;
    for (auto _ : state)
        bytes = fixture->send("GET", path, &status).size();
    if (status != 200)
        state.SkipWithError("alarm log not answered");
    state.counters["bytes"] = double(bytes);
}

// Fills an AlarmQuery from the same query text that BM_AlarmLogServed sends, so the two differ by
// the HTTP exchange and the server around it.
void BM_AlarmLogWritten(benchmark::State &state, const char *query)
{
    Simulation &simulation = localSimulation();
    documents::AlarmQuery request;
    const QUrlQuery items{QLatin1String(query)};
    request.page = items.queryItemValue(QStringLiteral("page")).toInt();
    request.limit = items.queryItemValue(QStringLiteral("limit")).toInt();
    // Only the presence of the item counts: active=0 would select open alarms just as active=1
    // does.
    request.active = items.hasQueryItem(QStringLiteral("active"));
    // Full decoding turns gi1%2F0%2F2 into gi1/0/2; without a q item the text is empty.
    request.q = items.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray json = documents::alarmLog(simulation, request);
        bytes = json.size();
        benchmark::DoNotOptimize(json.constData());
    }
    state.counters["alarms"] = double(simulation.alarms().size());
    state.counters["bytes"] = double(bytes);
}

// Small answers one after another on the client's keep-alive connection.
void BM_RequestsSequential(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->send("GET", QStringLiteral("/api/auth/me")).size());
    // kIsRate divides by the elapsed time: 500 iterations in 2 seconds are reported as 250 per
    // second.
    state.counters["requests"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Many small requests at once; the access manager spreads them over its connections.
void BM_RequestsParallel(benchmark::State &state)
{
    constexpr int Batch = 64;
    int failed = 0;
    for (auto _ : state) {
        QNetworkRequest request(QUrl(fixture->baseUrl + QStringLiteral("/api/auth/me")));
        request.setRawHeader("Authorization", "Bearer " + fixture->server->token.toUtf8());
        // The handlers capture pending and loop by reference. Both outlive them, since exec()
        // returns only after the last of the 64 replies has counted pending down to 0.
        int pending = Batch;
        QEventLoop loop;
        for (int i = 0; i < Batch; ++i) {
            QNetworkReply *reply = fixture->network->get(request);
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply]() {
                failed += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200;
                // The reply is still emitting finished here, so its deletion is left to the event
                // loop.
                reply->deleteLater();
                if (--pending == 0)
                    loop.quit();
            });
        }
        loop.exec();
    }
    // Each iteration counts as 64 requests, so 10 iterations in 2 seconds give 320 per second.
    state.counters["requests"] =
        benchmark::Counter(double(state.iterations()) * Batch, benchmark::Counter::kIsRate);
    state.counters["failed"] = failed;
}

// With pages counted from 1, page 900 at 100 a page covers alarms 89 901 to 90 000.
const std::pair<const char *, const char *> AlarmLogQueries[] = {
    {"page1", "page=1&limit=100"},
    {"page900", "page=900&limit=100"},
    {"open", "page=1&limit=100&active=1"},
    {"check", "page=1&limit=100&q=DISK"},
    {"host", "page=1&limit=100&q=host-0001"},
    {"port", "page=1&limit=100&q=gi1%2F0%2F2"},
};

// Registers each query twice, served and written, under names such as BM_AlarmLogServed/page900.
// Both functions need the same signature, or the braced list of pairs would not compile.
void registerAlarmLogBenchmarks()
{
    for (const auto &[name, query] : AlarmLogQueries) {
        for (const auto &[kind, function] : {std::pair{"BM_AlarmLogServed/", &BM_AlarmLogServed},
                                             std::pair{"BM_AlarmLogWritten/", &BM_AlarmLogWritten}}) {
            benchmark::RegisterBenchmark((std::string(kind) + name).c_str(), function, query)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

} // namespace

// Real time is used because the server works on another thread, whose processor time the benchmark
// thread's own would leave out.
BENCHMARK(BM_RequestsSequential)->UseRealTime();
BENCHMARK(BM_RequestsParallel)->UseRealTime();
BENCHMARK(BM_TreeToJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreeServed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreeServedAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreeWritten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusWritten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusServed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusServedAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return benchsupport::runBenchmarks(argc, argv,
                                       {[] {
                                            // Registration only stores functions and query texts,
                                            // so it can precede setUp(), but it has to happen
                                            // before the benchmarks are run.
                                            registerAlarmLogBenchmarks();
                                            setUp();
                                        },
                                        tearDown});
}
