#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

namespace testsupport {

// Answers every message box that becomes the active modal widget while it
// lives (with OK, or by closing it), and keeps what each one showed.
class MessageBoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };

    MessageBoxAnswerer();

    const QList<Seen> &seen() const { return boxes; }

private:
    void answer();

    QTimer poll;
    QList<Seen> boxes;
};

} // namespace testsupport
