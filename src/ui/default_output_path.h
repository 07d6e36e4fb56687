// The default output path: the input path with its extension replaced by
// ".wmv". Used by Load and by the start from the command line.
#pragma once

#include <QString>

namespace vantrel::ui {

// Scans `inputPath` from its end for '.', '/', '\' or ':'. When the first one
// found is a '.', everything from it on is replaced by ".wmv"; otherwise (no
// such character, or a folder separator or drive colon first) ".wmv" is
// appended. The rest of the path is kept exactly, letter case included.
QString defaultOutputPath(const QString& inputPath);

} // namespace vantrel::ui
