// The chart dialog's two readers: the metric labels, then a series answer,
// drawn as the chart, and the chart painted once. One input feeds both, so
// the labels decide the series' name as they do when the user picks one.
#include "apiworker.h"
#include "dialogs.h"
#include "fuzzsupport.h"

#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QVariant>

namespace {

ChartDialog *dialog()
{
    // A scheme the network layer does not know: the background calls the
    // dialog starts fail at once, without a socket.
    static auto *made = new ChartDialog({QStringLiteral("fuzz://nowhere"), QStringLiteral("fuzz-token")},
                                        TargetRecord::check(1, 2, QStringLiteral("ping")), nullptr);
    return made;
}

// The request the dialog waits for: every labels answer with a label asks for
// a series once, which the dialog keeps to itself; found by which answer it draws.
int current = 0;

QChart *shown()
{
    return dialog()->findChild<QChartView *>(QStringLiteral("chartView"))->chart();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    dialog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument parsed = QJsonDocument::fromJson(fuzzsupport::bytes(data, size));
    if (parsed.isNull())
        return 0;
    const QJsonValue document = parsed.isObject() ? QJsonValue(parsed.object()) : QJsonValue(parsed.array());

    dialog()->labelsLoaded(document);

    // The answer to the request asked for last is drawn; one to an earlier
    // request never is.
    QChart *before = shown();
    dialog()->seriesLoaded(current + 1, document);
    if (shown() != before) {
        ++current;
    } else {
        dialog()->seriesLoaded(current, document);
        if (shown() == before)
            __builtin_trap();
    }
    before = shown();
    dialog()->seriesLoaded(current - 1, document);
    if (shown() != before)
        __builtin_trap();

    // Lays the chart out (axes, ticks, labels), as showing it would.
    QCoreApplication::processEvents();
    QPixmap pixmap(430, 240);
    QPainter painter(&pixmap);
    dialog()->findChild<QChartView *>(QStringLiteral("chartView"))->render(&painter);
    painter.end();

    // The series requests the labels started are gone before the next input.
    ApiWorker::stopAll(QDeadlineTimer(10000));
    return 0;
}
