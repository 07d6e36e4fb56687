// The output's picture and sound formats derived from a source and a
// profile: pure functions, so the rules can be tested on their own.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

namespace vantrel::media {

struct FrameSize {
    int width = 0;
    int height = 0;
};

// The source's display size (its storage size with the sample aspect
// applied) fitted inside the box, keeping the display aspect; never larger
// than the display size; both dimensions even and at least 2 (the encoder
// refuses odd sizes). A box of 0 x 0 is the source's storage size.
FrameSize fitFrameSize(int sourceWidth, int sourceHeight, AVRational sampleAspect, int boxWidth, int boxHeight);

// The source's rate, divided by the smallest whole number that brings it
// to at most 30 fps (the codec stores the rate in 5 bits); 25 fps when the
// source's rate is unknown or absurd.
AVRational outputFrameRate(AVRational sourceRate);

} // namespace vantrel::media
