#pragma once

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace fuzzsupport {

// One widgets application for the whole run, on the offscreen platform, with
// a configuration directory of its own so no real settings or token is read.
inline void startApplication()
{
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tevra GUI"));
    QApplication::setOrganizationName(QStringLiteral("Halvex"));
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzzsupport
