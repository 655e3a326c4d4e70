// One page of the alarm log as the log view reads it: page line, table rows,
// column widths, then the table painted once.
#include "alarmview.h"
#include "fuzzsupport.h"

#include <QAbstractItemModel>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTreeView>

namespace {

AlarmLogView *view()
{
    // Never shown, so it never asks a server: only the page reader is driven.
    // A static, so it goes before the application that painted it.
    static AlarmLogView made(nullptr, nullptr);
    return &made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    view()->resize(900, 400);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(fuzzsupport::bytes(data, size));
    if (!document.isObject())
        return 0;
    view()->showPage(document.object());

    // Every entry of the page is one row, whatever it holds: a row lost or
    // made up would hide or invent an alarm.
    auto *table = view()->findChild<QTreeView *>(QStringLiteral("alarmTable"));
    const qsizetype entries = document.object().value(QLatin1String("items")).toArray().size();
    if (table->model()->rowCount() != entries)
        __builtin_trap();

    QImage image(table->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    table->render(&painter);
    return 0;
}
