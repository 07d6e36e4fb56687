#include "media/video_converter.h"

#include <cstdio>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace vantrel::media {

Orientation VideoConverter::orientationOf(const AVFrame* f) const
{
    const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_DISPLAYMATRIX);
    if (!sd || sd->size < 9 * sizeof(std::int32_t))
        return planned_;
    return media::orientationOf(reinterpret_cast<const std::int32_t*>(sd->data));
}

bool VideoConverter::matches(const AVFrame* f) const
{
    return graph_ && f->width == width_ && f->height == height_ && f->format == format_ &&
           orientationOf(f) == orientation_;
}

namespace {

// The filters that turn a picture as `o` says, each a copy at most: a
// transposition with its mirrorings is one pass, a vertical mirror only
// turns the rows' order around.
std::string turning(Orientation o)
{
    if (o.transpose)
        return ",transpose=dir=" + std::to_string((o.hflip ? 1 : 0) + (o.vflip ? 2 : 0));
    return std::string(o.hflip ? ",hflip" : "") + (o.vflip ? ",vflip" : "");
}

} // namespace

HRESULT VideoConverter::configure(const AVFrame* f)
{
    graph_.reset(avfilter_graph_alloc());
    if (!graph_)
        return AVERROR(ENOMEM);
    // The filters work on this thread alone: the stages already keep both
    // cores busy, and threads of their own would only compete.
    graph_->nb_threads = 1;
    width_ = f->width;
    height_ = f->height;
    format_ = f->format;
    orientation_ = orientationOf(f);

    AVRational sar = f->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = {1, 1};
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", f->width,
                  f->height, f->format, timeBase_.num, timeBase_.den, sar.num, sar.den);
    HRESULT hr = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                              graph_.get());
    if (hr < 0)
        return hr;
    hr = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                      graph_.get());
    if (hr < 0)
        return hr;

    // The picture is turned after scaling, on the fewest pixels, in the
    // format the turning filters copy fastest. A picture whose own matrix
    // turns it across the shape the output was planned for is fitted inside
    // that and framed in black rather than distorted.
    FrameSize shown{output_.width, output_.height};
    std::string framing;
    if (orientation_.transpose != planned_.transpose) {
        shown = fitShownSize(f->width, f->height, sar, orientation_, output_.width, output_.height);
        framing = ",pad=" + std::to_string(output_.width) + ":" + std::to_string(output_.height) +
                  ":(ow-iw)/2:(oh-ih)/2";
    }
    const FrameSize stored = orientation_.transpose ? FrameSize{shown.height, shown.width} : shown;

    // Pictures are picked for the frame rate as rateChangeDrops() says.
    // Bicubic for every size change: area averaging is cheaper for 2:1
    // reductions, but its box filter leaves aliasing that the encoder then
    // pays for (measured: 1 dB worse against its own reference at the same
    // rate, for 10 % less time).
    char chain[512];
    std::snprintf(chain, sizeof chain,
                  "fps=fps=%d/%d:round=near,scale=%d:%d:flags=bicubic:out_range=tv,format=yuv420p%s%s,setsar=1",
                  output_.frameRate.num, output_.frameRate.den, stored.width, stored.height,
                  turning(orientation_).c_str(), framing.c_str());

    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
    }
    if (!outputs || !inputs || !outputs->name || !inputs->name)
        hr = AVERROR(ENOMEM);
    else
        hr = avfilter_graph_parse_ptr(graph_.get(), chain, &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (hr < 0)
        return hr;
    return avfilter_graph_config(graph_.get(), nullptr);
}

bool rateChangeDrops(AVRational outputRate, AVRational timeBase, std::int64_t at, std::int64_t length)
{
    if (outputRate.num <= 0 || outputRate.den <= 0 || length <= 0)
        return false;
    const AVRational slots = av_inv_q(outputRate);
    const auto slot = [&](std::int64_t t) {
        return av_rescale_q_rnd(t, timeBase, slots, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    };
    const std::int64_t own = slot(at);
    const std::int64_t next = at + length;
    const std::int64_t jitter = length / 4;
    return slot(next - jitter) == own && slot(next + jitter) == own;
}

HRESULT VideoConverter::feed(AVFrame* frame)
{
    return ::av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
}

HRESULT VideoConverter::close(std::int64_t endPts)
{
    return ::av_buffersrc_close(source_, endPts, 0);
}

HRESULT VideoConverter::receive(AVFrame* out)
{
    return av_buffersink_get_frame(sink_, out);
}

} // namespace vantrel::media
