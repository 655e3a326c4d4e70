/*
 * Registers a font embedded as a Qt resource; a negative id means failure.
 */
#include "flagfont.h"

#include <QFontDatabase>

namespace flagfont {

const QString Family = QStringLiteral("Tevra Flags");

bool install()
{
    return QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/tevra-flags.ttf")) >= 0;
}

} // namespace flagfont
