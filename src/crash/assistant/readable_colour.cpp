/*
 * Computes sRGB relative luminance and the contrast ratio of two colours. Then it walks a colour's
 * lightness, keeping its hue and saturation, until the colour contrasts enough with a background.
 */
#include "crash/assistant/readable_colour.h"

#include <algorithm>
#include <cmath>

namespace vantrel::crash {

namespace {

double linear(double channel)
{
    // Undoes the sRGB curve: small channel values scale linearly and the rest follow a power
    // curve. For example, 0.5 becomes about 0.214.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor& colour)
{
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The 0.05 offsets keep the ratio finite: white on black gives (1 + 0.05) / (0 + 0.05) = 21,
    // and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableShade(const QColor& meaning, const QColor& background, double minimum)
{
    if (contrastRatio(meaning, background) >= minimum)
        return meaning;
    // Towards white on a dark background, towards black on a light one.
    const bool lighten = contrastRatio(Qt::white, background) >= contrastRatio(Qt::black, background);
    const QColor hsl = meaning.toHsl();
    const float hue = hsl.hslHueF(), saturation = hsl.hslSaturationF();
    constexpr int kSteps = 255;
    // Lightness is stepped in units of 1/255, starting from the colour's own lightness, so the
    // first passing shade is the nearest one in that direction. If no step passes, pure white or
    // black is returned.
    const int from = static_cast<int>(std::lround(hsl.lightnessF() * kSteps));
    for (int step = from; lighten ? step <= kSteps : step >= 0; step += lighten ? 1 : -1) {
        const QColor shade = QColor::fromHslF(hue, saturation, float(step) / kSteps).toRgb();
        if (contrastRatio(shade, background) >= minimum)
            return shade;
    }
    return lighten ? QColor(Qt::white) : QColor(Qt::black);
}

} // namespace vantrel::crash
