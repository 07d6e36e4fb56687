#include "media/source.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace vantrel::media {

static bool isMedia(const AVStream* s)
{
    const auto type = s->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
           type == AVMEDIA_TYPE_AUDIO;
}

Failure Source::openDecoder(int index, CodecContextPtr& decoder)
{
    AVStream* stream = format_->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        std::string name = avcodec_get_name(stream->codecpar->codec_id);
        if (stream->codecpar->codec_id == AV_CODEC_ID_NONE && stream->codecpar->codec_tag) {
            char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
            name = av_fourcc_make_string(tag, stream->codecpar->codec_tag);
        }
        return {E_VT_DECODER, "No decoder is available for the input's codec (" + name + ")"};
    }
    decoder.reset(avcodec_alloc_context3(codec));
    HRESULT hr = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (hr < 0)
        return {hr, "Cannot configure the decoder: " + errorText(hr)};
    decoder->pkt_timebase = stream->time_base;
    // The library leaves decoders single-threaded unless asked. The run's
    // own stages already keep two cores busy: decoder threads only pay for
    // their hand-overs on large pictures (measured: a 640x480 H.264 run is
    // 10-20 % faster with one decoder thread, a 1280x720 one 10 % slower).
    // MJPEG is faster on one thread at any size.
    const bool small = stream->codecpar->width * stream->codecpar->height <= 640 * 480;
    decoder->thread_count = codec->id == AV_CODEC_ID_MJPEG || (small && codec->type == AVMEDIA_TYPE_VIDEO) ? 1 : 0;
    hr = avcodec_open2(decoder.get(), codec, nullptr);
    if (hr < 0) {
        decoder.reset();
        return {hr, std::string("Cannot open the ") + codec->long_name + " decoder: " + errorText(hr)};
    }
    return {};
}

Failure Source::open(const std::string& path, const AVIOInterruptCB& interrupt)
{
    if (path.empty())
        return {AVERROR(ENOENT), "No input file name was given"};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return systemFailure(errno, "Cannot open " + path);
    if (!S_ISREG(st.st_mode))
        return {E_VT_NOT_A_FILE, path + " is not a regular file"};
    openedSize_ = st.st_size;

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return {AVERROR(ENOMEM), "Cannot open " + path + ": " + errorText(AVERROR(ENOMEM))};
    raw->interrupt_callback = interrupt;
    HRESULT hr = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (hr < 0)
        return {hr, "Cannot read " + path + " as a media file: " + errorText(hr)};
    format_.reset(raw);
    // The text-art demuxer claims any .txt file; a text file is no video.
    if (std::strcmp(format_->iformat->name, "tty") == 0)
        return {AVERROR_INVALIDDATA, "Cannot read " + path + " as a media file: " + errorText(AVERROR_INVALIDDATA)};
    hr = avformat_find_stream_info(format_.get(), nullptr);
    if (hr < 0)
        return {hr, "Cannot find the streams of " + path + ": " + errorText(hr)};

    // The best video and the best audio stream; a stream whose codec cannot
    // be decoded is passed over for another, as a player would.
    Failure decoderFailure;
    for (auto type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const bool video = type == AVMEDIA_TYPE_VIDEO;
        std::vector<int> candidates;
        const int best = av_find_best_stream(format_.get(), type, -1, video ? -1 : videoIndex_, nullptr, 0);
        if (best >= 0)
            candidates.push_back(best);
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (static_cast<int>(i) != best && format_->streams[i]->codecpar->codec_type == type)
                candidates.push_back(static_cast<int>(i));
        for (int index : candidates) {
            const AVStream* s = format_->streams[index];
            if (!isMedia(s) || (video && (s->codecpar->width <= 0 || s->codecpar->height <= 0)))
                continue;
            const Failure f = openDecoder(index, video ? video_ : audio_);
            if (f.ok()) {
                (video ? videoIndex_ : audioIndex_) = index;
                break;
            }
            if (decoderFailure.ok())
                decoderFailure = f;
        }
    }
    if (videoIndex_ < 0 && audioIndex_ < 0) {
        if (!decoderFailure.ok())
            return decoderFailure;
        return {E_VT_NO_STREAM, "No stream of " + path + " can be connected to the writer: it holds neither video nor audio"};
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != videoIndex_ && static_cast<int>(i) != audioIndex_)
            format_->streams[i]->discard = AVDISCARD_ALL;

    origin_ = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
        duration_ = format_->duration * 10;   // AV_TIME_BASE (1 us) to 100 ns
    return {};
}

void Source::decodeFor(int width, int height)
{
    const AVStream* s = videoStream();
    if (!s || !video_)
        return;
    // The deblocking filter smooths block edges a few pixels wide. Scaled
    // down by two or more in each direction they are gone: decoded without
    // it, a 1920x1080 phone clip scaled to 640x360 differs from the filtered
    // one by 50 dB PSNR, far below what the encoder's own loss (30-40 dB)
    // would let show, and H.264 decodes in 75 % of the time. (The decoders'
    // "fast" flag would save 7 % more, but some decoders then trust their
    // input to be well formed, which a damaged file is not.)
    const std::int64_t source = static_cast<std::int64_t>(s->codecpar->width) * s->codecpar->height;
    if (source >= 4 * static_cast<std::int64_t>(width) * height)
        video_->skip_loop_filter = AVDISCARD_ALL;
}

AVRational Source::videoFrameRate() const
{
    const AVStream* s = videoStream();
    if (!s)
        return {0, 1};
    AVRational rate = s->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = s->r_frame_rate;
    return rate;
}

AVRational Source::sampleAspect() const
{
    const AVStream* s = videoStream();
    if (!s)
        return {1, 1};
    AVRational sar = av_guess_sample_aspect_ratio(format_.get(), const_cast<AVStream*>(s), nullptr);
    if (sar.num <= 0 || sar.den <= 0)
        sar = {1, 1};
    return sar;
}

Orientation Source::orientation() const
{
    const AVStream* s = videoStream();
    if (!s)
        return {};
    // The container's matrix travels with the stream: in its side data up
    // to FFmpeg 6.0, with the codec parameters from 6.1 on.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData* sd = av_packet_side_data_get(s->codecpar->coded_side_data, s->codecpar->nb_coded_side_data,
                                                         AV_PKT_DATA_DISPLAYMATRIX);
    const bool whole = sd && sd->size >= 9 * sizeof(std::int32_t);
    return orientationOf(whole ? reinterpret_cast<const std::int32_t*>(sd->data) : nullptr);
#else
    size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return orientationOf(data && size >= 9 * sizeof(std::int32_t) ? reinterpret_cast<const std::int32_t*>(data)
                                                                  : nullptr);
#endif
}

} // namespace vantrel::media
