/*
 * Each constructor sets a wait cursor and shows a text; the destructor undoes both, skipping a
 * widget that is already gone.
 */
#include "busy.h"

#include <QApplication>

BusyIndicator::BusyIndicator(QStatusBar *bar, const QString &text) : bar(bar)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bar->showMessage(text);
}

BusyIndicator::BusyIndicator(QLabel *label, const QString &text) : label(label), labelText(label->text())
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    label->setText(text);
}

BusyIndicator::~BusyIndicator()
{
    if (bar)
        bar->clearMessage();
    if (label)
        label->setText(labelText);
    // Qt stacks override cursors, so each indicator must pop exactly one.
    QApplication::restoreOverrideCursor();
}
