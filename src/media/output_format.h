// The output's picture and sound formats derived from a source and a
// profile: pure functions, so the rules can be tested on their own.
#pragma once

#include <cstdint>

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

// How a stored picture is turned to be shown as players show it: its
// display matrix reduced to one of the eight quarter turns and mirrorings.
// The picture is transposed first (rows become columns), then mirrored.
struct Orientation {
    bool transpose = false;
    bool hflip = false;   // left and right swapped
    bool vflip = false;   // top and bottom swapped
    bool upright() const { return !transpose && !hflip && !vflip; }
    bool operator==(const Orientation&) const = default;
};

// The orientation a display matrix (FFmpeg's 3x3 layout, 16.16 fixed
// point) shows a picture in; a matrix between quarter turns is taken to the
// nearest one, and a missing or degenerate one leaves the picture upright.
Orientation orientationOf(const std::int32_t* matrix);

// fitFrameSize() for the picture as shown: a transposed picture's storage
// size and sample aspect are turned first (its pixels' aspect inverts), and
// a box of 0 x 0 is the turned storage size.
FrameSize fitShownSize(int sourceWidth, int sourceHeight, AVRational sampleAspect, Orientation orientation,
                       int boxWidth, int boxHeight);

// The source's rate, divided by the smallest whole number that brings it
// to at most 30 fps (the codec stores the rate in 5 bits); 25 fps when the
// source's rate is unknown or absurd.
AVRational outputFrameRate(AVRational sourceRate);

} // namespace vantrel::media
