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
