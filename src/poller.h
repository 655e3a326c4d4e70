#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

// Fetches the status and tree documents again and again on its own thread,
// with its own client, and hands each to the GUI thread by queued signal.
class PollerThread : public QThread
{
    Q_OBJECT
public:
    PollerThread(QString serverUrl, QString token, int intervalSeconds, QObject *parent);
    ~PollerThread() override;

    void refreshNow();
    void setInterval(int seconds);
    void stopPolling();

Q_SIGNALS:
    void statusReady(const QJsonObject &status);
    void treeReady(const QJsonObject &tree);
    void pollError(const QString &message);
    void authLost();

protected:
    void run() override;

private:
    bool stopRequested();

    const QString m_serverUrl;
    const QString m_token;
    QMutex m_mutex;
    QWaitCondition m_wakeUp;
    bool m_refreshRequested = false;
    bool m_stopRequested = false;
    int m_intervalSeconds;
};
