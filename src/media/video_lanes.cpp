#include "media/video_lanes.h"

#include <cstdio>
#include <new>
#include <pthread.h>
#include <string>

namespace vantrel::media {

VideoLanes::VideoLanes(std::vector<CodecContextPtr> encoders, int groupFrames, Write write, SendFrame sendFrame,
                       std::size_t queued)
    : groupFrames_(groupFrames), write_(std::move(write)), sendFrame_(sendFrame)
{
    // By default a lane can take a whole group while the other one still
    // works on the previous group; a single lane only smooths the flow.
    queued_ = queued > 0 ? queued : encoders.size() > 1 ? static_cast<std::size_t>(groupFrames + kSpare) : 2;
    for (auto& encoder : encoders) {
        auto lane = std::make_unique<Lane>(queued_);
        lane->encoder = std::move(encoder);
        lanes_.push_back(std::move(lane));
    }
    try {
        for (std::size_t i = 0; i < lanes_.size(); ++i)
            lanes_[i]->worker = std::thread([this, l = lanes_[i].get(), i] {
                char name[16];
                std::snprintf(name, sizeof name, "lane %zu", i + 1);
                pthread_setname_np(pthread_self(), name);
                work(*l);
            });
    } catch (...) {
        // A lane's thread that cannot be made (no memory for its stack, a
        // process limit): the lanes already running end before the failure
        // goes on, so no running thread is left behind.
        stopWorkers();
        throw;
    }
}

VideoLanes::~VideoLanes()
{
    stopWorkers();
}

void VideoLanes::stopWorkers()
{
    for (auto& lane : lanes_)
        lane->input.abort();
    for (auto& lane : lanes_)
        if (lane->worker.joinable())
            lane->worker.join();
}

void VideoLanes::work(Lane& lane)
{
    HRESULT hr = S_OK;
    try {
        hr = encode(lane);
    } catch (const std::bad_alloc&) {
        hr = AVERROR(ENOMEM);
    } catch (...) {
        hr = AVERROR_BUG;
    }
    if (hr < 0) {
        {
            std::lock_guard<std::mutex> g(lane.lock);
            lane.failure = hr;
        }
        // The writer may be blocked handing this lane a picture: the failed
        // lane takes no more, and the writer learns of the failure.
        lane.input.abort();
    }
}

HRESULT VideoLanes::encode(Lane& lane)
{
    PacketPtr packet = makePacket();
    Item item;
    while (lane.input.pop(item)) {
        HRESULT hr = S_OK;
        if (item.frame)
            lane.group = item.group;
        if (item.frame || item.flush) {
            if (item.frame) {
                // The encoder's rate control measures its spending against
                // the picture's time stamp: a lane that sees every other
                // group, or a picture after a gap, would think itself far
                // behind and spend until its buffer runs dry. Each lane
                // therefore numbers its own pictures without gaps, and the
                // packets get their real times back.
                lane.times.push_back({lane.pictures, item.frame->pts});
                item.frame->pts = lane.pictures++;
            }
            hr = sendFrame_(lane.encoder.get(), item.frame.get());
            while (hr >= 0) {
                hr = avcodec_receive_packet(lane.encoder.get(), packet.get());
                if (hr >= 0) {
                    restoreTime(lane, packet.get());
                    PacketPtr out = makePacket();
                    av_packet_move_ref(out.get(), packet.get());
                    std::lock_guard<std::mutex> g(lane.lock);
                    lane.groups[lane.group].packets.push_back(std::move(out));
                }
            }
            if (hr == AVERROR(EAGAIN) || hr == AVERROR_EOF)
                hr = S_OK;
        }
        if (hr < 0)
            return hr;
        // Without B-frames the encoder keeps no picture back, so a group's
        // packets are all out when its last picture has been sent.
        if (item.endOfGroup) {
            std::lock_guard<std::mutex> g(lane.lock);
            lane.groups[item.group].complete = true;
        }
    }
    return S_OK;
}

void VideoLanes::restoreTime(Lane& lane, AVPacket* packet)
{
    // Without B-frames packets leave in the pictures' order.
    while (!lane.times.empty() && lane.times.front().first < packet->pts)
        lane.times.pop_front();
    if (lane.times.empty() || lane.times.front().first != packet->pts)
        return;
    const std::int64_t shift = lane.times.front().second - packet->pts;
    packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += shift;
    lane.times.pop_front();
}

HRESULT VideoLanes::laneFailure()
{
    for (auto& lane : lanes_) {
        std::lock_guard<std::mutex> g(lane->lock);
        if (lane->failure < 0)
            return lane->failure;
    }
    return S_OK;
}

HRESULT VideoLanes::collect()
{
    for (;;) {
        Lane& lane = *lanes_[static_cast<std::size_t>(nextGroup_ % static_cast<std::int64_t>(lanes_.size()))];
        std::vector<PacketPtr> packets;
        bool complete = false;
        {
            std::lock_guard<std::mutex> g(lane.lock);
            auto found = lane.groups.find(nextGroup_);
            if (found == lane.groups.end())
                return S_OK;
            packets = std::move(found->second.packets);
            found->second.packets.clear();
            complete = found->second.complete;
            if (complete)
                lane.groups.erase(found);
        }
        for (auto& p : packets) {
            const HRESULT hr = write_(p.get());
            if (hr < 0)
                return hr;
        }
        if (!complete)
            return S_OK;
        ++nextGroup_;
    }
}

HRESULT VideoLanes::send(const AVFrame* frame)
{
    HRESULT hr = laneFailure();
    if (hr < 0)
        return hr;
    const std::int64_t group = frames_ / groupFrames_;
    Lane& lane = *lanes_[static_cast<std::size_t>(group % static_cast<std::int64_t>(lanes_.size()))];
    Item item;
    item.frame = makeFrame();
    if ((hr = av_frame_ref(item.frame.get(), frame)) < 0)
        return hr;
    // Every group starts with a key frame of its own. The encoder counts
    // its groups from its own last key frame, which may have been one it
    // made at a cut: without this, a lane could begin a group with a
    // picture predicted from its previous group, which a player decodes
    // against the other lane's last picture instead.
    item.frame->pict_type = frames_ % groupFrames_ == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    item.group = group;
    item.endOfGroup = frames_ % groupFrames_ == groupFrames_ - 1;
    ++frames_;
    if (!lane.input.push(std::move(item))) {
        hr = laneFailure();
        return hr < 0 ? hr : E_VT_ABORTED;
    }
    return collect();
}

HRESULT VideoLanes::flush()
{
    if (flushed_)
        return laneFailure();
    flushed_ = true;
    const std::int64_t lastGroup = frames_ > 0 ? (frames_ - 1) / groupFrames_ : -1;
    const bool lastGroupOpen = frames_ % groupFrames_ != 0;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        Item item;
        item.flush = true;
        if (lastGroupOpen && lastGroup % static_cast<std::int64_t>(lanes_.size()) == static_cast<std::int64_t>(i)) {
            item.group = lastGroup;
            item.endOfGroup = true;
        }
        lanes_[i]->input.push(std::move(item));
        lanes_[i]->input.close();
    }
    for (auto& lane : lanes_)
        lane->worker.join();
    const HRESULT hr = laneFailure();
    return hr < 0 ? hr : collect();
}

} // namespace vantrel::media
