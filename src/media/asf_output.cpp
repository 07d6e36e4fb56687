#include "media/asf_output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace vantrel::media {

constexpr int kRateDistortionPixels = 320 * 240;
// What the pictures waiting before two lanes may take. A fixed quantiser's
// groups are short: up to about 720 x 480 each lane can hold a whole one;
// larger pictures wait by fewer (1280 x 720: four a lane), which the queue
// before the lanes gives up (see Pipeline::start). Below four a lane the
// second encoder gains too little for its memory (its own pictures: about
// 9 MB at 1280 x 720, 18 MB at 1920 x 1080), so those sizes keep one lane.
constexpr std::int64_t kLanePicturesBytes = 12 << 20;
constexpr std::int64_t kLeastLaneQueue = 4;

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
        if (av_dict_set(&options, "mpv_flags", "+mv0", 0) < 0)
            return {AVERROR(ENOMEM), "Cannot open the Windows Media Video 8 encoder: out of memory"};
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
        // fixed quantiser's encoder is the slowest stage at any size
        // (decoding and scaling take less), so it gets a second lane too,
        // while the pictures waiting before the two fit kLanePicturesBytes.
        const std::int64_t pixels = static_cast<std::int64_t>(video->width) * video->height;
        const bool small = pixels <= kRateDistortionPixels;
        const std::int64_t laneQueue = std::min<std::int64_t>(kQualityGroupPictures + VideoLanes::kSpare,
                                                              kLanePicturesBytes / (2 * pixels * 3 / 2));
        const bool quantiserLanes = profile.videoBitRate <= 0 && laneQueue >= kLeastLaneQueue;
        std::vector<CodecContextPtr> encoders;
        const int lanes = small || quantiserLanes ? 2 : 1;
        for (int i = 0; i < lanes; ++i) {
            CodecContextPtr encoder;
            if (Failure f = openVideoEncoder(*video, profile, globalHeader, small, lanes, encoder))
                return f;
            encoders.push_back(std::move(encoder));
        }
        AVCodecContext* c = encoders.front().get();
        videoQuality_ = c->global_quality;
        AVStream* stream = avformat_new_stream(muxer_.get(), nullptr);
        if (!stream || (hr = avcodec_parameters_from_context(stream->codecpar, c)) < 0)
            return {stream ? hr : AVERROR(ENOMEM), "Cannot add the pictures to " + name + ": out of memory"};
        stream->time_base = c->time_base;
        stream->avg_frame_rate = video->frameRate;
        videoLane_.stream = stream;
        videoLane_.timeBase = c->time_base;
        const int group = c->gop_size;
        try {
            video_ = std::make_unique<VideoLanes>(std::move(encoders), group, [this](AVPacket* packet) {
                while (!picturesOut_.empty() && picturesOut_.front() <= packet->pts)
                    picturesOut_.pop_front();
                return hold(videoLane_, packet);
            }, &avcodec_send_frame, quantiserLanes && !small ? static_cast<std::size_t>(laneQueue) : 0);
        } catch (...) {
            return startFailure("the video encoder");
        }
    }
    videoLane_.ended = !video;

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
        audioLane_.stream = avformat_new_stream(muxer_.get(), nullptr);
        if (!audioLane_.stream || (hr = avcodec_parameters_from_context(audioLane_.stream->codecpar, c)) < 0)
            return {audioLane_.stream ? hr : AVERROR(ENOMEM), "Cannot add the sound to " + name + ": out of memory"};
        audioLane_.stream->time_base = c->time_base;
        audioLane_.timeBase = c->time_base;
    }
    audioLane_.ended = !audio;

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

static std::int64_t toUs(std::int64_t ts, AVRational timeBase)
{
    return av_rescale_q(ts, timeBase, AV_TIME_BASE_Q);
}

static std::string secondsText(std::int64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / AV_TIME_BASE);
    return text;
}

HRESULT AsfOutput::hold(Lane& lane, AVPacket* packet)
{
    if (failure_ != S_OK)
        return failure_;
    av_packet_rescale_ts(packet, lane.timeBase, lane.stream->time_base);
    packet->stream_index = lane.stream->index;
    if (packet->dts == AV_NOPTS_VALUE)
        packet->dts = packet->pts;
    // The sound's packets follow each other without gaps: the next one
    // starts where this one ends.
    if (&lane == &audioLane_)
        lane.nextUs = std::max(lane.nextUs, toUs(packet->dts + std::max<std::int64_t>(packet->duration, 0),
                                                 lane.stream->time_base));
    lane.held.push_back(makePacket());
    av_packet_move_ref(lane.held.back().get(), packet);
    return S_OK;
}

// The earliest time the stream's next packet to the muxer can have, in the
// muxer's own rounding (the times it is handed).
std::int64_t AsfOutput::earliestUs(const Lane& lane) const
{
    if (!lane.held.empty())
        return toUs(lane.held.front()->dts, lane.stream->time_base);
    if (lane.ended)
        return INT64_MAX;
    if (&lane == &videoLane_ && !picturesOut_.empty())
        return toUs(av_rescale_q(picturesOut_.front(), lane.timeBase, lane.stream->time_base), lane.stream->time_base);
    return lane.nextUs;
}

HRESULT AsfOutput::writeReady()
{
    while (failure_ == S_OK) {
        Lane* next = nullptr;
        for (Lane* lane : {&videoLane_, &audioLane_})
            if (!lane->held.empty() && (!next || earliestUs(*lane) < earliestUs(*next)))
                next = lane;
        if (!next)
            return S_OK;
        const Lane& other = next == &videoLane_ ? audioLane_ : videoLane_;
        if (earliestUs(other) < earliestUs(*next))
            return S_OK;   // the other stream still has something before it
        writeHead(*next);
    }
    return failure_;
}

HRESULT AsfOutput::writeHead(Lane& lane)
{
    PacketPtr packet = std::move(lane.held.front());
    lane.held.pop_front();
    const std::int64_t us = toUs(packet->dts, lane.stream->time_base);
    const char* what = &lane == &videoLane_ ? "pictures" : "sound";
    // The muxer refuses a stream's packet that is not after the one before
    // it, and its file must not go back in time across streams either.
    if (lane.lastDts != INT64_MIN && packet->dts <= lane.lastDts) {
        failure_ = AVERROR(EINVAL);
        failureText_ = "Cannot write " + name_ + ": the " + what + "' times go back (a packet at " + secondsText(us) +
                       " follows one at " + secondsText(toUs(lane.lastDts, lane.stream->time_base)) + ")";
        return failure_;
    }
    if (us < writtenUs_) {
        failure_ = AVERROR(EINVAL);
        failureText_ = "Cannot write " + name_ + ": the " + what + " fell behind (a packet at " + secondsText(us) +
                       " after packets up to " + secondsText(writtenUs_) + " were written)";
        return failure_;
    }
    lane.lastDts = packet->dts;
    writtenUs_ = us;
    const HRESULT hr = av_write_frame(muxer_.get(), packet.get());
    if (hr < 0)
        return fail(hr, "Cannot write " + name_);
    ++packets_;
    bytes_.store(std::max(bytes_.load(), avio_tell(muxer_->pb)));
    return S_OK;
}

HRESULT AsfOutput::videoFailure(HRESULT hr)
{
    return hr < 0 ? fail(hr, "Encoding the pictures failed") : writeReady();
}

HRESULT AsfOutput::writeVideo(AVFrame* frame)
{
    if (!video_ || failure_ != S_OK)
        return failure_;
    // A decoded picture still says what it was in the source: its type
    // (every MJPEG picture is a key frame) and its quantiser. Left in
    // place, the encoder obeys them and the rate control has no say.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->quality = videoQuality_;
    picturesOut_.push_back(frame->pts);
    const AVRational streamBase = videoLane_.stream->time_base;
    videoLane_.nextUs = std::max(
        videoLane_.nextUs, toUs(av_rescale_q(frame->pts + 1, videoLane_.timeBase, streamBase), streamBase));
    return videoFailure(video_->send(frame));
}

HRESULT AsfOutput::holdVideo(std::int64_t untilUs)
{
    if (!video_ || failure_ != S_OK || videoLane_.ended)
        return failure_;
    // The picture held up to there may be placed up to half a frame before
    // it by the frame rate's rounding.
    const std::int64_t frameUs = toUs(1, videoLane_.timeBase);
    videoLane_.nextUs = std::max(videoLane_.nextUs, untilUs - frameUs);
    return videoFailure(video_->collect());
}

HRESULT AsfOutput::endVideo()
{
    if (!video_ || failure_ != S_OK || videoLane_.ended)
        return failure_;
    const HRESULT hr = video_->flush();
    picturesOut_.clear();
    videoLane_.ended = true;
    return videoFailure(hr);
}

HRESULT AsfOutput::drainAudio()
{
    for (;;) {
        const HRESULT hr = avcodec_receive_packet(audio_.get(), packet_.get());
        if (hr == AVERROR(EAGAIN) || hr == AVERROR_EOF)
            break;
        if (hr < 0)
            return fail(hr, "Encoding the sound failed");
        hold(audioLane_, packet_.get());
    }
    // The pictures' packets that are ready go out beside the sound.
    return video_ && !videoLane_.ended ? videoFailure(video_->collect()) : writeReady();
}

HRESULT AsfOutput::writeAudio(AVFrame* frame)
{
    if (!audio_ || failure_ != S_OK)
        return failure_;
    // The WMA encoder gives up on loud, noise-like sound it cannot fit into
    // a low rate. Such a frame is tried again quieter, then as silence,
    // rather than losing the whole conversion over a burst of static.
    for (int attempt = 0;; ++attempt) {
        const HRESULT hr = avcodec_send_frame(audio_.get(), frame);
        if (hr != AVERROR(EINVAL) || attempt == 4)
            return hr < 0 ? fail(hr, "Encoding the sound failed") : drainAudio();
        const float gain = attempt < 3 ? 0.25f : 0.0f;
        for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
            float* samples = reinterpret_cast<float*>(frame->extended_data[c]);
            for (int i = 0; i < frame->nb_samples; ++i)
                samples[i] *= gain;
        }
    }
}

HRESULT AsfOutput::endAudio()
{
    if (!audio_ || failure_ != S_OK || audioLane_.ended)
        return failure_;
    const HRESULT hr = avcodec_send_frame(audio_.get(), nullptr);
    if (hr < 0 && hr != AVERROR_EOF)
        return fail(hr, "Encoding the sound failed");
    drainAudio();
    audioLane_.ended = true;
    return writeReady();
}

Failure AsfOutput::finish()
{
    if (!muxer_)
        return {failure_ < 0 ? failure_ : E_VT_NOTHING_WRITTEN, failureText_};
    endVideo();
    endAudio();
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
