// The video encoder run on lanes of its own.
//
// The Windows Media Video 8 encoder has no threads of its own. Its groups
// of pictures are independent (each starts with a key frame and no picture
// looks past it), so with two lanes every other group goes to a second
// encoder instance on a second thread, and the packets are written back in
// order, each as soon as the groups before it are written: a lane's packets
// wait only for the other lane's group before theirs. With one lane the
// encoder still runs beside the muxer.
//
// Threads: send() and flush() are called on the writing thread, which is
// also the only one that calls `write`; each lane's encoder is used by its
// worker thread alone.
#pragma once

#include "media/av_types.h"
#include "media/bounded_queue.h"
#include "media/errors.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::media {

class VideoLanes {
public:
    using Write = std::function<HRESULT(AVPacket*)>;   // a packet in the encoder's time base
    using SendFrame = int (*)(AVCodecContext*, const AVFrame*);
    // With two lanes each holds up to a group and this many pictures more,
    // unless told to hold fewer.
    static constexpr int kSpare = 1;

    // `encoders` are open and alike; `groupFrames` is their group size.
    // `sendFrame` hands a picture to an encoder (tests make it fail).
    // `queued` bounds the pictures waiting before each lane (0: a group and
    // kSpare with two lanes, 2 with one). Fewer than a group still keep two
    // lanes busy: a lane takes its group as it comes and encodes the rest
    // of it while the other lane starts the next group, so half a group
    // keeps both at work when the pictures come as fast as both encode.
    // Throws std::system_error when a lane's thread cannot be started
    // (nothing is left running then).
    VideoLanes(std::vector<CodecContextPtr> encoders, int groupFrames, Write write,
               SendFrame sendFrame = &avcodec_send_frame, std::size_t queued = 0);
    ~VideoLanes();   // stops the workers; unwritten packets are dropped

    // Takes a reference to `frame` and writes every packet that is ready.
    HRESULT send(const AVFrame* frame);
    // Writes every packet that is ready, without waiting.
    HRESULT collect();
    // Encodes what is left and writes every remaining packet.
    HRESULT flush();

    int lanes() const { return static_cast<int>(lanes_.size()); }
    // The pictures that may wait before each lane.
    std::size_t queued() const { return queued_; }

private:
    struct Item {
        FramePtr frame;            // null: no picture, only the marks below
        std::int64_t group = -1;   // the group the picture belongs to
        bool endOfGroup = false;
        bool flush = false;
    };
    struct Group {
        std::vector<PacketPtr> packets;   // encoded and not yet taken
        bool complete = false;            // its last packet is among them
    };
    struct Lane {
        explicit Lane(std::size_t capacity) : input(capacity) {}
        CodecContextPtr encoder;
        BoundedQueue<Item> input;
        std::thread worker;
        std::mutex lock;                       // guards the two below
        std::map<std::int64_t, Group> groups;
        HRESULT failure = S_OK;
        std::int64_t group = -1;               // worker only: the group of the last picture
        std::int64_t pictures = 0;             // worker only: pictures sent
        std::deque<std::pair<std::int64_t, std::int64_t>> times;   // worker only: lane's time -> real time
    };

    void stopWorkers();
    void work(Lane& lane);            // the lane's thread: encode() and its failure
    HRESULT encode(Lane& lane);
    static void restoreTime(Lane& lane, AVPacket* packet);
    HRESULT laneFailure();

    std::vector<std::unique_ptr<Lane>> lanes_;
    const int groupFrames_;
    std::size_t queued_ = 0;
    Write write_;
    const SendFrame sendFrame_;
    std::int64_t frames_ = 0;       // pictures sent so far
    std::int64_t nextGroup_ = 0;    // the next group to write
    bool flushed_ = false;
};

} // namespace vantrel::media
