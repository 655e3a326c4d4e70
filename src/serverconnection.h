#pragma once

#include "apiclient.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class PollerThread;

// The run's connection to the server: the address, the session's token, the
// signed-in user with the roles the server gave them, and the poller that
// keeps the status and tree documents coming. It alone keeps or forgets the
// token for the next start.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    // `client` is the GUI thread's client, borrowed: start-up owns it for the
    // whole run. `user` is the session answer's user object. The poller is
    // made here but not started, so its signals can be connected first.
    ServerConnection(ApiClient *client, const QJsonObject &user, int pollSeconds, QObject *parent);
    ~ServerConnection() override;

    ApiClient &client() const { return *m_client; }
    const QString &baseUrl() const { return m_client->baseUrl(); }
    // What a call on another thread needs to make its own client.
    ServerAccess access() const;

    const QJsonObject &user() const { return m_user; }
    // The user's roles, as far as they are texts.
    const QStringList &roles() const { return m_roles; }
    // Only an administrator or an operator acts on items; everybody may look.
    bool userCanAct() const;

    PollerThread *poller() const { return m_poller; }

    // After a login: the signed-in client's token is kept for the next start.
    static void rememberLogin(const ApiClient &client);
    // The server refused the token: the next start asks for a login.
    static void forgetLogin();

private:
    ApiClient *const m_client;
    const QJsonObject m_user;
    const QStringList m_roles;
    PollerThread *const m_poller;
};
