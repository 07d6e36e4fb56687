// The command line as the converter reads it, and the small text rules that
// go with it: the number syntax of the profile index and the application
// title taken from the executable's name.
//
// The arguments are read from the process each time they are needed and
// never stored: the window counts them when it is created and again each
// time a run completes.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vantrel::ui {

// The process's arguments after the program's path, as the shell split
// them; empty arguments do not count. Needs the application object.
QStringList commandLineArguments();
// The number of arguments.
int paramCount();
// Argument `n` (1-based); empty beyond the last one.
QString paramStr(int n);

// Reads `text` as a signed 32-bit integer: optional spaces (code 32 only),
// at most one sign, then decimal digits or a hexadecimal prefix ("$", "x",
// "X", "0x", "0X") and at least one hex digit, and nothing else. Decimal
// values must fit 32 signed bits; hexadecimal ones may use all 32 bits,
// read as a signed value and negated after a "-". Nothing when invalid.
std::optional<std::int32_t> tryStrToInt(const QString& text);
// tryStrToInt, or `fallback` when the text is not a valid integer.
std::int32_t strToIntDef(const QString& text, std::int32_t fallback);

// The application's title from the executable's path: the file name up to
// its first '.', the first character as it stands and the rest in lower
// case ("/usr/bin/VANTREL.bin" gives "Vantrel").
QString applicationTitleFromPath(const QString& executablePath);

} // namespace vantrel::ui
