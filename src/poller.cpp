#include "poller.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// QWaitCondition gives up and retakes the mutex inside the toolkit's library,
// where ThreadSanitizer cannot see it; without these notes it reports the
// mutex as locked twice.
void noteUnlockForWait([[maybe_unused]] QMutex *mutex)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
#endif
}

void noteRelockAfterWait([[maybe_unused]] QMutex *mutex)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
#endif
}

} // namespace

PollerThread::PollerThread(ServerAccess access, int intervalSeconds, QObject *parent)
    : QThread(parent)
    , m_access(std::move(access))
    , m_intervalSeconds(std::max(intervalSeconds, MinimumIntervalSeconds))
{}

PollerThread::~PollerThread()
{
    // The stop abandons the request in progress, so this wait is short; a
    // QThread destroyed while it runs would take the program down.
    stopPolling();
    wait();
}

void PollerThread::refreshNow()
{
    QMutexLocker locker(&m_mutex);
    m_refreshRequested = true;
    m_wakeUp.wakeAll();
}

void PollerThread::setInterval(int seconds)
{
    QMutexLocker locker(&m_mutex);
    m_intervalSeconds = std::max(seconds, MinimumIntervalSeconds);
}

void PollerThread::stopPolling()
{
    QMutexLocker locker(&m_mutex);
    m_stopRequested = true;
    m_wakeUp.wakeAll();
}

bool PollerThread::stopRequested()
{
    QMutexLocker locker(&m_mutex);
    return m_stopRequested;
}

void PollerThread::setTreeReader(TreeReaderMaker makeReader)
{
    QMutexLocker locker(&m_mutex);
    m_makeTreeReader = std::move(makeReader);
}

PollerThread::TreeReaderMaker PollerThread::treeReaderMaker()
{
    QMutexLocker locker(&m_mutex);
    return m_makeTreeReader;
}

void PollerThread::fetchTree(ApiClient &client, const TreeReaderMaker &makeReader)
{
    if (!makeReader) {
        Q_EMIT treeReady(client.treeStatus());
        return;
    }
    std::shared_ptr<AnswerReader> reader = makeReader();
    client.treeStatus(*reader);
    {
        const std::lock_guard<std::mutex> lock(m_treeReadMutex);
        m_treeRead = std::move(reader);
    }
    Q_EMIT treeRead();
}

std::shared_ptr<AnswerReader> PollerThread::takeTreeRead()
{
    const std::lock_guard<std::mutex> lock(m_treeReadMutex);
    return std::move(m_treeRead);
}

void PollerThread::run()
{
    // Made here: a client serves only the thread of its first request.
    ApiClient client(m_access);
    // A stop ends the request in progress too, so a quitting window never
    // waits for a slow or silent server.
    client.setCancelCheck([this]() { return stopRequested(); });
    const TreeReaderMaker makeTreeReader = treeReaderMaker();
    for (;;) {
        try {
            const QJsonObject status = client.status();
            Q_EMIT statusReady(status);
            fetchTree(client, makeTreeReader);
        } catch (const AuthError &) {
            Q_EMIT authLost();
            return;
        } catch (const ApiError &error) {
            if (stopRequested())
                return;
            Q_EMIT pollError(error.message);
        }

        QMutexLocker locker(&m_mutex);
        if (m_stopRequested)
            return;
        // A refresh asked for during the cycle skips the wait.
        if (!m_refreshRequested) {
            const QDeadlineTimer deadline(qint64(m_intervalSeconds) * 1000);
            noteUnlockForWait(&m_mutex);
            m_wakeUp.wait(&m_mutex, deadline);
            noteRelockAfterWait(&m_mutex);
        }
        if (m_stopRequested)
            return;
        m_refreshRequested = false;
    }
}
