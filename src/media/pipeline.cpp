// The run as a pipeline of three threads joined by bounded queues:
//
//   reader:    demux, decode video and audio, audio to the encoder's format
//   converter: video frame rate, size and pixel format
//   encoder:   Windows Media Video 8 and Audio 2 encoding, ASF muxing
//
// The reader hands decoded pictures to the converter; the converter's
// pictures and the reader's sound meet in one queue before the encoder,
// whose muxer interleaves them. With decoding on its own threads beside
// these, the single-threaded video encoder never waits for its input.
//
// Every stage checks `stopping` once per packet or frame; stop() and any
// failure abort the queues, which wakes every blocked stage.
#include "media/pipeline.h"

#include "media/asf_output.h"
#include "media/audio_converter.h"
#include "media/bounded_queue.h"
#include "media/output_file.h"
#include "media/output_format.h"
#include "media/source.h"
#include "media/video_converter.h"

#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace vantrel::media {

namespace {

void quietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Corrupt packets are decoded past, as a player does; the libraries'
        // complaints about them would only clutter the terminal. Set
        // VANTREL_AV_LOG to see them.
        if (!std::getenv("VANTREL_AV_LOG"))
            av_log_set_level(AV_LOG_QUIET);
    });
}

struct EncodeItem {
    bool video = false;
    FramePtr frame;
};

constexpr std::int64_t kNoSeek = -1;

} // namespace

struct Pipeline::Impl {
    // Set by open(), read-only afterwards.
    Source source;
    OutputSettings out;
    std::string input;
    VideoFormat videoFormat;
    std::int64_t frameUs = 40000;   // one output frame, in microseconds

    // Owned by the encoder thread once started.
    OutputFile file;
    AsfOutput asf;

    BoundedQueue<FramePtr> pictures{4};        // reader -> converter
    BoundedQueue<EncodeItem> encodeQueue{12};  // converter, reader -> encoder
    std::atomic<int> producers{0};             // stages still feeding encodeQueue

    std::thread reader, converter, encoder;
    EventSink sink;
    std::atomic<bool> stopping{false};
    std::atomic<bool> isRunning{false};

    // The point of no return: once the finished file starts to be put in
    // place, a stop waits for it and reports it rather than undoing it.
    std::mutex endLock;           // guards pastNoReturn, and stopping's change under it
    bool pastNoReturn = false;
    std::atomic<bool> committed{false};

    std::mutex failureLock;            // guards failure and failureText
    HRESULT failure = S_OK;
    std::string failureText;

    std::atomic<std::int64_t> position{0};          // 100 ns of the source
    std::atomic<std::int64_t> seekTarget{kNoSeek};  // 100 ns; kNoSeek: none pending
    std::atomic<std::int64_t> videoFrames{0};
    std::atomic<std::int64_t> audioSamples{0};
    std::atomic<std::int64_t> writtenDuration{0};   // 100 ns in the output so far

    // Reader thread only: the output timeline. Output time = source time
    // (from the source's origin) + shiftUs; a seek changes the shift so
    // that the output stays continuous.
    std::int64_t shiftUs = 0;
    std::int64_t dropUntilUs = 0;     // source frames before this are skipped (after a seek)
    std::int64_t lastVideoOutUs = -1;
    bool anyPacket = false;

    void fail(HRESULT hr, const std::string& text)
    {
        {
            std::lock_guard<std::mutex> g(failureLock);
            if (failure != S_OK)
                return;
            failure = hr;
            failureText = text;
        }
        abortQueues();
    }
    bool failed()
    {
        std::lock_guard<std::mutex> g(failureLock);
        return failure != S_OK;
    }
    void abortQueues()
    {
        pictures.abort();
        encodeQueue.abort();
    }
    void producerDone()
    {
        if (--producers == 0)
            encodeQueue.close();
    }

    void readLoop();
    void convertLoop();
    void encodeLoop();
    void applySeek(AudioConverter* audio);
    bool decodeVideo(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame);
    bool decodeAudio(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, AudioConverter& audio);
    std::int64_t sourceUs(const AVFrame* frame, const AVStream* stream) const;
};

std::int64_t Pipeline::Impl::sourceUs(const AVFrame* frame, const AVStream* stream) const
{
    std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = frame->pts;
    if (ts == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    return av_rescale_q(ts, stream->time_base, AV_TIME_BASE_Q) - source.origin();
}

bool Pipeline::Impl::decodeVideo(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame)
{
    // A corrupt packet is refused here and skipped; the decoder goes on
    // with the next one.
    const int sent = avcodec_send_packet(decoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && !packet)
        return true;
    while (!stopping) {
        const int r = avcodec_receive_frame(decoder, frame);
        if (r < 0)
            return true;
        std::int64_t srcUs = sourceUs(frame, source.videoStream());
        if (srcUs == AV_NOPTS_VALUE)
            srcUs = lastVideoOutUs < 0 ? 0 : lastVideoOutUs - shiftUs + frameUs;
        if (srcUs < dropUntilUs) {
            av_frame_unref(frame);
            continue;
        }
        const std::int64_t outUs = srcUs + shiftUs;
        if (outUs <= lastVideoOutUs) {   // out of order or repeated: nothing new to show
            av_frame_unref(frame);
            continue;
        }
        lastVideoOutUs = outUs;
        position.store(srcUs * 10);
        FramePtr picture = makeFrame();
        av_frame_move_ref(picture.get(), frame);
        picture->pts = outUs;
        if (!pictures.push(std::move(picture)))
            return false;
    }
    return false;
}

bool Pipeline::Impl::decodeAudio(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame,
                                 AudioConverter& audio)
{
    const int sent = avcodec_send_packet(decoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && !packet)
        return true;
    const auto emit = [this](FramePtr f) -> HRESULT {
        audioSamples += f->nb_samples;
        return encodeQueue.push(EncodeItem{false, std::move(f)}) ? S_OK : E_VT_ABORTED;
    };
    while (!stopping) {
        const int r = avcodec_receive_frame(decoder, frame);
        if (r < 0)
            return true;
        std::int64_t srcUs = sourceUs(frame, source.audioStream());
        if (srcUs == AV_NOPTS_VALUE)
            srcUs = av_rescale(audio.samples(), AV_TIME_BASE, kAudioSampleRate) - shiftUs;
        const std::int64_t lengthUs = av_rescale(frame->nb_samples, AV_TIME_BASE, std::max(1, frame->sample_rate));
        if (srcUs + lengthUs <= dropUntilUs) {
            av_frame_unref(frame);
            continue;
        }
        if (!source.videoStream())
            position.store(srcUs * 10);
        const HRESULT hr = audio.push(frame, srcUs + shiftUs, emit);
        av_frame_unref(frame);
        if (hr == E_VT_ABORTED)
            return false;
        if (hr < 0) {
            fail(hr, "Converting the sound failed: " + media::errorText(hr));
            return false;
        }
    }
    return false;
}

void Pipeline::Impl::applySeek(AudioConverter* audio)
{
    const std::int64_t target = seekTarget.exchange(kNoSeek);
    if (target == kNoSeek)
        return;
    const std::int64_t targetUs = std::max<std::int64_t>(0, target / 10);
    if (!anyPacket && targetUs == 0)
        return;   // already there
    const std::int64_t ts = source.origin() + targetUs;
    if (avformat_seek_file(source.format(), -1, INT64_MIN, ts, ts, 0) < 0)
        return;   // the source cannot seek: go on where it is
    if (auto* d = source.videoDecoder())
        avcodec_flush_buffers(d);
    if (auto* d = source.audioDecoder())
        avcodec_flush_buffers(d);
    // Continue the output right after what has been produced so far.
    std::int64_t outNowUs = lastVideoOutUs < 0 ? 0 : lastVideoOutUs + frameUs;
    if (audio)
        outNowUs = std::max(outNowUs, av_rescale(audio->samples(), AV_TIME_BASE, kAudioSampleRate));
    dropUntilUs = targetUs;
    shiftUs = outNowUs - targetUs;
    position.store(targetUs * 10);
}

void Pipeline::Impl::readLoop()
{
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    std::unique_ptr<AudioConverter> audio;
    if (source.audioStream())
        audio = std::make_unique<AudioConverter>(asf.audioFrameSize());
    const int videoIndex = source.videoStream() ? source.videoStream()->index : -1;
    const int audioIndex = source.audioStream() ? source.audioStream()->index : -1;
    bool ok = true;

    while (ok && !stopping) {
        applySeek(audio.get());
        const int r = av_read_frame(source.format(), packet.get());
        if (r == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The end of the file, or a read error in a damaged one: the run
        // ends here with what could be read, as playback would.
        if (r < 0)
            break;
        anyPacket = true;
        if (packet->stream_index == videoIndex)
            ok = decodeVideo(source.videoDecoder(), packet.get(), frame.get());
        else if (packet->stream_index == audioIndex)
            ok = decodeAudio(source.audioDecoder(), packet.get(), frame.get(), *audio);
        av_packet_unref(packet.get());
    }
    if (ok && !stopping) {
        if (videoIndex >= 0)
            ok = decodeVideo(source.videoDecoder(), nullptr, frame.get());
        if (ok && audioIndex >= 0)
            ok = decodeAudio(source.audioDecoder(), nullptr, frame.get(), *audio);
        if (ok && audio) {
            const HRESULT hr = audio->flush([this](FramePtr f) -> HRESULT {
                audioSamples += f->nb_samples;
                return encodeQueue.push(EncodeItem{false, std::move(f)}) ? S_OK : E_VT_ABORTED;
            });
            if (hr < 0 && hr != E_VT_ABORTED)
                fail(hr, "Converting the sound failed: " + media::errorText(hr));
        }
    }
    pictures.close();
    producerDone();
}

void Pipeline::Impl::convertLoop()
{
    VideoConverter converter(videoFormat, AV_TIME_BASE_Q);
    const auto emit = [this](AVFrame* converted) -> HRESULT {
        FramePtr f = makeFrame();
        av_frame_move_ref(f.get(), converted);
        return encodeQueue.push(EncodeItem{true, std::move(f)}) ? S_OK : E_VT_ABORTED;
    };
    FramePtr picture;
    HRESULT hr = S_OK;
    while (hr >= 0 && !stopping && pictures.pop(picture))
        hr = converter.push(picture.get(), emit);
    if (hr >= 0 && !stopping && !failed())
        hr = converter.push(nullptr, emit);
    if (hr < 0 && hr != E_VT_ABORTED)
        fail(hr, "Converting the pictures failed: " + media::errorText(hr));
    producerDone();
}

void Pipeline::Impl::encodeLoop()
{
    EncodeItem item;
    while (!stopping && encodeQueue.pop(item)) {
        const AVFrame* f = item.frame.get();
        const std::int64_t end = item.video ? av_rescale_q(f->pts + 1, av_inv_q(videoFormat.frameRate), {1, 10000000})
                                            : av_rescale(f->pts + f->nb_samples, 10000000, kAudioSampleRate);
        const HRESULT hr = item.video ? asf.writeVideo(item.frame.get()) : asf.writeAudio(item.frame.get());
        if (item.video)
            ++videoFrames;
        if (hr >= 0 && end > writtenDuration)
            writtenDuration = end;
        if (hr < 0) {
            std::string text;
            asf.finish(text);
            fail(hr, text);
            break;
        }
    }
}

Pipeline::Pipeline() : d(std::make_unique<Impl>())
{
    quietLibraries();
}

Pipeline::~Pipeline()
{
    stop();
}

HRESULT Pipeline::open(const std::string& input, const OutputSettings& out)
{
    d->input = input;
    d->out = out;
    std::string text;
    HRESULT hr = d->source.open(input, text);
    if (hr >= 0)
        hr = checkOutputPath(input, out.path, text);
    if (hr < 0) {
        d->failure = hr;
        d->failureText = text;
        return hr;
    }
    if (const AVStream* video = d->source.videoStream()) {
        const FrameSize size = fitFrameSize(video->codecpar->width, video->codecpar->height, d->source.sampleAspect(),
                                            out.profile->boxWidth, out.profile->boxHeight);
        d->videoFormat = {size.width, size.height, outputFrameRate(d->source.videoFrameRate())};
        d->frameUs = av_rescale_q(1, av_inv_q(d->videoFormat.frameRate), AV_TIME_BASE_Q);
    }
    return S_OK;
}

std::string Pipeline::failureText() const
{
    return d->failureText;
}

HRESULT Pipeline::start(EventSink sink)
{
    if (d->isRunning || d->reader.joinable())
        return E_VT_RUNNING;
    if (!d->source.format())
        return E_VT_NOT_RENDERED;
    std::string text;
    HRESULT hr = d->file.create(d->out.path, text);
    if (hr >= 0)
        hr = d->asf.open(d->file.temporaryPath(), *d->out.profile, d->source.videoStream() ? &d->videoFormat : nullptr,
                         d->source.audioStream() != nullptr, d->out.autoIndex, text);
    if (hr < 0) {
        d->file.discard();
        d->failure = hr;
        d->failureText = text;
        return hr;
    }
    d->sink = std::move(sink);
    d->isRunning = true;
    d->producers = d->source.videoStream() ? 2 : 1;
    d->reader = std::thread([this] { d->readLoop(); });
    if (d->source.videoStream())
        d->converter = std::thread([this] { d->convertLoop(); });
    d->encoder = std::thread([this] {
        d->encodeLoop();
        // The stages before the encoder end on their own once it stops
        // taking their work.
        d->abortQueues();
        if (d->reader.joinable())
            d->reader.join();
        if (d->converter.joinable())
            d->converter.join();
        finish();
    });
    return S_OK;
}

void Pipeline::finish()
{
    GraphEvent event;
    if (d->stopping) {
        d->file.discard();
        d->isRunning = false;
        return;   // a stopped run reports nothing
    }
    HRESULT hr;
    std::string text;
    {
        std::lock_guard<std::mutex> g(d->failureLock);
        hr = d->failure;
        text = d->failureText;
    }
    if (hr >= 0)
        hr = d->asf.finish(text);
    {
        std::lock_guard<std::mutex> g(d->endLock);
        if (d->stopping) {
            d->file.discard();
            d->isRunning = false;
            return;
        }
        d->pastNoReturn = hr >= 0;
    }
    if (hr >= 0)
        hr = d->file.commit(text);
    else
        d->file.discard();
    d->committed = hr >= 0;
    if (hr < 0) {
        std::lock_guard<std::mutex> g(d->failureLock);
        d->failure = hr;
        d->failureText = text;
        event = {EC_ERRORABORT, hr, 0, text};
    } else {
        event = {EC_COMPLETE, S_OK, 0, {}};
    }
    {
        // A stop that came after the point of no return learns the outcome
        // from its own return value; no event follows it.
        std::lock_guard<std::mutex> g(d->endLock);
        d->isRunning = false;
        if (d->stopping)
            return;
    }
    if (d->sink)
        d->sink(std::move(event));
}

bool Pipeline::stop()
{
    {
        std::lock_guard<std::mutex> g(d->endLock);
        d->stopping = true;
        if (!d->pastNoReturn)
            d->abortQueues();
    }
    if (d->encoder.joinable())
        d->encoder.join();
    d->file.discard();
    return d->committed;
}

bool Pipeline::running() const
{
    return d->isRunning;
}

std::int64_t Pipeline::duration() const
{
    return d->source.duration();
}

std::int64_t Pipeline::position() const
{
    return d->position.load();
}

std::int64_t Pipeline::stopPosition() const
{
    return d->source.duration();
}

HRESULT Pipeline::seek(std::int64_t position)
{
    if (!d->source.format())
        return E_VT_NOT_RENDERED;
    if (position < 0)
        position = 0;
    const std::int64_t length = d->source.duration();
    if (length >= 0 && position > length)
        position = length;
    d->seekTarget.store(position);
    return S_OK;
}

RunStats Pipeline::stats() const
{
    return {d->asf.bytesWritten(), d->videoFrames.load(), d->audioSamples.load(), d->writtenDuration.load()};
}

} // namespace vantrel::media
