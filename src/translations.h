#pragma once

// The toolkit's own texts in Swedish: standard dialog buttons, the line
// edits' context menus and the like. The program's own texts are Swedish as
// written and go through no translation.
namespace translations {

// Installs the toolkit's Swedish catalogue on the application, from the
// toolkit's translation directory (in the application directory, the one its
// qt.conf names). Gives false when the catalogue is not there; the toolkit's
// English texts stay then.
bool installToolkitSwedish();

} // namespace translations
