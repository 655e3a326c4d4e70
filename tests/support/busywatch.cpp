/*
 * Samples the override cursor on a repeating timer and records the caller's text at each look that
 * finds the wait cursor up.
 */
#include "busywatch.h"

#include <QApplication>
#include <QCursor>

namespace testsupport {

namespace {
constexpr int LookEveryMs = 5;
}

BusyWatch::BusyWatch(std::function<QString()> shown) : shown(std::move(shown))
{
    poll.setInterval(LookEveryMs);
    connect(&poll, &QTimer::timeout, this, &BusyWatch::look);
    poll.start();
}

bool BusyWatch::cursorOverridden()
{
    return QApplication::overrideCursor() != nullptr;
}

void BusyWatch::look()
{
    const QCursor *cursor = QApplication::overrideCursor();
    if (!cursor || cursor->shape() != Qt::WaitCursor)
        return;
    const QString text = shown();
    // Only the last entry is compared, so looks giving A, A, B, A are kept as A, B, A.
    if (texts.isEmpty() || texts.last() != text)
        texts.append(text);
}

} // namespace testsupport
