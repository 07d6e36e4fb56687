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
// failure abort the queues, which wakes every blocked stage. A stage that
// fails, even by an exception, fails the run: the error ends in the run's
// one failure and the error abort, never in the end of the program.
//
// The run ends in one of two ways: the finished file put in place and
// EC_COMPLETE, or EC_ERRORABORT with nothing at the output path changed.
// Between them lies the point of no return (see finish()).
#include "media/pipeline.h"

#include "media/asf_output.h"
#include "media/audio_converter.h"
#include "media/bounded_queue.h"
#include "media/output_file.h"
#include "media/output_format.h"
#include "media/run_resources.h"
#include "media/source.h"
#include "media/timeline.h"
#include "media/video_converter.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string_view>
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

// Names the calling thread, for debuggers, `top -H` and bug reports.
void nameThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

// What travels between the stages: a picture or a sound frame, or word
// that a stream is held up to a time (`until`, microseconds of the output)
// or has ended.
struct Item {
    enum Kind { Picture, Sound, PicturesHeld, PicturesEnd, SoundEnd };
    Kind kind = Picture;
    FramePtr frame;
    std::int64_t until = 0;
};

constexpr std::int64_t kNoSeek = -1;
// The queues between the stages: at most this many pictures, and no more
// than about kQueueBytes of them.
constexpr std::size_t kPicturesQueued = 4;
constexpr std::size_t kEncodeQueued = 12;   // sound frames travel here too
constexpr std::size_t kEncodeQueuedBeforeLanes = 3;
constexpr std::int64_t kQueueBytes = 8 << 20;
// The writer holds the packets of the stream that is ahead until the other
// one catches up. When one stream falls this far behind the other (a long
// gap in it, or its end long before the other's), it is held up to there:
// the last picture shown that long, silence filled in; what comes of it
// later and would land before that is left out. Sound is small, so the
// pictures may fall further behind it than it behind them.
constexpr std::int64_t kPicturesBehindUs = 60'000'000;
constexpr std::int64_t kSoundBehindUs = 10'000'000;
constexpr std::int64_t kHoldStepUs = 1'000'000;   // held a second at a time

// The queues smooth the stages' pace; a few pictures do that as well as
// many, and large pictures held by the dozen would double the run's memory
// (a 1920x1080 picture takes 3 MB).
std::size_t picturesFitting(std::int64_t width, std::int64_t height, std::size_t least, std::size_t most)
{
    const std::int64_t bytes = std::max<std::int64_t>(1, width * height * 3 / 2);
    return std::clamp(static_cast<std::size_t>(kQueueBytes / bytes), least, most);
}

// Sound whose parameters no real stream has is a corrupt frame.
bool plausibleSound(const AVFrame* f)
{
    return f->sample_rate >= 1000 && f->sample_rate <= 768000 && f->nb_samples > 0 &&
           f->ch_layout.nb_channels > 0 && f->ch_layout.nb_channels <= 64;
}

} // namespace

struct Pipeline::Impl {
    // Set by open(), read-only afterwards.
    Source source;
    OutputSettings out;
    std::string input;
    VideoFormat videoFormat;
    std::int64_t sourceFrameUs = 40000;   // one source picture, in microseconds
    bool mayLeaveOut = false;             // the output's rate is half the source's or less

    // Owned by the encoder thread once started.
    OutputFile file;
    AsfOutput asf;

    BoundedQueue<Item> pictures{kPicturesQueued};        // reader -> converter
    BoundedQueue<Item> encodeQueue{kEncodeQueued};       // converter, reader -> encoder
    std::atomic<int> producers{0};             // stages still feeding encodeQueue

    std::thread reader, converter, encoder;
    EventSink sink;
    bool started = false;                      // owner's thread only
    std::atomic<bool> stopping{false};
    std::atomic<bool> isRunning{false};

    // The point of no return: once the finished file starts to be put in
    // place, a stop waits for it and reports it rather than undoing it.
    std::mutex endLock;           // guards pastNoReturn, and stopping's change under it
    bool pastNoReturn = false;
    std::atomic<bool> committed{false};

    std::mutex failureLock;            // guards failure
    Failure failure;

    std::atomic<std::int64_t> position{0};          // 100 ns of the source
    std::atomic<std::int64_t> seekTarget{kNoSeek};  // 100 ns; kNoSeek: none pending
    std::atomic<std::int64_t> videoFrames{0};
    std::atomic<std::int64_t> audioSamples{0};
    std::atomic<std::int64_t> writtenDuration{0};   // 100 ns in the output so far
    std::atomic<bool> endedEarly{false};            // the input stops before its announced end

    // Reader thread only.
    std::unique_ptr<Timeline> timeline;
    std::unique_ptr<AudioConverter> audio;
    std::int64_t soundPacketUs = Timeline::kNoTime;   // the last sound packet's time, until a frame takes it
    bool anyPacket = false;
    std::int64_t readUpToUs = 0;   // the end of the latest packet read, on the source's timeline
    std::int64_t picturesDecoded = 0;
    std::int64_t soundDecoded = 0;
    std::int64_t soundSkipped = 0;
    // Leaving pictures out undecoded trusts the packets' times to be the
    // pictures' own; the first picture that says otherwise (a container
    // that stores decoding order) ends it for the run.
    bool timesTrusted = true;
    std::int64_t lastPictureTs = AV_NOPTS_VALUE;
    std::atomic<std::int64_t> leftOutEnd{0};   // where the last picture left out ends, in us of the output

    // Records the run's failure (the first one wins) and wakes every stage.
    // It runs in the handlers of stages that ran out of memory, so it cannot
    // throw: a text that does not fit is left out, the code stays, and the
    // text is made from the code once the stages have given their memory
    // back (see endEvent()).
    void fail(const Failure& f) noexcept
    {
        {
            std::lock_guard<std::mutex> g(failureLock);
            if (!failure.ok())
                return;
            try {
                failure.text = f.text;
            } catch (...) {
                failure.text.clear();
            }
            failure.code = f.code;
        }
        abortQueues();
    }
    // fail() with a text made of pieces, which may not fit in memory either.
    void fail(HRESULT code, std::initializer_list<std::string_view> pieces) noexcept
    {
        Failure f{code, {}};
        try {
            for (std::string_view piece : pieces)
                f.text += piece;
        } catch (...) {
            f.text.clear();
        }
        fail(f);
    }
    bool failed()
    {
        std::lock_guard<std::mutex> g(failureLock);
        return !failure.ok();
    }
    void abortQueues()
    {
        pictures.abort();
        encodeQueue.abort();
    }
    // The run's end event for its failure. By the time it is made every
    // stage has ended and given its memory back, so a failure recorded
    // without its text gets the code's text now, if that fits.
    GraphEvent failureEvent() noexcept
    {
        GraphEvent event{EC_ERRORABORT, 0, 0, {}};
        std::lock_guard<std::mutex> g(failureLock);
        event.param1 = failure.code;
        try {
            event.text = failure.text.empty() ? errorText(failure.code) : failure.text;
        } catch (...) {
            // EDirectShowException makes the text from the code.
        }
        return event;
    }
    // Hands the run's one end event to its owner, which waits for it: it
    // must arrive even when memory has run out.
    void deliver(GraphEvent event) noexcept
    {
        if (!sink)
            return;
        try {
            sink(std::move(event));
        } catch (...) {
            // The sink keeps room for the end event; what can fail is only
            // its wake-up call, and its owner also looks without one.
        }
    }
    void producerDone()
    {
        if (--producers == 0)
            encodeQueue.close();
    }
    // Runs one stage's work; an exception fails the run instead of ending
    // the program.
    template <class Work>
    void guarded(const char* stage, Work&& work)
    {
        try {
            work();
        } catch (const std::bad_alloc&) {
            fail(AVERROR(ENOMEM), {"The ", stage, " ran out of memory"});
        } catch (const std::exception& e) {
            fail(AVERROR_BUG, {"The ", stage, " failed: ", e.what()});
        } catch (...) {
            fail(AVERROR_BUG, {"The ", stage, " failed"});
        }
    }

    // Starts a stage's thread. A thread that cannot be made (no room for its
    // stack, a process limit) fails the run: false.
    template <class Work>
    bool spawn(std::thread& thread, Work&& work)
    {
        try {
            thread = std::thread(std::forward<Work>(work));
            return true;
        } catch (...) {
            try {
                fail(startFailure("the conversion"));
            } catch (...) {
                // Not even the text fits: the code says it.
                fail(AVERROR(EAGAIN), {});
            }
            return false;
        }
    }

    void readLoop();
    void readEnd(int result);
    void convertLoop();
    void encodeLoop();
    void applySeek();
    bool decodeVideo(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame);
    bool decodeAudio(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame);
    bool keepStreamsNear();
    HRESULT pushSound(FramePtr f);
    std::int64_t sourceUs(const AVFrame* frame, const AVStream* stream) const;
    std::int64_t pictureUs(std::int64_t duration) const;
    bool leaveOut(const AVPacket* packet);
    void checkTimes(const AVFrame* frame);
    void showPosition(std::int64_t outUs);
    Failure nothingWritten() const;
};

std::int64_t Pipeline::Impl::sourceUs(const AVFrame* frame, const AVStream* stream) const
{
    std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = frame->pts;
    if (ts == AV_NOPTS_VALUE)
        return Timeline::kNoTime;
    return av_rescale_q(ts, stream->time_base, AV_TIME_BASE_Q) - source.origin();
}

// The position shown for a frame placed at `outUs` of the output: its source
// time as far as seeks go, continuous across timestamp jumps that the
// timeline closed up, so that a broken file's progress does not leap.
void Pipeline::Impl::showPosition(std::int64_t outUs)
{
    std::int64_t at = std::max<std::int64_t>(0, outUs - timeline->seekShift()) * 10;
    if (source.duration() >= 0)
        at = std::min(at, source.duration());
    position.store(at);
}

// How long a picture lasts whose packet says `duration` (stream time base).
std::int64_t Pipeline::Impl::pictureUs(std::int64_t duration) const
{
    const std::int64_t us = duration > 0 ? av_rescale_q(duration, source.videoStream()->time_base, AV_TIME_BASE_Q)
                                         : sourceFrameUs;
    return us <= 0 || us > 60 * AV_TIME_BASE ? sourceFrameUs : us;
}

// Whether the picture in `packet` may be left undecoded: the rate change
// would drop it anyway, wherever its successor lands within a quarter of a
// picture. Only pictures that no other refers to are ever left out (the
// decoders' own rule for AVDISCARD_NONREF), so nothing else changes.
bool Pipeline::Impl::leaveOut(const AVPacket* packet)
{
    if (!mayLeaveOut || !timesTrusted || !packet || packet->pts == AV_NOPTS_VALUE)
        return false;
    const AVStream* stream = source.videoStream();
    const std::int64_t srcUs = av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q) - source.origin();
    const std::int64_t at = timeline->expected(Track::Video, srcUs);
    const std::int64_t length = pictureUs(packet->duration);
    if (at == Timeline::kNoTime || !rateChangeDrops(videoFormat.frameRate, AV_TIME_BASE_Q, at, length))
        return false;
    leftOutEnd = std::max(leftOutEnd.load(), at + length);
    return true;
}

// Packets' times are the pictures' own when every picture shows the time of
// its packet, in rising order.
void Pipeline::Impl::checkTimes(const AVFrame* frame)
{
    if (!timesTrusted)
        return;
    const std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE || ts != frame->pts || (lastPictureTs != AV_NOPTS_VALUE && ts <= lastPictureTs))
        timesTrusted = false;
    lastPictureTs = ts;
}

bool Pipeline::Impl::decodeVideo(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame)
{
    if (mayLeaveOut)
        decoder->skip_frame = leaveOut(packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    // A corrupt packet is refused here and skipped; the decoder goes on
    // with the next one.
    const int sent = avcodec_send_packet(decoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && !packet)
        return true;
    const AVStream* stream = source.videoStream();
    while (!stopping) {
        const int r = avcodec_receive_frame(decoder, frame);
        if (r < 0)
            return true;
        ++picturesDecoded;
        checkTimes(frame);
        const std::int64_t srcUs = sourceUs(frame, stream);
        const std::int64_t lengthUs = pictureUs(frame->pkt_duration);
        const std::int64_t outUs = timeline->place(Track::Video, srcUs, lengthUs);
        if (outUs == Timeline::kDrop) {
            av_frame_unref(frame);
            continue;
        }
        showPosition(outUs);
        FramePtr picture = makeFrame();
        av_frame_move_ref(picture.get(), frame);
        picture->pts = outUs;
        picture->pkt_duration = lengthUs;
        if (!pictures.push(Item{Item::Picture, std::move(picture), 0}) || !keepStreamsNear())
            return false;
    }
    return false;
}

HRESULT Pipeline::Impl::pushSound(FramePtr f)
{
    audioSamples += f->nb_samples;
    return encodeQueue.push(Item{Item::Sound, std::move(f), 0}) ? S_OK : E_VT_ABORTED;
}

// Holds the stream that has fallen too far behind the other (see
// kPicturesBehindUs), so that the writer need not keep the other's packets
// without bound. False when the run ends.
bool Pipeline::Impl::keepStreamsNear()
{
    if (!source.videoStream() || !source.audioStream())
        return true;
    const std::int64_t pictures = timeline->reached(Track::Video);
    const std::int64_t sound = timeline->reached(Track::Audio);
    if (sound - pictures > kPicturesBehindUs + kHoldStepUs) {
        const std::int64_t until = sound - kPicturesBehindUs;
        timeline->hold(Track::Video, until);
        return this->pictures.push(Item{Item::PicturesHeld, nullptr, until});
    }
    if (pictures - sound > kSoundBehindUs + kHoldStepUs) {
        const std::int64_t until = pictures - kSoundBehindUs;
        timeline->hold(Track::Audio, until);
        const HRESULT hr = audio->fillTo(until, [this](FramePtr f) { return pushSound(std::move(f)); });
        if (hr < 0 && hr != E_VT_ABORTED)
            fail({hr, "Converting the sound failed: " + errorText(hr)});
        return hr >= 0;
    }
    return true;
}

bool Pipeline::Impl::decodeAudio(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame)
{
    const int sent = avcodec_send_packet(decoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && !packet)
        return true;
    // A packet may carry several frames of sound, of which the decoder
    // gives only the first the packet's time (none when it holds that one
    // back, as it may the stream's first): the first frame out after the
    // packet takes the packet's time if it has none of its own, the others
    // follow the sound's own clock.
    if (packet && packet->pts != AV_NOPTS_VALUE)
        soundPacketUs = av_rescale_q(packet->pts, source.audioStream()->time_base, AV_TIME_BASE_Q) - source.origin();
    const auto emit = [this](FramePtr f) { return pushSound(std::move(f)); };
    while (!stopping) {
        const int r = avcodec_receive_frame(decoder, frame);
        if (r < 0)
            return true;
        if (!plausibleSound(frame)) {
            ++soundSkipped;
            av_frame_unref(frame);
            continue;
        }
        ++soundDecoded;
        std::int64_t srcUs = sourceUs(frame, source.audioStream());
        if (srcUs == Timeline::kNoTime)
            srcUs = soundPacketUs;
        soundPacketUs = Timeline::kNoTime;
        const std::int64_t lengthUs = av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate);
        const std::int64_t outUs = timeline->place(Track::Audio, srcUs, lengthUs);
        if (outUs == Timeline::kDrop) {
            av_frame_unref(frame);
            continue;
        }
        if (!source.videoStream())
            showPosition(outUs);
        const HRESULT hr = audio->push(frame, outUs, emit);
        av_frame_unref(frame);
        if (hr == E_VT_ABORTED || !keepStreamsNear())
            return false;
        if (hr == AVERROR(ENOMEM)) {
            fail({hr, "Converting the sound failed: " + errorText(hr)});
            return false;
        }
        // A frame that cannot be converted is left out, as a player would:
        // the next one's place on the timeline leaves silence of its length.
        if (hr < 0)
            ++soundSkipped;
    }
    return false;
}

void Pipeline::Impl::applySeek()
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
    timeline->seek(targetUs);
    lastPictureTs = AV_NOPTS_VALUE;
    position.store(targetUs * 10);
}

// Why av_read_frame() ended the input: its end, or a failure that must fail
// the run — a read error, or a file that shrank under the run (the end of
// what could be read is then not the end of the media).
void Pipeline::Impl::readEnd(int result)
{
    AVIOContext* io = source.format()->pb;
    // The demuxer's "I/O error" at the end of the file, with no error from
    // the file itself: the file stops in the middle of its data. It was cut
    // short before the run (a download that stopped, a copy that failed);
    // what it holds is converted, as a player plays it, and the run says so.
    if (result == AVERROR(EIO) && io && (io->error >= 0 || io->error == AVERROR_EOF) && avio_feof(io)) {
        endedEarly = true;
        return;
    }
    HRESULT readError = io && io->error < 0 && io->error != AVERROR_EOF ? io->error : S_OK;
    if (readError == S_OK && result != AVERROR_EOF && result != AVERROR_INVALIDDATA && result < 0 &&
        result > -4096)   // an errno from the file system, not the demuxer's verdict on the data
        readError = result;
    if (readError == AVERROR(ENOMEM)) {
        // Not the file's fault: the libraries could not get the memory.
        fail({readError, "Out of memory while reading " + input});
        return;
    }
    if (readError < 0) {
        fail({readError, "Cannot read " + input + ": " + errorText(readError)});
        return;
    }
    const std::int64_t size = io ? avio_size(io) : -1;
    if (size >= 0 && size < source.openedSize())
        fail({E_VT_INPUT_CUT, input + " was cut short while it was read (" + std::to_string(size) + " of " +
                                  std::to_string(source.openedSize()) + " bytes)"});
}

void Pipeline::Impl::readLoop()
{
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    if (source.audioStream())
        audio = std::make_unique<AudioConverter>(asf.audioFrameSize());
    const int videoIndex = source.videoStream() ? source.videoStream()->index : -1;
    const int audioIndex = source.audioStream() ? source.audioStream()->index : -1;
    bool ok = true;
    int waits = 0;
    std::int64_t lastErrorAt = -1;

    while (ok && !stopping) {
        applySeek();
        const int r = av_read_frame(source.format(), packet.get());
        if (r == AVERROR(EAGAIN) && ++waits < 2000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        waits = 0;
        if (r < 0) {
            // Damaged data that the demuxer gave up on: go on past it while
            // reading still moves forward, as a player does.
            AVIOContext* io = source.format()->pb;
            if (r == AVERROR_INVALIDDATA && io && !avio_feof(io) && io->error >= 0 && avio_tell(io) > lastErrorAt) {
                lastErrorAt = avio_tell(io);
                continue;
            }
            readEnd(r);
            if (failed())
                return;
            break;
        }
        anyPacket = true;
        if (packet->stream_index == videoIndex || packet->stream_index == audioIndex) {
            const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE) {
                const AVRational base = source.format()->streams[packet->stream_index]->time_base;
                readUpToUs = std::max(readUpToUs, av_rescale_q(ts + std::max<std::int64_t>(0, packet->duration), base,
                                                               AV_TIME_BASE_Q) - source.origin());
            }
        }
        if (packet->stream_index == videoIndex)
            ok = decodeVideo(source.videoDecoder(), packet.get(), frame.get());
        else if (packet->stream_index == audioIndex)
            ok = decodeAudio(source.audioDecoder(), packet.get(), frame.get());
        av_packet_unref(packet.get());
    }
    if (!ok || stopping)
        return;
    // A header that announces more than the file holds (a length measured,
    // not guessed from the bit rate): the file is incomplete.
    const std::int64_t announced = source.duration();
    if (announced > 0 && source.format()->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
        readUpToUs * 10 < announced - std::max<std::int64_t>(5'000'000, announced / 50))
        endedEarly = true;
    if (videoIndex >= 0)
        ok = decodeVideo(source.videoDecoder(), nullptr, frame.get());
    if (ok && audioIndex >= 0)
        ok = decodeAudio(source.audioDecoder(), nullptr, frame.get());
    if (ok && audio) {
        const HRESULT hr = audio->flush([this](FramePtr f) { return pushSound(std::move(f)); });
        if (hr < 0 && hr != E_VT_ABORTED)
            fail({hr, "Converting the sound failed: " + errorText(hr)});
        else if (hr >= 0)
            encodeQueue.push(Item{Item::SoundEnd, nullptr, 0});
    }
}

void Pipeline::Impl::convertLoop()
{
    VideoConverter converter(videoFormat, AV_TIME_BASE_Q, source.orientation());
    const auto emit = [this](AVFrame* converted) -> HRESULT {
        FramePtr f = makeFrame();
        av_frame_move_ref(f.get(), converted);
        return encodeQueue.push(Item{Item::Picture, std::move(f), 0}) ? S_OK : E_VT_ABORTED;
    };
    Item item;
    HRESULT hr = S_OK;
    while (hr >= 0 && !stopping && pictures.pop(item)) {
        if (item.kind == Item::Picture) {
            hr = converter.push(item.frame.get(), emit);
        } else if ((hr = converter.hold(item.until, emit)) >= 0) {
            hr = encodeQueue.push(std::move(item)) ? S_OK : E_VT_ABORTED;
        }
    }
    if (hr >= 0 && !stopping && !failed()) {
        converter.endNoEarlierThan(leftOutEnd.load());
        hr = converter.push(nullptr, emit);
        if (hr >= 0)
            hr = encodeQueue.push(Item{Item::PicturesEnd, nullptr, 0}) ? S_OK : E_VT_ABORTED;
    }
    if (hr < 0 && hr != E_VT_ABORTED)
        fail({hr, "Converting the pictures failed: " + errorText(hr)});
}

void Pipeline::Impl::encodeLoop()
{
    Item item;
    while (!stopping && encodeQueue.pop(item)) {
        const AVFrame* f = item.frame.get();
        std::int64_t end = 0;   // 100 ns
        HRESULT hr = S_OK;
        switch (item.kind) {
        case Item::Picture:
            end = av_rescale_q(f->pts + 1, av_inv_q(videoFormat.frameRate), {1, 10000000});
            hr = asf.writeVideo(item.frame.get());
            ++videoFrames;
            break;
        case Item::Sound:
            end = av_rescale(f->pts + f->nb_samples, 10000000, kAudioSampleRate);
            hr = asf.writeAudio(item.frame.get());
            break;
        case Item::PicturesHeld:
            hr = asf.holdVideo(item.until);
            break;
        case Item::PicturesEnd:
            hr = asf.endVideo();
            break;
        case Item::SoundEnd:
            hr = asf.endAudio();
            break;
        }
        if (hr < 0) {
            fail({hr, asf.failureText()});
            return;
        }
        if (end > writtenDuration)
            writtenDuration = end;
    }
}

// "Nothing to write", with the cause where the run knows it.
Failure Pipeline::Impl::nothingWritten() const
{
    std::string cause = "no frame could be written";
    if (anyPacket && picturesDecoded == 0 && soundDecoded == 0)
        cause = "no picture or sound in " + input + " could be decoded";
    else if (!anyPacket)
        cause = input + " holds no packet of its streams";
    return {E_VT_NOTHING_WRITTEN, "Nothing to write: " + cause};
}

Pipeline::Pipeline() : d(std::make_unique<Impl>())
{
    quietLibraries();
    limitAllocatorArenas();
    failWritesPastFileSizeLimit();
}

Pipeline::~Pipeline()
{
    stop();
}

Failure Pipeline::open(const std::string& input, const OutputSettings& out)
{
    d->input = input;
    d->out = out;
    // A stopped run gives up a blocking read at once.
    const AVIOInterruptCB interrupt{[](void* stopping) -> int { return *static_cast<std::atomic<bool>*>(stopping); },
                                    &d->stopping};
    Failure f = d->source.open(input, interrupt, out.audio);
    if (f.ok())
        f = checkOutputPath(input, out.path);
    if (!f.ok()) {
        d->failure = f;
        return f;
    }
    if (const AVStream* video = d->source.videoStream()) {
        // The output has the shape of the picture as shown, turned by the
        // stream's display matrix.
        const Orientation orientation = d->source.orientation();
        const FrameSize size = fitShownSize(video->codecpar->width, video->codecpar->height,
                                            d->source.sampleAspect(), orientation, out.profile->boxWidth,
                                            out.profile->boxHeight);
        d->videoFormat = {size.width, size.height, outputFrameRate(d->source.videoFrameRate())};
        if (orientation.transpose)
            d->source.decodeFor(size.height, size.width);
        else
            d->source.decodeFor(size.width, size.height);
        d->pictures.setCapacity(picturesFitting(video->codecpar->width, video->codecpar->height, 2, kPicturesQueued));
        const AVRational rate = d->source.videoFrameRate();
        if (rate.num > 0 && rate.den > 0)
            d->sourceFrameUs = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q));
        // 50 and 60 fps sources, and slow motion, give the output only some
        // of their pictures: those it drops need not be decoded.
        d->mayLeaveOut = rate.num > 0 && rate.den > 0 && av_cmp_q(av_mul_q(d->videoFormat.frameRate, {2, 1}), rate) <= 0;
    }
    d->timeline = std::make_unique<Timeline>(d->source.audioStream() != nullptr);
    return {};
}

std::string Pipeline::failureText() const
{
    std::lock_guard<std::mutex> g(d->failureLock);
    return d->failure.text;
}

HRESULT Pipeline::start(EventSink sink)
{
    if (d->started)
        return E_VT_RUNNING;
    if (!d->source.format())
        return E_VT_NOT_RENDERED;
    Failure f = d->file.create(d->out.path);
    if (f.ok())
        f = d->asf.open(d->file.descriptor(), d->out.path, *d->out.profile,
                        d->source.videoStream() ? &d->videoFormat : nullptr, d->source.audioStream() != nullptr);
    if (!f.ok()) {
        d->file.discard();
        std::lock_guard<std::mutex> g(d->failureLock);
        d->failure = f;
        return f.code;
    }
    // Two encoder lanes each hold a group of pictures, which smooths the
    // flow by itself: the queue before them keeps only the least, and the
    // run stays within its memory. Lanes that hold less than a group (large
    // pictures) take every picture they can: what waits, waits in them.
    if (d->asf.videoLanes() > 1)
        d->encodeQueue.setCapacity(d->asf.videoLaneQueue() >= static_cast<std::size_t>(kQualityGroupPictures)
                                       ? kEncodeQueuedBeforeLanes
                                       : 1);
    else if (d->source.videoStream())
        d->encodeQueue.setCapacity(picturesFitting(d->videoFormat.width, d->videoFormat.height, 3, kEncodeQueued));
    d->started = true;
    d->sink = std::move(sink);
    d->isRunning = true;
    d->producers = d->source.videoStream() ? 2 : 1;
    bool ok = d->spawn(d->reader, [this] {
        nameThread("reader");
        d->guarded("reader", [this] { d->readLoop(); });
        d->pictures.close();
        d->producerDone();
    });
    if (ok && d->source.videoStream())
        ok = d->spawn(d->converter, [this] {
            nameThread("converter");
            d->guarded("picture converter", [this] { d->convertLoop(); });
            d->producerDone();
        });
    ok = ok && d->spawn(d->encoder, [this] {
        nameThread("encoder");
        d->guarded("encoder", [this] { d->encodeLoop(); });
        // The stages before the encoder end on their own once it stops
        // taking their work.
        d->abortQueues();
        if (d->reader.joinable())
            d->reader.join();
        if (d->converter.joinable())
            d->converter.join();
        d->guarded("writer", [this] { finish(); });
        if (d->isRunning) {
            // finish() itself failed: the run still ends, with its failure.
            d->file.discard();
            std::lock_guard<std::mutex> g(d->endLock);
            d->isRunning = false;
            if (!d->stopping)
                d->deliver(d->failureEvent());
        }
    });
    if (!ok) {
        // The stages already running end (spawn() aborted the queues), and
        // nothing is written.
        for (std::thread* t : {&d->reader, &d->converter})
            if (t->joinable())
                t->join();
        d->file.discard();
        d->isRunning = false;
        std::lock_guard<std::mutex> g(d->failureLock);
        return d->failure.code;
    }
    return S_OK;
}

// The run's end, on the encoder thread once every other stage has ended.
// The file is completed and flushed to disk while the earlier file still
// stands; only then comes the point of no return, after which a stop waits
// for the new file to be in place instead of undoing it.
void Pipeline::finish()
{
    if (d->stopping) {
        d->file.discard();
        d->isRunning = false;
        return;   // a stopped run reports nothing
    }
    Failure f;
    {
        std::lock_guard<std::mutex> g(d->failureLock);
        f = d->failure;
    }
    if (f.ok()) {
        f = d->asf.finish();
        if (f.code == E_VT_NOTHING_WRITTEN)
            f = d->nothingWritten();
    }
    if (f.ok())
        f = d->file.complete();
    {
        std::lock_guard<std::mutex> g(d->endLock);
        if (d->stopping) {
            d->file.discard();
            d->isRunning = false;
            return;
        }
        d->pastNoReturn = f.ok();
    }
    if (f.ok())
        f = d->file.commit();
    else
        d->file.discard();
    d->committed = f.ok();
    if (!f.ok()) {
        std::lock_guard<std::mutex> g(d->failureLock);
        d->failure = f;
    }
    {
        // A stop that came after the point of no return learns the outcome
        // from its own return value; no event follows it.
        std::lock_guard<std::mutex> g(d->endLock);
        d->isRunning = false;
        if (d->stopping)
            return;
    }
    d->deliver(f.ok() ? GraphEvent{EC_COMPLETE, S_OK, 0, {}} : d->failureEvent());
}

bool Pipeline::stop()
{
    if (!d->started)
        return false;   // nothing to stop: a later start() runs as usual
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

bool Pipeline::used() const
{
    return d->started;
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

AudioTrackInfo Pipeline::audioTrack() const
{
    return d->source.audioTrack();
}

RunStats Pipeline::stats() const
{
    return {d->asf.bytesWritten(), d->videoFrames.load(), d->audioSamples.load(), d->writtenDuration.load(),
            d->endedEarly.load()};
}

} // namespace vantrel::media
