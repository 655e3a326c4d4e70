#pragma once

#include <QString>

// The program's own glyphs for the symbols of the flags column (the
// do-not-disturb bell, the check mark), for desktops without an emoji font.
namespace flagfont {

// The family the glyphs come in.
extern const QString Family;

// Adds the glyphs to the application's fonts, where the toolkit finds them for
// a symbol the chosen font lacks. Call before any text is laid out: a font's
// substitutes are looked up once and then kept.
bool install();

} // namespace flagfont
