// The video encoder's lanes on their own: a write that fails and a picture
// the encoder refuses each end in an error from the writing side — never in
// a writer blocked for ever on a lane that stopped taking pictures. And the
// writer above them never moves a packet's time: a picture that goes back
// fails with its times named.
#include "media/asf_output.h"
#include "media/profiles.h"
#include "media/video_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <unistd.h>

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

namespace {

// A busy picture: noise around `mean`, the same for the same `scene`.
FramePtr busyPicture(int scene, int mean)
{
    FramePtr f = picture(0);
    unsigned seed = static_cast<unsigned>(scene) * 2654435761u;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(mean - 40 + (seed >> 16) % 80);
        }
    return f;
}

double meanLuma(const AVFrame* f)
{
    double sum = 0;
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x)
            sum += f->data[0][y * f->linesize[0] + x];
    return sum / (f->width * f->height);
}

} // namespace

// Two lanes give each other every second group. Each group must be whole
// on its own: it starts with a key frame even when the encoder made a key
// frame of its own at a cut within the lane's previous group (else the
// group would be predicted from a picture the player never shows before
// it), and the pictures' times come back as they were sent, gaps included.
TEST(VideoLanes, TwoLanesWriteGroupsThatDecodeOnTheirOwn)
{
    std::vector<CodecContextPtr> encoders;
    encoders.push_back(openEncoder());
    encoders.push_back(openEncoder());
    const int count = 6 * kGroup + 3;
    auto timeOf = [](int i) -> std::int64_t { return i < 2 * kGroup + 4 ? i : i + 50; };   // a gap
    auto source = [&](int i) {
        const bool busy = (i >= 5 && i < kGroup + 7) || (i >= 3 * kGroup + 2 && i < 4 * kGroup + 8);
        // Still scenes, so that the encoder predicts within each; the cuts
        // between them make it start a key frame of its own.
        FramePtr f = busy ? busyPicture(i < 2 * kGroup ? 1 : 2, 180) : picture(60);
        f->pts = timeOf(i);
        return f;
    };
    std::vector<PacketPtr> written;
    {
        VideoLanes lanes(std::move(encoders), kGroup, [&](AVPacket* p) -> HRESULT {
            written.push_back(makePacket());
            av_packet_ref(written.back().get(), p);
            return 0;
        });
        for (int i = 0; i < count; ++i)
            ASSERT_GE(lanes.send(source(i).get()), 0);
        ASSERT_GE(lanes.flush(), 0);
    }
    ASSERT_EQ(written.size(), static_cast<size_t>(count));

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_WMV2);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    CodecContextPtr reference = openEncoder();   // for the codec's header
    decoder->width = kWidth;
    decoder->height = kHeight;
    decoder->extradata = static_cast<uint8_t*>(av_mallocz(reference->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(decoder->extradata, reference->extradata, reference->extradata_size);
    decoder->extradata_size = reference->extradata_size;
    ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
    FramePtr decoded = makeFrame();
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const AVPacket* p = written[static_cast<size_t>(i)].get();
        EXPECT_EQ(p->pts, timeOf(i));
        if (i % kGroup == 0)
            EXPECT_TRUE(p->flags & AV_PKT_FLAG_KEY);
        ASSERT_EQ(avcodec_send_packet(decoder.get(), p), 0);
        ASSERT_EQ(avcodec_receive_frame(decoder.get(), decoded.get()), 0);
        EXPECT_NEAR(meanLuma(decoded.get()), meanLuma(source(i).get()), 8.0);
    }
}

TEST(AsfOutput, APictureThatGoesBackFailsWithItsTimes)
{
    char path[] = "/tmp/vantrel-order-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    const VideoFormat format{kWidth, kHeight, {25, 1}};
    AsfOutput out;
    ASSERT_TRUE(out.open(fd, "out.wmv", *profileByIndex(0), &format, false).ok());
    for (int index : {10, 11, 5}) {
        FramePtr f = picture(index);
        out.writeVideo(f.get());
    }
    const Failure f = out.finish();
    close(fd);
    EXPECT_FALSE(f.ok());
    EXPECT_NE(f.text.find("pictures' times go back"), std::string::npos) << f.text;
    EXPECT_NE(f.text.find("0.200 s"), std::string::npos) << f.text;
    EXPECT_NE(f.text.find("0.440 s"), std::string::npos) << f.text;
}
