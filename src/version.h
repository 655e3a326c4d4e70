#pragma once

#include <QString>

namespace appversion {

// The client's version: the "VERSION" file next to the executable, or the
// version this build was made as.
QString clientVersion();

} // namespace appversion
