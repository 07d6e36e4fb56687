// Turns decoded pictures into the encoder's input: constant frame rate
// (frames dropped or repeated), shown as players show them (turned and
// mirrored by the display matrix), the output size, square pixels,
// limited-range yuv420p. Built on a libavfilter chain; rebuilt when the
// decoder's picture format or orientation changes mid-stream.
//
// Thread: used by the conversion thread only.
#pragma once

#include "media/asf_output.h"
#include "media/av_types.h"
#include "media/errors.h"
#include "media/output_format.h"

#include <algorithm>
#include <cstdint>

namespace vantrel::media {

// Whether the frame rate change leaves out, whatever comes next, a picture
// at `atUs` (in `timeBase`) whose successor is due `lengthUs` later. The
// rate change keeps the last picture due at each output picture's time
// (rounded to the nearest); one whose successor is due at the same output
// time is left out. A successor up to a quarter of a picture early or late
// does not change the answer, so that jittering timestamps never leave a
// gap.
bool rateChangeDrops(AVRational outputRate, AVRational timeBase, std::int64_t at, std::int64_t length);

class VideoConverter {
public:
    // `timeBase` is the time base of the frames that will be pushed;
    // `orientation` is the stream's, which the output's size was planned
    // for. A picture that carries a display matrix of its own is shown as
    // that says.
    VideoConverter(const VideoFormat& output, AVRational timeBase, Orientation orientation)
        : output_(output), timeBase_(timeBase), planned_(orientation)
    {
    }

    // Takes one decoded frame, whose pkt_duration (in the time base) says
    // how long it shows; null marks the end of the stream, which ends when
    // the last frame does, so that it is kept for its whole length. Converted
    // frames are handed to `emit` (pts in 1/frame rate) before it returns.
    template <class Emit>
    HRESULT push(AVFrame* frame, Emit&& emit)
    {
        if (frame && !matches(frame)) {
            HRESULT hr = drain(emit, frame->pts);
            if (hr < 0)
                return hr;
            hr = configure(frame);
            if (hr < 0)
                return hr;
        }
        if (!graph_)
            return S_OK;
        HRESULT hr = frame ? feed(frame) : close(std::max(lastEnd_, endAtLeast_));
        if (hr < 0)
            return hr;
        if (frame) {
            lastStart_ = frame->pts;
            lastEnd_ = frame->pts + std::max<std::int64_t>(frame->pkt_duration, 1);
            av_frame_unref(last_.get());
            if ((hr = av_frame_ref(last_.get(), frame)) < 0)
                return hr;
        }
        return frame ? pull(emit) : drainPull(emit);
    }

    // The last picture is shown at least up to `untilPts` (in the time
    // base): its repeats up to there are emitted now, not when the next
    // picture comes, and no later picture may start before it.
    template <class Emit>
    HRESULT hold(std::int64_t untilPts, Emit&& emit)
    {
        if (!graph_ || !last_->buf[0] || untilPts <= lastStart_)
            return S_OK;
        FramePtr copy = makeFrame();
        HRESULT hr = av_frame_ref(copy.get(), last_.get());
        if (hr < 0)
            return hr;
        copy->pts = untilPts;
        copy->pkt_duration = 1;
        if ((hr = feed(copy.get())) < 0)
            return hr;
        lastStart_ = untilPts;
        lastEnd_ = untilPts + 1;
        return pull(emit);
    }

    // The stream ends no earlier than `end` (in the time base): the end of
    // pictures that were left out before they reached the converter.
    void endNoEarlierThan(std::int64_t end) { endAtLeast_ = std::max(endAtLeast_, end); }

private:
    Orientation orientationOf(const AVFrame* f) const;
    bool matches(const AVFrame* f) const;
    HRESULT configure(const AVFrame* f);
    HRESULT feed(AVFrame* frame);
    HRESULT close(std::int64_t endPts);
    HRESULT receive(AVFrame* out);

    template <class Emit>
    HRESULT pull(Emit& emit)
    {
        for (;;) {
            const HRESULT hr = receive(out_.get());
            if (hr == AVERROR(EAGAIN) || hr == AVERROR_EOF)
                return S_OK;
            if (hr < 0)
                return hr;
            const HRESULT e = emit(out_.get());
            av_frame_unref(out_.get());
            if (e < 0)
                return e;
        }
    }
    template <class Emit>
    HRESULT drainPull(Emit& emit)
    {
        const HRESULT hr = pull(emit);
        graph_.reset();
        av_frame_unref(last_.get());
        return hr;
    }
    template <class Emit>
    HRESULT drain(Emit& emit, std::int64_t endPts)
    {
        if (!graph_)
            return S_OK;
        const HRESULT hr = close(endPts);
        return hr < 0 ? hr : drainPull(emit);
    }

    VideoFormat output_;
    AVRational timeBase_;
    Orientation planned_;
    Orientation orientation_;   // of the pictures the chain is built for
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0, height_ = 0, format_ = -1;
    std::int64_t lastStart_ = 0;   // where the last frame pushed starts
    std::int64_t lastEnd_ = 0;     // and where it ends
    FramePtr last_ = makeFrame();  // the last picture pushed
    std::int64_t endAtLeast_ = 0;  // see endNoEarlierThan()
    FramePtr out_ = makeFrame();
};

} // namespace vantrel::media
