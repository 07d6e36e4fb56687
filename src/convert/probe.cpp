#include "convert/probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel::convert {

namespace {

// Enough for every container's signature, and for the stream-level probes
// (MPEG-TS, raw MPEG audio) that count several packet starts.
constexpr size_t kProbeBytes = 1 << 20;

const AVInputFormat* formatByContent(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        return nullptr;
    std::vector<unsigned char> buffer(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    const size_t got = std::fread(buffer.data(), 1, kProbeBytes, file.get());
    if (got == 0)
        return nullptr;
    AVProbeData data{};
    data.filename = "";   // no name: no guess from the extension
    data.buf = buffer.data();
    data.buf_size = static_cast<int>(got);
    int score = 0;
    return av_probe_input_format3(&data, 1, &score);
}

// The image demuxers ("png_pipe", "jpeg_pipe", ...): a still picture.
bool isPictureFormat(const AVInputFormat* format)
{
    const std::string name = format->name;
    return name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

} // namespace

bool isMediaFile(const std::string& path)
{
    // A library holds damaged files; what the libraries say about them while
    // probing is noise next to our own note (VANTREL_AV_LOG shows it, as in
    // the engine).
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (!std::getenv("VANTREL_AV_LOG"))
            av_log_set_level(AV_LOG_QUIET);
    });
    const AVInputFormat* format = formatByContent(path);
    if (!format || isPictureFormat(format))
        return false;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), format, nullptr) < 0)
        return false;
    bool media = false;
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        for (unsigned i = 0; i < context->nb_streams && !media; ++i) {
            const AVCodecParameters* p = context->streams[i]->codecpar;
            // Cover art inside a file is a picture, not a stream to convert.
            const bool cover = context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC;
            media = (p->codec_type == AVMEDIA_TYPE_VIDEO || p->codec_type == AVMEDIA_TYPE_AUDIO) &&
                    p->codec_id != AV_CODEC_ID_NONE && !cover;
        }
    }
    avformat_close_input(&context);
    return media;
}

} // namespace vantrel::convert
