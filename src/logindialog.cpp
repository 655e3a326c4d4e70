#include "logindialog.h"

#include "apiclient.h"
#include "busy.h"
#include "messages.h"
#include "serverconnection.h"
#include "settings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace {

const QString DefaultServerUrl = QStringLiteral("https://");
const QString SigningInText = QStringLiteral("Loggar in…");
constexpr int ClientNameLength = 60;
constexpr int ServerFieldWidth = 320;

} // namespace

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
    , serverEdit(new QLineEdit(this))
    , userEdit(new QLineEdit(this))
    , passwordEdit(new QLineEdit(this))
    , statusLabel(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Logga in – Tevra"));

    serverEdit->setObjectName(QStringLiteral("serverEdit"));
    userEdit->setObjectName(QStringLiteral("userEdit"));
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::PlainText);
    // Wide enough for a whole address with its port.
    serverEdit->setMinimumWidth(ServerFieldWidth);

    const QString storedUrl = settings::serverUrl();
    serverEdit->setText(storedUrl.isEmpty() ? DefaultServerUrl : storedUrl);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::attemptLogin);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout(this);
    form->addRow(new QLabel(QStringLiteral("Anslut till Tevra-servern och logga in."), this));
    form->addRow(QStringLiteral("Server-URL"), serverEdit);
    form->addRow(QStringLiteral("Användarnamn"), userEdit);
    form->addRow(QStringLiteral("Lösenord"), passwordEdit);
    form->addRow(statusLabel);
    form->addRow(buttons);

    userEdit->setFocus(Qt::OtherFocusReason);
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::attemptLogin()
{
    const QString url = ApiClient::withoutTrailingSlashes(serverEdit->text().trimmed());
    const QString user = userEdit->text().trimmed();
    const QString password = passwordEdit->text();
    if (url.isEmpty() || user.isEmpty() || password.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Tevra"),
                             QStringLiteral("Fyll i server, användarnamn och lösenord."));
        return;
    }

    // The password is not kept for masking: no message carries it, and every attempt, also a wrong one
    // that may be another of the user's passwords, would stay in memory for the whole run.
    auto candidate = std::make_unique<ApiClient>(url, QString());
    const QString clientName = QHostInfo::localHostName().left(ClientNameLength);
    QJsonObject answer;
    try {
        const BusyIndicator busy(statusLabel, SigningInText);
        answer = candidate->login(user, password, clientName);
    } catch (const ApiError &error) {
        // The message may be the server's own text: shown as it is, never as markup.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Inloggningen misslyckades"), error.message,
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        // Typing again replaces the rejected password instead of adding to it.
        passwordEdit->setFocus(Qt::OtherFocusReason);
        passwordEdit->selectAll();
        return;
    }

    messages::keepSecret(candidate->token());
    settings::setServerUrl(url);
    ServerConnection::rememberLogin(*candidate);
    client = std::move(candidate);
    reply = answer;
    accept();
}
