#include "media/video_lanes.h"

namespace vantrel::media {

VideoLanes::VideoLanes(std::vector<CodecContextPtr> encoders, int groupFrames, Write write)
    : groupFrames_(groupFrames), write_(std::move(write))
{
    // A lane must be able to take a whole group while the other one still
    // works on the previous group; a single lane only smooths the flow.
    const std::size_t capacity = encoders.size() > 1 ? static_cast<std::size_t>(groupFrames) + 4 : 2;
    for (auto& encoder : encoders) {
        auto lane = std::make_unique<Lane>(capacity);
        lane->encoder = std::move(encoder);
        lanes_.push_back(std::move(lane));
    }
    for (auto& lane : lanes_)
        lane->worker = std::thread([this, l = lane.get()] { work(*l); });
}

VideoLanes::~VideoLanes()
{
    for (auto& lane : lanes_)
        lane->input.abort();
    for (auto& lane : lanes_)
        if (lane->worker.joinable())
            lane->worker.join();
}

void VideoLanes::work(Lane& lane)
{
    PacketPtr packet = makePacket();
    Item item;
    while (lane.input.pop(item)) {
        HRESULT hr = S_OK;
        if (item.frame || item.flush) {
            hr = avcodec_send_frame(lane.encoder.get(), item.frame.get());
            while (hr >= 0) {
                hr = avcodec_receive_packet(lane.encoder.get(), packet.get());
                if (hr >= 0) {
                    lane.current.push_back(makePacket());
                    av_packet_move_ref(lane.current.back().get(), packet.get());
                }
            }
            if (hr == AVERROR(EAGAIN) || hr == AVERROR_EOF)
                hr = S_OK;
        }
        std::lock_guard<std::mutex> g(lane.lock);
        if (hr < 0) {
            lane.failure = hr;
            return;
        }
        // Without B-frames the encoder keeps no picture back, so a group's
        // packets are all out when its last picture has been sent.
        if (item.endOfGroup) {
            lane.finished[item.group] = std::move(lane.current);
            lane.current.clear();
        }
    }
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

HRESULT VideoLanes::writeFinished()
{
    for (;;) {
        Lane& lane = *lanes_[static_cast<std::size_t>(nextGroup_ % static_cast<std::int64_t>(lanes_.size()))];
        std::vector<PacketPtr> packets;
        {
            std::lock_guard<std::mutex> g(lane.lock);
            auto found = lane.finished.find(nextGroup_);
            if (found == lane.finished.end())
                return S_OK;
            packets = std::move(found->second);
            lane.finished.erase(found);
        }
        for (auto& p : packets) {
            const HRESULT hr = write_(p.get());
            if (hr < 0)
                return hr;
        }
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
    item.group = group;
    item.endOfGroup = frames_ % groupFrames_ == groupFrames_ - 1;
    ++frames_;
    if (!lane.input.push(std::move(item)))
        return E_VT_ABORTED;
    return writeFinished();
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
    return hr < 0 ? hr : writeFinished();
}

} // namespace vantrel::media
