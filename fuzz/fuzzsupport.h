#pragma once

#include "buildinfo.h"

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
    // Never destroyed: libFuzzer ends the run with exit(), and the toolkit torn
    // down by exit handlers, after the platform's own statics are gone, crashes
    // in its OpenGL clean-up: a crash of the harness, not of a reader.
    new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral(TEVRA_APPLICATION_NAME));
    QApplication::setOrganizationName(QStringLiteral(TEVRA_ORGANIZATION_NAME));
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzzsupport
