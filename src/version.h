#pragma once

#include <QString>

namespace appversion {

// The client's version: the "VERSION" file next to the executable, or the
// version this build was made as.
QString clientVersion();

// A version text longer than this is no version.
constexpr int MaxServerVersionChars = 64;
// The server's version as shown and compared: trimmed, and empty (unknown)
// when longer than any version.
QString serverVersion(const QString &sent);

} // namespace appversion
