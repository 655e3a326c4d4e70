#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace testsupport {

// Looks every few milliseconds, also from inside the loops that blocking calls and dialogs run, whether
// the wait cursor stands over the program, and notes the text `shown` gives at such a moment.
class BusyWatch : public QObject
{
public:
    explicit BusyWatch(std::function<QString()> shown);

    // The texts seen while the wait cursor stood, in order, each run of one text once.
    QStringList textsWhileBusy() const { return texts; }

    // Whether the program shows any override cursor now.
    static bool cursorOverridden();

private:
    void look();

    std::function<QString()> shown;
    QStringList texts;
    QTimer poll;
};

} // namespace testsupport
