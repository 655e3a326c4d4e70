/*
 * Drives modal dialogs without a user: a repeating timer runs answer() from the event loop the
 * dialog itself has started. Each look that finds a visible dialog takes one reply, records what
 * the dialog shows, fills in its fields and then presses a button or ends it through accept or
 * reject. A request that cannot be met is noted as a fault, and the dialog is still answered.
 */
#include "dialoganswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>

namespace testsupport {

DialogAnswerer::DialogAnswerer()
{
    // A dialog may open only after a blocking network call, so one zero-delay
    // shot is not enough: look again every few milliseconds.
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, &DialogAnswerer::answer);
    poll.start();
}

void DialogAnswerer::answer()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible())
        return;
    // The reply is used up by the look, not by the dialog: one still open at the next look takes
    // another reply and is recorded again.
    const Reply reply = replies.isEmpty() ? Reply() : replies.takeFirst();

    Seen seen{dialog->windowTitle(), QString(), QMessageBox::NoIcon,
              QString::fromLatin1(dialog->metaObject()->className())};
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
    } else if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        seen.text = input->labelText();
    }
    // Recorded before filling, because the fault messages in fill() take the dialog's title from
    // the last entry.
    dialogs.append(seen);

    fill(dialog, reply);
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        // The button a user would press to say yes or no; with none of that
        // role the box is closed, which answers with its escape button.
        QAbstractButton *pressed = reply.accept ? nullptr : box->escapeButton();
        const auto buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            const QMessageBox::ButtonRole role = box->buttonRole(button);
            // The first button with a fitting role wins. When rejecting, an escape button found
            // above takes precedence and this search changes nothing.
            if (!pressed && (reply.accept ? role == QMessageBox::AcceptRole || role == QMessageBox::YesRole
                                          : role == QMessageBox::RejectRole || role == QMessageBox::NoRole))
                pressed = button;
        }
        if (pressed)
            pressed->click();
        else
            box->close();
        return;
    }
    if (reply.accept)
        dialog->accept();
    else
        dialog->reject();
}

void DialogAnswerer::fill(QDialog *dialog, const Reply &reply)
{
    // A null text, as in accepted() and rejected(), leaves the value the input dialog opened with.
    if (auto *input = qobject_cast<QInputDialog *>(dialog); input && !reply.inputText.isNull())
        input->setTextValue(reply.inputText);
    // Fields are set in the order they were added to the reply, so one that depends on another
    // must come after it.
    for (const auto &[name, value] : reply.fields) {
        QWidget *widget = dialog->findChild<QWidget *>(name);
        if (!widget) {
            faults.append(QStringLiteral("%1: no field named %2").arg(seen().last().title, name));
            continue;
        }
        if (auto *line = qobject_cast<QLineEdit *>(widget)) {
            line->setText(value.toString());
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
            plain->setPlainText(value.toString());
        } else if (auto *text = qobject_cast<QTextEdit *>(widget)) {
            text->setPlainText(value.toString());
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // The default match is of the whole text and case-sensitive: "ok" does not find "OK".
            const int index = combo->findText(value.toString());
            if (index < 0)
                faults.append(QStringLiteral("%1: %2 has no entry %3")
                                  .arg(seen().last().title, name, value.toString()));
            else
                combo->setCurrentIndex(index);
        } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
            // Spin boxes clamp to their range without a fault: 500 in a box limited to 100 becomes
            // 100.
            spin->setValue(value.toInt());
        } else if (auto *doubleSpin = qobject_cast<QDoubleSpinBox *>(widget)) {
            doubleSpin->setValue(value.toDouble());
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget); button && button->isCheckable()) {
            button->setChecked(value.toBool());
        } else {
            faults.append(QStringLiteral("%1: %2 cannot be set").arg(seen().last().title, name));
        }
    }
}

} // namespace testsupport
