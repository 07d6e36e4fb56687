#include "media/asf_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vantrel::media {

constexpr int kRateDistortionPixels = 320 * 240;
// Two lanes hold about two groups of pictures at once: with a fixed
// quantiser's short groups that stays small up to 720 x 480.
constexpr std::int64_t kLanePicturesBytes = 16 << 20;
constexpr std::int64_t kInterleaveLimitUs = 10'000'000;

AsfOutput::~AsfOutput()
{
    video_.reset();   // its lanes write into the muxer
    muxer_.reset();
}

// The muxer writes through our own I/O over the output's descriptor, so
// that every write error (a full disk, a failing device) reaches the run,
// and the file needs no name while it is written.
int AsfOutput::writeFile(void* self, std::uint8_t* data, int size)
{
    const int fd = static_cast<AsfOutput*>(self)->fd_;
    int left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR(EIO);
        data += n;
        left -= static_cast<int>(n);
    }
    return size;
}

std::int64_t AsfOutput::seekFile(void* self, std::int64_t offset, int whence)
{
    const int fd = static_cast<AsfOutput*>(self)->fd_;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

HRESULT AsfOutput::fail(HRESULT hr, const std::string& what)
{
    if (failure_ == S_OK) {
        failure_ = hr;
        // The encoders' older code answers -1, which reads as EPERM, for
        // any failure; they check no permission, and what fails them in
        // practice is an allocation.
        failureText_ = what + ": " + (hr == AVERROR(EPERM) ? "the encoder gave up without saying why (most often, "
                                                              "it ran out of memory)"
                                                            : errorText(hr));
    }
    return failure_;
}

int AsfOutput::audioFrameSize() const
{
    return audio_ ? audio_->frame_size : 0;
}

int AsfOutput::videoLanes() const
{
    return video_ ? video_->lanes() : 0;
}

// Opens one Windows Media Video 8 encoder for `video`.
static Failure openVideoEncoder(const VideoFormat& video, const Profile& profile, bool globalHeader, bool small,
                                int lanes, CodecContextPtr& encoder)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
    if (!codec)
        return {AVERROR_ENCODER_NOT_FOUND, "The Windows Media Video 8 encoder is not available"};
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder)
        return {AVERROR(ENOMEM), "Cannot open the Windows Media Video 8 encoder: out of memory"};
    AVCodecContext* c = encoder.get();
    c->width = video.width;
    c->height = video.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->sample_aspect_ratio = {1, 1};
    // The encoder derives its frame rate from the time base: it must be
    // exactly one frame, or its rate control goes astray.
    c->time_base = av_inv_q(video.frameRate);
    c->framerate = video.frameRate;
    c->gop_size = profile.videoBitRate > 0
                      ? std::max(1, static_cast<int>(std::lround(av_q2d(video.frameRate) * kKeyFrameSeconds)))
                      : kQualityGroupPictures;
    c->max_b_frames = 0;
    // Rate-distortion macroblock decisions, with the zero vector always
    // tried, give 0.4 to 1.7 dB at the same rate on sharp synthetic
    // pictures (0.03 to 0.15 dB on camera footage) for 1.3 to 3.4 times the
    // encoding work. For pictures up to 320 x 240 two encoder lanes keep
    // pace with decoding; larger ones would make the whole run slower than
    // needed (and two lanes of them would hold too many pictures in memory).
    AVDictionary* options = nullptr;
    if (small) {
        c->mb_decision = FF_MB_DECISION_RD;
        av_dict_set(&options, "mpv_flags", "+mv0", 0);
    }
    if (profile.videoBitRate > 0) {
        c->bit_rate = profile.videoBitRate;
        c->rc_max_rate = profile.videoBitRate;
        // Each lane writes its share of the stream: its share of the
        // buffer keeps their sum to the profile's, start-up credit included.
        c->rc_buffer_size = profile.videoBitRate * profile.videoBufferSeconds / lanes;
        c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    } else {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * profile.videoQuantiser;
    }
    if (globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const HRESULT hr = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (hr < 0)
        return {hr, "Cannot open the Windows Media Video 8 encoder: " + errorText(hr)};
    return {};
}

Failure AsfOutput::open(int fd, const std::string& name, const Profile& profile, const VideoFormat* video, bool audio)
{
    AVFormatContext* raw = nullptr;
    HRESULT hr = avformat_alloc_output_context2(&raw, nullptr, "asf", nullptr);
    if (hr < 0)
        return {hr, "Cannot create the ASF writer: " + errorText(hr)};
    muxer_.reset(raw);
    const bool globalHeader = muxer_->oformat->flags & AVFMT_GLOBALHEADER;

    if (video) {
        // Small pictures get the slower, better macroblock decisions and a
        // second encoder lane to pay for them (see openVideoEncoder). A
        // fixed quantiser's encoder is the slowest stage up to 720 x 480
        // (decoding and scaling take less), so it gets a second lane there
        // too: its groups are short enough to hold two of them.
        const std::int64_t pixels = static_cast<std::int64_t>(video->width) * video->height;
        const bool small = pixels <= kRateDistortionPixels;
        const bool shortGroups = profile.videoBitRate <= 0 &&
                                 2 * (kQualityGroupPictures + VideoLanes::kSpare) * pixels * 3 / 2 <= kLanePicturesBytes;
        std::vector<CodecContextPtr> encoders;
        const int lanes = small || shortGroups ? 2 : 1;
        for (int i = 0; i < lanes; ++i) {
            CodecContextPtr encoder;
            if (Failure f = openVideoEncoder(*video, profile, globalHeader, small, lanes, encoder))
                return f;
            encoders.push_back(std::move(encoder));
        }
        AVCodecContext* c = encoders.front().get();
        videoTimeBase_ = c->time_base;
        videoQuality_ = c->global_quality;
        videoStream_ = avformat_new_stream(muxer_.get(), nullptr);
        avcodec_parameters_from_context(videoStream_->codecpar, c);
        videoStream_->time_base = c->time_base;
        videoStream_->avg_frame_rate = video->frameRate;
        const int group = c->gop_size;
        try {
            video_ = std::make_unique<VideoLanes>(std::move(encoders), group, [this](AVPacket* packet) {
                return writePacket(packet, videoTimeBase_, videoStream_);
            });
        } catch (...) {
            return startFailure("the video encoder");
        }
    }

    if (audio) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (!codec)
            return {AVERROR_ENCODER_NOT_FOUND, "The Windows Media Audio 2 encoder is not available"};
        audio_.reset(avcodec_alloc_context3(codec));
        if (!audio_)
            return {AVERROR(ENOMEM), "Cannot open the Windows Media Audio 2 encoder: out of memory"};
        AVCodecContext* c = audio_.get();
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = kAudioSampleRate;
        av_channel_layout_default(&c->ch_layout, kAudioChannels);
        c->bit_rate = profile.audioBitRate;
        c->time_base = {1, kAudioSampleRate};
        if (globalHeader)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        hr = avcodec_open2(c, codec, nullptr);
        if (hr < 0)
            return {hr, "Cannot open the Windows Media Audio 2 encoder: " + errorText(hr)};
        audioStream_ = avformat_new_stream(muxer_.get(), nullptr);
        avcodec_parameters_from_context(audioStream_->codecpar, c);
        audioStream_->time_base = c->time_base;
    }

    constexpr int kIoBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer)
        return {AVERROR(ENOMEM), "Cannot open " + name + " for writing: " + errorText(AVERROR(ENOMEM))};
    fd_ = fd;
    io_.reset(avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &AsfOutput::writeFile, &AsfOutput::seekFile));
    if (!io_) {
        av_free(buffer);
        return {AVERROR(ENOMEM), "Cannot open " + name + " for writing: " + errorText(AVERROR(ENOMEM))};
    }
    io_->seekable = AVIO_SEEKABLE_NORMAL;
    muxer_->pb = io_.get();
    muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
    name_ = name;
    hr = avformat_write_header(muxer_.get(), nullptr);
    if (hr < 0)
        return {hr, "Cannot write the header of " + name + ": " + errorText(hr)};
    return {};
}

HRESULT AsfOutput::encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame)
{
    if (failure_ != S_OK)
        return failure_;
    const HRESULT hr = avcodec_send_frame(encoder, frame);
    if (hr < 0 && hr != AVERROR_EOF)
        return fail(hr, "Encoding failed");
    return drain(encoder, stream);
}

HRESULT AsfOutput::drain(AVCodecContext* encoder, AVStream* stream)
{
    if (failure_ != S_OK)
        return failure_;
    for (;;) {
        const HRESULT hr = avcodec_receive_packet(encoder, packet_.get());
        if (hr == AVERROR(EAGAIN) || hr == AVERROR_EOF)
            return S_OK;
        if (hr < 0)
            return fail(hr, "Encoding failed");
        const HRESULT written = writePacket(packet_.get(), encoder->time_base, stream);
        if (written < 0)
            return written;
    }
}

HRESULT AsfOutput::writePacket(AVPacket* packet, AVRational timeBase, AVStream* stream)
{
    if (failure_ != S_OK)
        return failure_;
    av_packet_rescale_ts(packet, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    // The muxer aborts the program on a packet older than one it has
    // written: after a flush (below), a late packet of the stream that fell
    // behind (the sound encoder's last frame) is moved up to that time.
    if (flushedUpToUs_ > 0 && av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q) < flushedUpToUs_) {
        const std::int64_t at = av_rescale_q_rnd(flushedUpToUs_, AV_TIME_BASE_Q, stream->time_base, AV_ROUND_UP);
        std::int64_t& last = stream == videoStream_ ? lastVideoDts_ : lastAudioDts_;
        packet->dts = packet->pts = std::max(at, last + 1);
    }
    (stream == videoStream_ ? lastVideoDts_ : lastAudioDts_) = packet->dts;
    const std::int64_t startUs = av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q);
    const std::int64_t endUs =
        av_rescale_q(packet->pts + std::max<std::int64_t>(packet->duration, 0), stream->time_base, AV_TIME_BASE_Q);
    latestStartUs_ = std::max(latestStartUs_, startUs);
    HRESULT hr = av_interleaved_write_frame(muxer_.get(), packet);
    if (hr < 0)
        return fail(hr, "Cannot write " + name_);
    // The muxer holds packets back until every stream has caught up. When
    // one stream ends early (sound that stops after a second, video that
    // stops before the sound), nothing catches up and it would hold the
    // rest of the run in memory: once the streams are this far apart, what
    // it holds is written out.
    auto& end = stream == videoStream_ ? videoEndUs_ : audioEndUs_;
    end = std::max(end, endUs);
    if (videoStream_ && audioStream_ && std::llabs(videoEndUs_ - audioEndUs_) > kInterleaveLimitUs) {
        hr = av_interleaved_write_frame(muxer_.get(), nullptr);
        if (hr < 0)
            return fail(hr, "Cannot write " + name_);
        flushedUpToUs_ = latestStartUs_;
    }
    ++packets_;
    bytes_.store(std::max(bytes_.load(), avio_tell(muxer_->pb)));
    return S_OK;
}

HRESULT AsfOutput::writeVideo(AVFrame* frame)
{
    if (!video_ || failure_ != S_OK)
        return failure_;
    if (!frame) {
        const HRESULT hr = video_->flush();
        return hr < 0 ? fail(hr, "Encoding the pictures failed") : S_OK;
    }
    // A decoded picture still says what it was in the source: its type
    // (every MJPEG picture is a key frame) and its quantiser. Left in
    // place, the encoder obeys them and the rate control has no say.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->quality = videoQuality_;
    const HRESULT hr = video_->send(frame);
    return hr < 0 ? fail(hr, "Encoding the pictures failed") : S_OK;
}

HRESULT AsfOutput::writeAudio(AVFrame* frame)
{
    if (!audio_)
        return S_OK;
    if (!frame)
        return encode(audio_.get(), audioStream_, nullptr);
    // The WMA encoder gives up on loud, noise-like sound it cannot fit into
    // a low rate. Such a frame is tried again quieter, then as silence,
    // rather than losing the whole conversion over a burst of static.
    for (int attempt = 0;; ++attempt) {
        const HRESULT hr = avcodec_send_frame(audio_.get(), frame);
        if (hr != AVERROR(EINVAL) || attempt == 4)
            return hr < 0 ? fail(hr, "Encoding the sound failed") : drain(audio_.get(), audioStream_);
        const float gain = attempt < 3 ? 0.25f : 0.0f;
        for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
            float* samples = reinterpret_cast<float*>(frame->extended_data[c]);
            for (int i = 0; i < frame->nb_samples; ++i)
                samples[i] *= gain;
        }
    }
}

Failure AsfOutput::finish()
{
    if (!muxer_)
        return {failure_ < 0 ? failure_ : E_VT_NOTHING_WRITTEN, failureText_};
    writeVideo(nullptr);
    writeAudio(nullptr);
    video_.reset();
    if (failure_ == S_OK && packets_ == 0)
        fail(E_VT_NOTHING_WRITTEN, "Nothing to write");
    if (failure_ == S_OK) {
        const HRESULT hr = av_write_trailer(muxer_.get());
        if (hr < 0)
            fail(hr, "Cannot complete " + name_);
    }
    if (io_) {
        avio_flush(io_.get());
        if (failure_ == S_OK && io_->error < 0)
            fail(io_->error, "Cannot write " + name_);
        // The trailer rewrites the header in place: the size is the
        // furthest point written, not the last position.
        struct stat st {};
        if (::fstat(fd_, &st) == 0)
            bytes_.store(std::max<std::int64_t>(bytes_.load(), st.st_size));
    }
    if (failure_ != S_OK)
        return {failure_, failureText_};
    return {};
}

} // namespace vantrel::media
