// The screenshot of an error: the whole virtual screen, taken before any
// box shows, and its 256-colour PNG for the mail.
#pragma once

#include <QImage>
#include <QString>

namespace vantrel::crash {

// Every screen composed at its place in the virtual desktop, at full depth.
// A null image when no screen can be grabbed (no display, a refusing
// compositor). GUI thread only.
QImage grabVirtualScreen();

// Writes `image` as a PNG of at most 256 colours with a palette chosen for
// this image (libimagequant, dithered). Any thread. False on failure.
bool writePalettePng(const QImage& image, const QString& path);

} // namespace vantrel::crash
