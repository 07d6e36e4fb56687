// The writer's encoding end: the Windows Media Video 8 and Windows Media
// Audio 2 encoders and the ASF muxer over one file.
//
// The muxer takes packets in time order across both streams (the file's
// packets carry a send time that must not go back), so the packets of the
// stream that is ahead are held until the other stream has caught up with
// them or has ended. No packet's time is ever changed: a packet that would
// go back in time fails the run with the times named. What is held stays
// bounded because the run keeps its streams near each other (a stream that
// falls far behind is held up to a time, see holdVideo()).
//
// Thread: after open(), only the encoding thread calls it. Failures are
// sticky: once a write failed, every later call returns the same code.
#pragma once

#include "media/av_types.h"
#include "media/errors.h"
#include "media/profiles.h"
#include "media/video_lanes.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <deque>
#include <string>

namespace vantrel::media {

struct VideoFormat {
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};   // also the encoder's time base, inverted
};

class AsfOutput {
public:
    AsfOutput() = default;
    ~AsfOutput();
    AsfOutput(const AsfOutput&) = delete;
    AsfOutput& operator=(const AsfOutput&) = delete;

    // Opens the encoders (video when `video` is set, audio when `audio`),
    // the muxer over the open file `fd` (written and sought, never closed
    // here; `name` is for messages), and writes the header.
    Failure open(int fd, const std::string& name, const Profile& profile, const VideoFormat* video, bool audio);

    // A yuv420p frame of the opened size, pts in 1/frame rate, after every
    // earlier one.
    HRESULT writeVideo(AVFrame* frame);
    // No picture will start before `untilUs` (microseconds of the output).
    HRESULT holdVideo(std::int64_t untilUs);
    // The pictures have ended: encodes what is left.
    HRESULT endVideo();
    // A fltp stereo 44.1 kHz frame of the encoder's frame size, pts in
    // samples, right after the previous one. Its samples may be changed.
    HRESULT writeAudio(AVFrame* frame);
    // The sound has ended: encodes what is left.
    HRESULT endAudio();
    int audioFrameSize() const;
    // How many encoders share the video (0 without video).
    int videoLanes() const;
    // The pictures that may wait before each of them.
    std::size_t videoLaneQueue() const { return video_ ? video_->queued() : 0; }

    // Ends both streams and completes the file (trailer, index); every
    // byte handed to the file system, or the failure.
    Failure finish();
    // The first failure's text ("" while none).
    const std::string& failureText() const { return failureText_; }

    std::int64_t bytesWritten() const { return bytes_.load(); }
    std::int64_t packetsWritten() const { return packets_; }

private:
    // One stream's packets on their way to the muxer.
    struct Lane {
        AVStream* stream = nullptr;
        AVRational timeBase{1, 1};          // the encoder's
        std::deque<PacketPtr> held;         // in the stream's time base
        bool ended = false;
        std::int64_t lastDts = INT64_MIN;   // the last written, in the stream's time base
        std::int64_t nextUs = INT64_MIN;    // no later packet starts before this
    };
    HRESULT drainAudio();                              // the sound encoder's packets
    HRESULT hold(Lane& lane, AVPacket* packet);        // a packet in its encoder's time base
    HRESULT writeReady();                              // every held packet that may go
    HRESULT writeHead(Lane& lane);
    std::int64_t earliestUs(const Lane& lane) const;   // of the stream's next packet
    HRESULT videoFailure(HRESULT hr);
    HRESULT fail(HRESULT hr, const std::string& what);
    static int writeFile(void* self, std::uint8_t* data, int size);
    static std::int64_t seekFile(void* self, std::int64_t offset, int whence);

    OutputPtr muxer_;
    IoPtr io_;
    int fd_ = -1;
    std::string name_;   // the output's path, for messages
    std::unique_ptr<VideoLanes> video_;
    int videoQuality_ = 0;
    std::deque<std::int64_t> picturesOut_;   // pts of pictures whose packets are still to come
    CodecContextPtr audio_;
    Lane videoLane_, audioLane_;
    std::int64_t writtenUs_ = INT64_MIN;     // the latest packet written
    PacketPtr packet_ = makePacket();
    HRESULT failure_ = S_OK;
    std::string failureText_;
    std::int64_t packets_ = 0;
    std::atomic<std::int64_t> bytes_{0};
};

} // namespace vantrel::media
