#include "convert/probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel::convert {

namespace {

// Enough for every container's signature, and for the stream-level probes
// (MPEG-TS, raw MPEG audio) that count several packet starts.
constexpr size_t kProbeBytes = 1 << 20;

ProbeResult unreadable(const std::string& path, int err)
{
    return {ProbeResult::Unreadable, "Cannot read " + path + ": " + std::strerror(err), err};
}

// An error from the file system (an errno), not the libraries' verdict on
// the content.
bool systemError(int code)
{
    return code < 0 && code > -4096 && code != AVERROR(EINVAL);
}

// The container by its content; null with `result` set when the file
// cannot be read or nothing recognises it.
const AVInputFormat* formatByContent(const std::string& path, ProbeResult& result)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        result = unreadable(path, errno);
        return nullptr;
    }
    std::vector<unsigned char> buffer(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    const size_t got = std::fread(buffer.data(), 1, kProbeBytes, file.get());
    if (std::ferror(file.get())) {
        result = unreadable(path, errno ? errno : EIO);
        return nullptr;
    }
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

bool hasMediaStream(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* s = context->streams[i];
        // Cover art inside a file is a picture, not a stream to convert.
        const bool cover = s->disposition & AV_DISPOSITION_ATTACHED_PIC;
        const auto type = s->codecpar->codec_type;
        if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !cover)
            return true;
    }
    return false;
}

} // namespace

ProbeResult probeFile(const std::string& path)
{
    // A library holds damaged files; what the libraries say about them while
    // probing is noise next to our own note (VANTREL_AV_LOG shows it, as in
    // the engine).
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (!std::getenv("VANTREL_AV_LOG"))
            av_log_set_level(AV_LOG_QUIET);
    });
    ProbeResult result;
    const AVInputFormat* format = formatByContent(path, result);
    if (!format || isPictureFormat(format))
        return result;
    AVFormatContext* context = nullptr;
    if (const int r = avformat_open_input(&context, path.c_str(), format, nullptr); r < 0)
        return systemError(r) ? unreadable(path, AVUNERROR(r)) : result;
    // Most containers name their streams in their header; only those that
    // find them in the packets (MPEG program streams, FLV) need packets
    // read, which is what makes searching a large library slow.
    bool media = hasMediaStream(context);
    if (!media) {
        const int r = avformat_find_stream_info(context, nullptr);
        if (systemError(r) || (context->pb && context->pb->error < 0 && context->pb->error != AVERROR_EOF)) {
            const int err = systemError(r) ? AVUNERROR(r) : AVUNERROR(context->pb->error);
            avformat_close_input(&context);
            return unreadable(path, err);
        }
        media = r >= 0 && hasMediaStream(context);
    }
    avformat_close_input(&context);
    if (media)
        result.kind = ProbeResult::Media;
    return result;
}

} // namespace vantrel::convert
