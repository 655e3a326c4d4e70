#include "serverconnection.h"

#include "poller.h"
#include "tokenstore.h"

#include <QJsonArray>

namespace {

// Elements that are not texts name no role.
QStringList rolesOf(const QJsonObject &user)
{
    QStringList roles;
    const QJsonArray list = user.value(QLatin1String("roles")).toArray();
    for (const QJsonValue &role : list) {
        if (role.isString())
            roles.append(role.toString());
    }
    return roles;
}

} // namespace

ServerConnection::ServerConnection(ApiClient *client, const QJsonObject &user, int pollSeconds,
                                   QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_user(user)
    , m_roles(rolesOf(user))
    , m_poller(new PollerThread(access(), pollSeconds, this))
{
    // Connected before anyone else can be, so the token is gone before the user hears of it.
    connect(m_poller, &PollerThread::authLost, this, &ServerConnection::forgetLogin);
}

ServerConnection::~ServerConnection() = default;

ServerAccess ServerConnection::access() const
{
    return {m_client->baseUrl(), m_client->token()};
}

bool ServerConnection::userCanAct() const
{
    return m_roles.contains(QLatin1String("admin")) || m_roles.contains(QLatin1String("operator"));
}

void ServerConnection::rememberLogin(const ApiClient &client)
{
    settings::saveToken(client.token());
}

void ServerConnection::forgetLogin()
{
    settings::clearToken();
}
