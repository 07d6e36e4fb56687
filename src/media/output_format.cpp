#include "media/output_format.h"

#include "media/profiles.h"

#include <algorithm>
#include <cmath>

namespace vantrel::media {

static int evenAtLeastTwo(double v)
{
    const int even = static_cast<int>(std::floor(v / 2.0 + 0.5)) * 2;
    return std::max(2, even);
}

FrameSize fitFrameSize(int sourceWidth, int sourceHeight, AVRational sampleAspect, int boxWidth, int boxHeight)
{
    double displayWidth = sourceWidth;
    if (sampleAspect.num > 0 && sampleAspect.den > 0)
        displayWidth = sourceWidth * av_q2d(sampleAspect);
    const double displayHeight = sourceHeight;
    if (boxWidth <= 0 || boxHeight <= 0) {
        boxWidth = sourceWidth;
        boxHeight = sourceHeight;
    }
    const double scale = std::min({1.0, boxWidth / displayWidth, boxHeight / displayHeight});
    FrameSize size{evenAtLeastTwo(displayWidth * scale), evenAtLeastTwo(displayHeight * scale)};
    // Rounding to even must not push a dimension past the box.
    size.width = std::min(size.width, std::max(2, boxWidth & ~1));
    size.height = std::min(size.height, std::max(2, boxHeight & ~1));
    return size;
}

Orientation orientationOf(const std::int32_t* matrix)
{
    Orientation o;
    if (!matrix)
        return o;
    // A point (p, q) of the stored picture, y downwards, is shown at
    // (a p + c q, b p + d q), with a b / c d the matrix's first two rows.
    const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    if (std::fabs(a) + std::fabs(d) >= std::fabs(b) + std::fabs(c)) {
        if (a == 0 || d == 0)
            return o;   // degenerate: nothing a player could show
        o.hflip = a < 0;
        o.vflip = d < 0;
    } else {
        if (b == 0 || c == 0)
            return o;
        // Transposed, (p, q) -> (q, p); then mirrored where c or b is negative.
        o.transpose = true;
        o.hflip = c < 0;
        o.vflip = b < 0;
    }
    return o;
}

FrameSize fitShownSize(int sourceWidth, int sourceHeight, AVRational sampleAspect, Orientation orientation,
                       int boxWidth, int boxHeight)
{
    if (!orientation.transpose)
        return fitFrameSize(sourceWidth, sourceHeight, sampleAspect, boxWidth, boxHeight);
    if (boxWidth <= 0 || boxHeight <= 0) {
        boxWidth = sourceHeight;
        boxHeight = sourceWidth;
    }
    const AVRational turned = sampleAspect.num > 0 && sampleAspect.den > 0 ? av_inv_q(sampleAspect) : AVRational{1, 1};
    return fitFrameSize(sourceHeight, sourceWidth, turned, boxWidth, boxHeight);
}

AVRational outputFrameRate(AVRational sourceRate)
{
    if (sourceRate.num <= 0 || sourceRate.den <= 0 || av_q2d(sourceRate) < 1.0 || av_q2d(sourceRate) > 1000.0)
        return {25, 1};
    const double rate = av_q2d(sourceRate);
    const int divisor = static_cast<int>(std::ceil(rate / kMaxFrameRate - 1e-9));
    AVRational reduced = av_mul_q(sourceRate, {1, std::max(1, divisor)});
    av_reduce(&reduced.num, &reduced.den, reduced.num, reduced.den, 1 << 30);
    return reduced;
}

} // namespace vantrel::media
