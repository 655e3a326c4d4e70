#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QAbstractButton;

// Tells the user, once per server version and run, that the server runs
// another version than this client, and offers the download page. Opens
// over the window without blocking it: polling and the window go on.
class VersionNotice : public QMessageBox
{
    Q_OBJECT
public:
    explicit VersionNotice(QWidget *parent);
    // With a given client version instead of the one next to the executable.
    VersionNotice(QWidget *parent, const QString &clientVersion);

    // Called with every server version the window learns, also an empty one.
    // Versions longer than any real one read as unknown.
    void checkVersion(const QString &serverVersion);

    // The download page of a matching client, and the name of its site.
    static QString downloadUrl();
    static QString downloadHost();

private:
    void onButtonClicked(QAbstractButton *button);

    const QString clientVersion;
    QString lastServerVersion;
    // The latest announced versions, oldest first.
    QStringList notifiedVersions;
    QAbstractButton *downloadButton = nullptr;
};
