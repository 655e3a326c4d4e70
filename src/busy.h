#pragma once

#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QString>

// Shows, for as long as it lives, that the GUI thread waits for a blocking call: the wait cursor over
// the whole program and a text where the user looks. Both go when it does, also when the call throws.
// The call's own loop takes no keys or clicks, so without it the window would look hung.
class BusyIndicator
{
public:
    // The text stands as the status bar's message.
    BusyIndicator(QStatusBar *bar, const QString &text);
    // The text stands in the label; the label's own text comes back afterwards.
    BusyIndicator(QLabel *label, const QString &text);
    ~BusyIndicator();
    BusyIndicator(const BusyIndicator &) = delete;
    BusyIndicator &operator=(const BusyIndicator &) = delete;

private:
    // The call's loop runs events, so the widget may be gone when the call returns.
    QPointer<QStatusBar> bar;
    QPointer<QLabel> label;
    QString labelText;
};
