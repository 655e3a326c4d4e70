#pragma once

#include "forkedchild.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// The stand-in server as a process of its own, with its fault API, on a free
// loopback port; it ends with the test, also when the test dies half-way.
class StandInServer
{
public:
    ~StandInServer();

    // `prepare` adjusts the process (its environment) before it starts.
    bool start(const QStringList &extra, int seed, const std::function<void(QProcess &)> &prepare = {});
    // The same server made by a plain fork and exec instead of the toolkit's process: the thread
    // sanitizer stops seeing the locks of a thread that started a process through the toolkit, so a
    // program checked by it whose GUI thread starts the server uses this. Without `process`.
    bool startForked(const QStringList &extra, int seed);
    void post(const QString &path, const QJsonObject &fields = {});
    // Requests the server is holding back (delayed and not yet answered, or stalled); -1 when it did not say.
    int held();

    QProcess process;
    QString baseUrl;

private:
    ForkedChild forked;
    QJsonObject ask(const QByteArray &method, const QString &path, const QByteArray &body = {});
};

} // namespace testsupport
