#pragma once

#include "apiclient.h"

#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>

class QDeadlineTimer;

// One server call run on its own thread with its own client. It reports one
// result or one error by signal and then deletes itself.
class ApiWorker : public QThread
{
    Q_OBJECT
public:
    ApiWorker(std::function<QJsonValue(ApiClient &)> call, ServerAccess access);

    // Registers the worker, arranges its deletion once its thread has
    // finished, and starts it. Call on the GUI thread after connecting the signals.
    void startTracked();

    // The workers started and not yet finished; touched on the GUI thread only.
    static QSet<ApiWorker *> &active();

    // For the end of the run: asks every registered worker to give up its
    // call, waits for them until `deadline`, and deletes those that have
    // finished. Returns whether none is left running.
    static bool stopAll(QDeadlineTimer deadline);

Q_SIGNALS:
    void done(const QJsonValue &result);
    void failed(const QString &message);

protected:
    void run() override;

private:
    std::function<QJsonValue(ApiClient &)> call;
    const ServerAccess access;
};
