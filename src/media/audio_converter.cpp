/*
 * Turns decoded sound of any rate, sample format and layout into planar float frames of one fixed
 * size at the output's rate and channel count. push resamples each frame, then inserts silence or
 * drops leading samples when its time and the samples produced so far disagree beyond a tolerance,
 * and hands each whole frame to the callback. flush drains the resampler and pads the last frame.
 * Frame pts count samples, so emitted frames plus what waits in the FIFO give the running
 * position.
 */
#include "media/audio_converter.h"

#include "media/profiles.h"

#include <algorithm>
#include <cstdint>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace vantrel::media {

// Gaps and overlaps below this are left alone: they are resampler rounding
// and timestamp jitter, not missing sound.
constexpr int kToleranceSamples = kAudioSampleRate / 25;

// The FIFO starts with room for four frames and grows when written past that; a failed allocation
// throws, so a constructed converter always has one.
AudioConverter::AudioConverter(int frameSize)
    : frameSize_(frameSize), fifo_(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, kAudioChannels, frameSize * 4))
{
    if (!fifo_)
        throw std::bad_alloc();
}

AudioConverter::~AudioConverter()
{
    av_channel_layout_uninit(&inLayout_);
}

std::int64_t AudioConverter::samples() const
{
    // Samples already emitted as frames plus those still waiting: where the next input lands on
    // the output timeline.
    return emitted_ + av_audio_fifo_size(fifo_.get());
}

HRESULT AudioConverter::configure(const AVFrame* frame)
{
    av_channel_layout_uninit(&inLayout_);
    // An input with no known channel order, or no channels, gets the default layout for its count
    // (at least one) so the resampler can be set up.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&inLayout_, std::max(1, frame->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&inLayout_, &frame->ch_layout);
    inRate_ = frame->sample_rate;
    inFormat_ = frame->format;

    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, kAudioChannels);
    SwrContext* swr = nullptr;
    HRESULT hr = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, kAudioSampleRate, &inLayout_,
                                     static_cast<AVSampleFormat>(inFormat_), inRate_, 0, nullptr);
    av_channel_layout_uninit(&stereo);
    if (hr < 0)
        return hr;
    swr_.reset(swr);
    return swr_init(swr);
}

HRESULT AudioConverter::push(const AVFrame* frame, std::int64_t outputUs, const Emit& emit)
{
    // The resampler is rebuilt when rate, sample format or channel count changes mid-stream; a
    // different layout with the same count keeps the old one.
    if (!swr_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
        frame->ch_layout.nb_channels != inLayout_.nb_channels) {
        const HRESULT hr = configure(frame);
        if (hr < 0)
            return hr;
    }
    const int capacity = swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (capacity <= 0)
        return S_OK;
    av_frame_unref(converted_.get());
    converted_->format = AV_SAMPLE_FMT_FLTP;
    converted_->sample_rate = kAudioSampleRate;
    av_channel_layout_default(&converted_->ch_layout, kAudioChannels);
    converted_->nb_samples = capacity;
    HRESULT hr = av_frame_get_buffer(converted_.get(), 0);
    if (hr < 0)
        return hr;
    const int got = swr_convert(swr_.get(), converted_->data, capacity,
                                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got < 0)
        return got;

    // Place the samples where the timeline says they belong.
    const std::int64_t expected = av_rescale(outputUs, kAudioSampleRate, AV_TIME_BASE);
    // Example at 44100 Hz (tolerance 1764): outputUs 2,000,000 expects 88200 samples. With 85000
    // produced, silence fills up to 88200 before this frame; with 90000 produced, min(1800, got)
    // leading samples of this frame are dropped.
    const std::int64_t have = samples();
    int skip = 0;
    if (expected - have > kToleranceSamples) {
        if ((hr = fillTo(outputUs, emit)) < 0)
            return hr;
    } else if (have - expected > kToleranceSamples) {
        skip = static_cast<int>(std::min<std::int64_t>(have - expected, got));
    }
    if (got > skip) {
        void* planes[kAudioChannels];
        for (int c = 0; c < kAudioChannels; ++c)
            planes[c] = converted_->data[c] + static_cast<std::ptrdiff_t>(skip) * sizeof(float);
        if ((hr = av_audio_fifo_write(fifo_.get(), planes, got - skip)) < 0)
            return hr;
    }
    // Only whole frames leave here; a remainder waits in the FIFO for the next push or flush.
    return emitFull(emit, false);
}

HRESULT AudioConverter::fillTo(std::int64_t outputUs, const Emit& emit)
{
    std::int64_t silence = av_rescale(outputUs, kAudioSampleRate, AV_TIME_BASE) - samples();
    if (silence <= 0)
        return S_OK;
    // In pieces, each handed on before the next: a long gap costs time in
    // proportion, not memory.
    FramePtr zeros = makeFrame();
    zeros->format = AV_SAMPLE_FMT_FLTP;
    // Example: with frameSize 2048 and a 100000-sample gap, the buffer holds 32768 samples and is
    // written three times whole, then once with 1696.
    zeros->nb_samples = static_cast<int>(std::min<std::int64_t>(silence, frameSize_ * 16));
    av_channel_layout_default(&zeros->ch_layout, kAudioChannels);
    HRESULT hr = av_frame_get_buffer(zeros.get(), 0);
    if (hr < 0)
        return hr;
    av_samples_set_silence(zeros->data, 0, zeros->nb_samples, kAudioChannels, AV_SAMPLE_FMT_FLTP);
    while (silence > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(silence, zeros->nb_samples));
        if ((hr = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(zeros->data), n)) < 0)
            return hr;
        silence -= n;
        if ((hr = emitFull(emit, false)) < 0)
            return hr;
    }
    return S_OK;
}

HRESULT AudioConverter::emitFull(const Emit& emit, bool padLast)
{
    for (;;) {
        const int available = av_audio_fifo_size(fifo_.get());
        // Without padLast a partial frame stays queued; with it, the tail goes out padded. An
        // empty FIFO ends the loop either way.
        if (available == 0 || (available < frameSize_ && !padLast))
            return S_OK;
        FramePtr out = makeFrame();
        out->format = AV_SAMPLE_FMT_FLTP;
        out->sample_rate = kAudioSampleRate;
        out->nb_samples = frameSize_;
        av_channel_layout_default(&out->ch_layout, kAudioChannels);
        HRESULT hr = av_frame_get_buffer(out.get(), 0);
        if (hr < 0)
            return hr;
        const int n = std::min(available, frameSize_);
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(out->data), n);
        // The encoder takes whole frames only: the last one is padded.
        if (n < frameSize_)
            av_samples_set_silence(out->data, n, frameSize_ - n, kAudioChannels, AV_SAMPLE_FMT_FLTP);
        // pts advances by whole frames, so the last frame's padding also counts toward the
        // position.
        out->pts = emitted_;
        emitted_ += frameSize_;
        if ((hr = emit(std::move(out))) < 0)
            return hr;
    }
}

HRESULT AudioConverter::flush(const Emit& emit)
{
    if (swr_) {
        const int pending = swr_get_out_samples(swr_.get(), 0);
        if (pending > 0) {
            av_frame_unref(converted_.get());
            converted_->format = AV_SAMPLE_FMT_FLTP;
            converted_->nb_samples = pending;
            av_channel_layout_default(&converted_->ch_layout, kAudioChannels);
            // A failure while draining the resampler loses only its tail; what is in the FIFO is
            // still emitted.
            if (av_frame_get_buffer(converted_.get(), 0) >= 0) {
                const int got = swr_convert(swr_.get(), converted_->data, pending, nullptr, 0);
                if (got > 0)
                    av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted_->data), got);
            }
        }
    }
    // The last partial frame goes out padded, leaving the FIFO empty and the position a whole
    // number of frames.
    return emitFull(emit, true);
}

} // namespace vantrel::media
