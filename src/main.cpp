#include "apiclient.h"
#include "apiworker.h"
#include "buildinfo.h"
#include "flagfont.h"
#include "icons.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "messages.h"
#include "serverconnection.h"
#include "settings.h"
#include "singleinstance.h"
#include "tokenstore.h"
#include "translations.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <memory>

namespace {

// Chart calls still waiting for their server when the run ends are told to
// give up; this bounds how long the end may wait for them.
constexpr int WorkerStopWaitMs = 1000;

// The signed-in user and the server's version from a session or login answer.
void readSession(const QJsonObject &answer, QJsonObject &user, QString &serverVersion)
{
    user = answer.value(QStringLiteral("user")).toObject();
    serverVersion = answer.value(QStringLiteral("server_version")).toVariant().toString();
}

// The desktop user: USER, else USERNAME, else a fixed name. A variable that
// is set but empty still counts.
QString desktopUser()
{
    if (qEnvironmentVariableIsSet("USER"))
        return qEnvironmentVariable("USER");
    if (qEnvironmentVariableIsSet("USERNAME"))
        return qEnvironmentVariable("USERNAME");
    return QStringLiteral("tevra");
}

} // namespace

int main(int argc, char **argv)
{
    messages::install();
    QApplication app(argc, argv);
    // Before any text is laid out, so every font finds the flags' glyphs.
    flagfont::install();
    translations::installToolkitSwedish();
    // Set before anything reads settings or paths: they decide where the token lives.
    QApplication::setApplicationName(QStringLiteral(TEVRA_APPLICATION_NAME));
    QApplication::setOrganizationName(QStringLiteral(TEVRA_ORGANIZATION_NAME));
    QApplication::setWindowIcon(icons::tevraIcon(QStringLiteral("ok"), 64));
    settings::applySavedFont();
    // Closing or hiding the window never ends the run; only quitting does.
    QApplication::setQuitOnLastWindowClosed(false);

    // Destroyed after the window and the client, just before the application.
    SingleInstance instance(QStringLiteral("tevra-gui-") + desktopUser(), nullptr);
    if (!instance.acquire())
        return 0;

    // Declared in reverse order of destruction: the window goes first, the
    // client it borrows after it.
    std::unique_ptr<ApiClient> client;
    QJsonObject user;
    QString serverVersion;
    const QString serverUrl = settings::serverUrl();
    const QString token = settings::loadToken();
    messages::keepSecret(token);

    if (!serverUrl.isEmpty() && !token.isEmpty()) {
        auto resumed = std::make_unique<ApiClient>(serverUrl, token);
        try {
            readSession(resumed->me(), user, serverVersion);
            client = std::move(resumed);
        } catch (const AuthError &) {
            ServerConnection::forgetLogin();
        } catch (const ApiError &) {
            // Unreachable or failing server: keep the token for the next start.
        }
    }

    if (!client) {
        LoginDialog login;
        if (login.exec() != QDialog::Accepted)
            return 0;
        client = std::move(login.client);
        readSession(login.reply, user, serverVersion);
    }

    MainWindow window(client.get(), user, serverVersion);
    QObject::connect(&instance, &SingleInstance::activated, &window, &MainWindow::bringToTop);
    window.show();
    const int result = QApplication::exec();
    // A call's thread left running would meet the toolkit being torn down around it.
    ApiWorker::stopAll(QDeadlineTimer(WorkerStopWaitMs));
    return result;
}
