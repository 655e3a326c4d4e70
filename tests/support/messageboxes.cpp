#include "messageboxes.h"

#include <QAbstractButton>
#include <QApplication>

namespace testsupport {

MessageBoxAnswerer::MessageBoxAnswerer()
{
    // A box may open only after a blocking network call, so one zero-delay
    // shot is not enough: look again every few milliseconds.
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, &MessageBoxAnswerer::answer);
    poll.start();
}

void MessageBoxAnswerer::answer()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    boxes.append({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->close();
}

} // namespace testsupport
