#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// Colours and run-time painted icons of the status words.
namespace icons {

QColor statusColor(const QString &status);
// The application icon: a rounded square in the status colour with a white "T".
QIcon tevraIcon(const QString &status, int size);
// A disc in the status colour, inset by one pixel on a transparent square.
QIcon dotIcon(const QString &status, int size);

} // namespace icons
