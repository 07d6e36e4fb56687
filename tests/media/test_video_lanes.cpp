// The video encoder's lanes on their own: a write that fails and a picture
// the encoder refuses each end in an error from the writing side — never in
// a writer blocked for ever on a lane that stopped taking pictures.
#include "media/video_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace vantrel::media;

namespace {

constexpr int kWidth = 160, kHeight = 120, kGroup = 10;

CodecContextPtr openEncoder()
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
    CodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 25};
    c->gop_size = kGroup;
    c->bit_rate = 200000;
    EXPECT_EQ(avcodec_open2(c.get(), codec, nullptr), 0);
    return c;
}

FramePtr picture(int index, int width = kWidth, int height = kHeight)
{
    FramePtr f = makeFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f.get(), 0);
    for (int plane = 0; plane < 3; ++plane)
        std::fill_n(f->data[plane], f->linesize[plane] * (plane ? height / 2 : height), static_cast<uint8_t>(index));
    f->pts = index;
    return f;
}

// A picture the encoder refuses: marked, and refused by refusingSend().
FramePtr refused(int index)
{
    FramePtr f = picture(index);
    f->quality = -1;
    return f;
}

// Refuses marked pictures, after a while: by then the writer has filled the
// lane's queue and waits on it, as it does when a real encoder is slow.
int refusingSend(AVCodecContext* encoder, const AVFrame* frame)
{
    if (frame && frame->quality == -1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return AVERROR(EINVAL);
    }
    return avcodec_send_frame(encoder, frame);
}

// Runs `work` on a thread of its own; fails the test if it has not ended
// within a minute (a hang), instead of hanging the test.
template <class Work>
HRESULT withinLimit(Work work)
{
    auto done = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> result = done->get_future();
    std::thread([done, work]() mutable { done->set_value(work()); }).detach();
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the lanes hung";
        std::quick_exit(1);
    }
    return result.get();
}

} // namespace

TEST(VideoLanes, FailuresEndInAnErrorNotAHang)
{
    struct Case {
        const char* name;
        int lanes;
        bool writeFails;        // the muxer's write callback fails
        int badPictureAt;       // a picture of the wrong size at this index (-1: none)
    };
    const Case cases[] = {
        {"one lane, the write fails", 1, true, -1},
        {"two lanes, the write fails", 2, true, -1},
        {"one lane, a picture the encoder refuses", 1, false, 3},
        {"two lanes, the second lane refuses a picture", 2, false, kGroup + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HRESULT hr = withinLimit([c]() -> HRESULT {
            std::vector<CodecContextPtr> encoders;
            for (int i = 0; i < c.lanes; ++i)
                encoders.push_back(openEncoder());
            int written = 0;
            VideoLanes lanes(
                std::move(encoders), kGroup,
                [&](AVPacket*) -> HRESULT {
                    ++written;
                    return c.writeFails ? AVERROR(ENOSPC) : 0;
                },
                &refusingSend);
            // Far more pictures than the lanes can hold: a writer that kept
            // sending to a lane that stopped would block here.
            for (int i = 0; i < 20 * kGroup; ++i) {
                FramePtr f = i == c.badPictureAt ? refused(i) : picture(i);
                const HRESULT r = lanes.send(f.get());
                if (r < 0)
                    return r;
            }
            return lanes.flush();
        });
        EXPECT_LT(hr, 0);
        EXPECT_EQ(hr, c.writeFails ? AVERROR(ENOSPC) : AVERROR(EINVAL));
    }
}

TEST(VideoLanes, TwoLanesWriteEveryPacketInOrder)
{
    std::vector<CodecContextPtr> encoders;
    encoders.push_back(openEncoder());
    encoders.push_back(openEncoder());
    std::vector<std::int64_t> order;
    {
        VideoLanes lanes(std::move(encoders), kGroup, [&](AVPacket* p) -> HRESULT {
            order.push_back(p->pts);
            return 0;
        });
        for (int i = 0; i < 5 * kGroup + 3; ++i)
            ASSERT_GE(lanes.send(picture(i).get()), 0);
        ASSERT_GE(lanes.flush(), 0);
    }
    ASSERT_EQ(order.size(), 5u * kGroup + 3);
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], static_cast<std::int64_t>(i));
}
