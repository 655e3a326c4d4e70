#pragma once

#include <QDialog>
#include <QJsonObject>

#include <memory>

class ApiClient;
class QLabel;
class QLineEdit;

// Asks for server, user name and password, signs in on the calling (GUI)
// thread and keeps the signed-in client for start-up to take over.
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget *parent = nullptr);
    ~LoginDialog() override;

    // The OK button's action: closes the dialog only after a successful login.
    void attemptLogin();

    // Set once a login succeeded: the signed-in client and the login answer.
    std::unique_ptr<ApiClient> client;
    QJsonObject reply;

private:
    QLineEdit *serverEdit;
    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
    QLabel *statusLabel;
};
