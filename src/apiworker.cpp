#include "apiworker.h"

#include <QDeadlineTimer>

#include <exception>

ApiWorker::ApiWorker(std::function<QJsonValue(ApiClient &)> call, ServerAccess access)
    : call(std::move(call)), access(std::move(access))
{}

QSet<ApiWorker *> &ApiWorker::active()
{
    static QSet<ApiWorker *> workers;
    return workers;
}

void ApiWorker::startTracked()
{
    active().insert(this);
    // The worker object lives on the GUI thread, so this runs there, after the
    // result signal that the thread queued before it ended.
    connect(this, &QThread::finished, this, [this]() {
        active().remove(this);
        deleteLater();
    });
    start();
}

bool ApiWorker::stopAll(QDeadlineTimer deadline)
{
    const QSet<ApiWorker *> workers = active();
    // Ending a thread's event loops also ends the local loop a request waits
    // in, so the call gives up at once instead of at its transfer time-out.
    for (ApiWorker *worker : workers)
        worker->quit();
    bool allStopped = true;
    for (ApiWorker *worker : workers) {
        if (!worker->wait(deadline)) {
            allStopped = false;
            continue;
        }
        // The event loop that would run the deferred deletion may be gone already.
        active().remove(worker);
        delete worker;
    }
    return allStopped;
}

void ApiWorker::run()
{
    ApiClient client(access);
    try {
        const QJsonValue result = call(client);
        Q_EMIT done(result);
    } catch (const ApiError &error) {
        Q_EMIT failed(error.message);
    } catch (const std::exception &error) {
        Q_EMIT failed(QString::fromUtf8(error.what()));
    }
}
