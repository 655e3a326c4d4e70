#pragma once

#include <QString>
#include <QtGlobal>

// The program writes no log: the toolkit's debug, info and warning messages are dropped. Its critical and
// fatal messages go to standard error, since they are the only word of why a start failed (no display,
// no platform plugin); a secret named here never appears in them.
namespace messages {

// Installs the handler, first thing in main; gives the handler it replaced.
QtMessageHandler install();

// Masks `secret` (a password or token) in every message from now on.
void keepSecret(const QString &secret);

} // namespace messages
