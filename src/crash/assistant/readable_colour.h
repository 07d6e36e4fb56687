// Text colours that carry a meaning (valid, not valid) and stay readable on
// whatever background the desktop's palette gives: the meaning keeps its
// hue, and its shade is picked from the background's luminance.
#pragma once

#include <QColor>

namespace vantrel::crash {

// The contrast that normal-sized text needs to be read comfortably.
constexpr double kReadableContrast = 4.5;

// Relative luminance (0 black .. 1 white) of an sRGB colour.
double relativeLuminance(const QColor& colour);
// Contrast ratio of two colours, 1 (none) .. 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// `meaning` itself when it reads well enough on `background`; otherwise the
// shade of its hue nearest to it (lighter on a dark background, darker on a
// light one) that reaches `minimum`, or black or white at the end.
QColor readableShade(const QColor& meaning, const QColor& background, double minimum = kReadableContrast);

} // namespace vantrel::crash
