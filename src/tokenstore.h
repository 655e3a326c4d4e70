#pragma once

#include <QString>

// The token file: the session's bearer token, kept for the next start and
// readable by its owner only. Every call opens the file anew.
namespace settings {

QString loadToken();
void saveToken(const QString &token);
void clearToken();

} // namespace settings
