#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

namespace testsupport {

// Answers every dialog that becomes the active modal widget while it lives,
// and keeps what each one showed. Each dialog takes the next queued reply;
// with none queued, it is accepted (a message box through its OK button, or
// closed when it has none).
class DialogAnswerer : public QObject
{
public:
    struct Reply
    {
        bool accept = true;
        // Typed into an input dialog (for a list of choices, the entry with that text).
        QString inputText;
        // Set on the dialog's child with this object name before answering: the
        // text of a line or text edit, the entry of a combo box with that text, the
        // value of a spin box, whether a check box or button is checked.
        QList<QPair<QString, QVariant>> fields;

        static Reply accepted() { return {}; }
        static Reply rejected() { return {false, {}, {}}; }
        static Reply text(const QString &input) { return {true, input, {}}; }
        Reply &set(const QString &objectName, const QVariant &value)
        {
            fields.append({objectName, value});
            return *this;
        }
    };

    struct Seen
    {
        QString title;
        QString text; // a message box's text, an input dialog's label; empty for other dialogs
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString className;
        Qt::TextFormat format = Qt::AutoText; // a message box's text format
    };

    DialogAnswerer();

    // Replies for the next dialogs, first in, first out.
    void enqueue(const Reply &reply) { replies.append(reply); }

    const QList<Seen> &seen() const { return dialogs; }
    // What could not be done as a reply asked (a named field missing, an entry
    // not in a combo box); a test checks that it stays empty.
    const QStringList &problems() const { return faults; }

private:
    void answer();
    void fill(QDialog *dialog, const Reply &reply);

    QTimer poll;
    QList<Reply> replies;
    QList<Seen> dialogs;
    QStringList faults;
};

} // namespace testsupport
