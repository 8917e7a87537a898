#pragma once

#include <QString>

// Writes the TrueType or OpenType font `in` to `out` under the family name `family`: its name
// table's family, full and PostScript names are replaced, nothing else. Returns 0, or 1 with a
// message on standard error when the font cannot be read or written.
int rename_font_family(const QString& in, const QString& out, const QString& family);
