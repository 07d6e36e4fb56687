// Turns decoded sound into the audio encoder's input: 44.1 kHz stereo float
// planes (mono up-mixed, surround down-mixed, any rate resampled), cut into
// the encoder's exact frame size, on one continuous timeline: a gap in the
// source (or a seek) is filled with silence, an overlap is dropped.
//
// Thread: used by the reading thread only.
#pragma once

#include "media/av_types.h"
#include "media/errors.h"

#include <cstdint>
#include <functional>

namespace vantrel::media {

class AudioConverter {
public:
    using Emit = std::function<HRESULT(FramePtr)>;   // a frame, pts in samples

    explicit AudioConverter(int frameSize);
    ~AudioConverter();

    // `frame` is a decoded frame whose first sample belongs at `outputUs`
    // microseconds of the output's timeline.
    HRESULT push(const AVFrame* frame, std::int64_t outputUs, const Emit& emit);
    // Fills the timeline with silence up to `outputUs` (nothing when it is
    // there already): the sound is known to have nothing before it.
    HRESULT fillTo(std::int64_t outputUs, const Emit& emit);
    // Emits what is left, the last frame padded with silence.
    HRESULT flush(const Emit& emit);
    // Samples placed on the timeline so far.
    std::int64_t samples() const;

private:
    HRESULT configure(const AVFrame* frame);
    HRESULT emitFull(const Emit& emit, bool padLast);

    const int frameSize_;
    SwrPtr swr_;
    FifoPtr fifo_;
    int inRate_ = 0;
    int inFormat_ = -1;
    AVChannelLayout inLayout_{};
    std::int64_t emitted_ = 0;
    FramePtr converted_ = makeFrame();
};

} // namespace vantrel::media
