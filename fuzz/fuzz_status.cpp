// The status document as the window and the tray read it: status line,
// version check, window icon, alarms, blinking and notifications.
#include "apiclient.h"
#include "fuzzsupport.h"
#include "mainwindow.h"

#include <QJsonDocument>

#include <memory>

namespace {

MainWindow *window()
{
    // A port nothing listens on: the window's own poller only ever fails.
    static ApiClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("fuzz-token"));
    static auto *made = new MainWindow(&client, QJsonObject(), QStringLiteral("1.0"));
    return made;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    window();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(fuzzsupport::bytes(data, size));
    if (!document.isObject())
        return 0;
    // Twice: the second document is read against the alarms of the first,
    // which is where notifications are made.
    window()->onStatus(document.object());
    window()->onStatus(document.object());
    return 0;
}
