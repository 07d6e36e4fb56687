// The input side of a run: the demuxer and a decoder for the best video and
// the best audio stream of the file.
//
// Thread: open() on the owner's thread; afterwards only the reading thread
// uses it.
#pragma once

#include "media/av_types.h"
#include "media/errors.h"
#include "media/output_format.h"

#include <cstdint>
#include <string>

namespace vantrel::media {

class Source {
public:
    // Opens `path` and the decoders. `interrupt` is asked during blocking
    // reads whether to give up (a stopped run).
    Failure open(const std::string& path, const AVIOInterruptCB& interrupt = {});

    AVFormatContext* format() const { return format_.get(); }
    AVStream* videoStream() const { return videoIndex_ >= 0 ? format_->streams[videoIndex_] : nullptr; }
    AVStream* audioStream() const { return audioIndex_ >= 0 ? format_->streams[audioIndex_] : nullptr; }
    AVCodecContext* videoDecoder() const { return video_.get(); }
    AVCodecContext* audioDecoder() const { return audio_.get(); }

    // The start of the source's timeline, in AV_TIME_BASE units.
    std::int64_t origin() const { return origin_; }
    // The length, in 100 ns units; -1 when unknown.
    std::int64_t duration() const { return duration_; }
    // The file's size when it was opened, in bytes.
    std::int64_t openedSize() const { return openedSize_; }
    AVRational videoFrameRate() const;
    // Tells the video decoder the size its pictures will be shown at, so
    // that it can leave out work that size cannot show.
    void decodeFor(int width, int height);
    AVRational sampleAspect() const;
    // How the video stream's pictures are shown: its display matrix (a
    // phone's portrait video is stored as landscape pictures and turned).
    Orientation orientation() const;

private:
    Failure openDecoder(int index, CodecContextPtr& decoder);

    InputPtr format_;
    CodecContextPtr video_, audio_;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    std::int64_t origin_ = 0;
    std::int64_t duration_ = -1;
    std::int64_t openedSize_ = 0;
};

} // namespace vantrel::media
