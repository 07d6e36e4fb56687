// The writer's encoding end: the Windows Media Video 8 and Windows Media
// Audio 2 encoders and the ASF muxer over one file.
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

    // A yuv420p frame of the opened size, pts in 1/frame rate; or null to flush.
    HRESULT writeVideo(AVFrame* frame);
    // A fltp stereo 44.1 kHz frame of the encoder's frame size, pts in
    // samples; null to flush. The frame's samples may be changed.
    HRESULT writeAudio(AVFrame* frame);
    int audioFrameSize() const;
    // How many encoders share the video (0 without video).
    int videoLanes() const;

    // Flushes both encoders and completes the file (trailer, index); every
    // byte handed to the file system, or the failure.
    Failure finish();
    // The first failure's text ("" while none).
    const std::string& failureText() const { return failureText_; }

    std::int64_t bytesWritten() const { return bytes_.load(); }
    std::int64_t packetsWritten() const { return packets_; }

private:
    HRESULT encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame);
    HRESULT drain(AVCodecContext* encoder, AVStream* stream);   // packets to the muxer
    HRESULT writePacket(AVPacket* packet, AVRational timeBase, AVStream* stream);
    HRESULT fail(HRESULT hr, const std::string& what);
    static int writeFile(void* self, std::uint8_t* data, int size);
    static std::int64_t seekFile(void* self, std::int64_t offset, int whence);

    OutputPtr muxer_;
    IoPtr io_;
    int fd_ = -1;
    std::string name_;   // the output's path, for messages
    std::unique_ptr<VideoLanes> video_;
    AVRational videoTimeBase_{1, 1};
    int videoQuality_ = 0;
    CodecContextPtr audio_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    PacketPtr packet_ = makePacket();
    HRESULT failure_ = S_OK;
    std::string failureText_;
    std::int64_t packets_ = 0;
    std::int64_t videoEndUs_ = 0, audioEndUs_ = 0;   // the end of each stream's packets so far
    std::int64_t lastVideoDts_ = INT64_MIN, lastAudioDts_ = INT64_MIN;   // in each stream's time base
    std::int64_t latestStartUs_ = 0;                 // the latest packet handed to the muxer
    std::int64_t flushedUpToUs_ = 0;                 // every packet written by a flush starts by this
    std::atomic<std::int64_t> bytes_{0};
};

} // namespace vantrel::media
