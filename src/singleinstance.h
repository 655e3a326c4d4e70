#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One copy of the program per desktop user. The first copy listens on a
// local socket; a later copy connects to it, which by itself asks the first
// to show its window, and ends. The socket lives in a directory that only
// this user can enter, and both ends check that the other runs as this user:
// another user's socket, whatever it is called, is never reached and never
// makes this copy end.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    SingleInstance(const QString &name, QObject *parent);
    ~SingleInstance() override;

    // False when another copy of this user holds the name: this copy should end.
    bool acquire();
    // Stops listening and frees the name; does nothing when none is held.
    void release();

    // Whether this copy listens under its name.
    bool isHolding() const { return server != nullptr; }

    // The directory that holds the sockets: the user's runtime directory, or
    // else a private directory of our own in the temporary directory, each
    // only when it belongs to this user and nobody else may enter it. Empty
    // when neither does; the program then runs without the guard.
    static QString socketDirectory();
    // Where the copy that holds `name` listens; empty without a safe directory.
    static QString socketPath(const QString &name);

Q_SIGNALS:
    // Another copy of this user has just started and asks this one to show itself.
    void activated();

private:
    void onNewConnection();

    const QString name;
    QLocalServer *server = nullptr;
    std::unique_ptr<QLockFile> lock;
};
