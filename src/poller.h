#pragma once

#include "apiclient.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <mutex>

// Fetches the status and tree documents again and again on its own thread,
// with its own client, and hands each to the GUI thread by queued signal.
class PollerThread : public QThread
{
    Q_OBJECT
public:
    // The shortest wait between two cycles: a shorter interval is taken as this one.
    static constexpr int MinimumIntervalSeconds = 5;

    PollerThread(ServerAccess access, int intervalSeconds, QObject *parent);
    ~PollerThread() override;

    void refreshNow();
    void setInterval(int seconds);
    void stopPolling();

    // Makes what reads one tree answer as it arrives. Set before start(): from then on every tree comes as
    // the reader that read it, by treeRead, and treeReady is not emitted.
    using TreeReaderMaker = std::function<std::shared_ptr<AnswerReader>()>;
    void setTreeReader(TreeReaderMaker makeReader);
    // The reader of the newest tree read and not taken yet, or null; any thread. An older one not taken
    // in time gives way to it, as a refresh does to a newer tree.
    std::shared_ptr<AnswerReader> takeTreeRead();

Q_SIGNALS:
    void statusReady(const QJsonObject &status);
    void treeReady(const QJsonObject &tree);
    // A tree answer was read whole by a reader of the maker's: takeTreeRead() gives it.
    void treeRead();
    void pollError(const QString &message);
    void authLost();

protected:
    void run() override;

private:
    bool stopRequested();
    TreeReaderMaker treeReaderMaker();
    // The cycle's tree as a document or, with a maker, as the reader that read
    // it, made on this thread for this cycle alone.
    void fetchTree(ApiClient &client, const TreeReaderMaker &makeReader);

    const ServerAccess m_access;
    QMutex m_mutex;
    QWaitCondition m_wakeUp;
    bool m_refreshRequested = false;
    bool m_stopRequested = false;
    int m_intervalSeconds;
    TreeReaderMaker m_makeTreeReader;
    // The reader crosses to the receiver's thread here, under a lock the thread sanitizer sees, rather
    // than as a signal's argument copied inside the toolkit's event queue, where it sees no lock.
    std::mutex m_treeReadMutex;
    std::shared_ptr<AnswerReader> m_treeRead;
};
