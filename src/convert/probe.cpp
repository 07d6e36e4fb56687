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

// The container by its content, from the first bytes of `io` (then back
// at its start); null with `result` set when the file cannot be read or
// nothing recognises it. The libraries' own probe starts with 2 KB and
// reads more only while no format is sure: every demuxer's test runs over
// the buffer, so a whole megabyte for every file of a large library would
// cost more than the rest of the search.
const AVInputFormat* formatByContent(AVIOContext* io, const std::string& path, ProbeResult& result)
{
    const AVInputFormat* format = nullptr;
    // No name: no guess from the extension.
    const int r = av_probe_input_buffer2(io, &format, "", nullptr, 0, kProbeBytes);
    if (io->error < 0 && io->error != AVERROR_EOF) {
        result = unreadable(path, AVUNERROR(io->error));
        return nullptr;
    }
    if (r < 0 || !format || avio_seek(io, 0, SEEK_SET) < 0)
        return nullptr;
    return format;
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
    // One reader for the whole look, so that a read error anywhere in it
    // is seen as what it is, not as content that makes no sense.
    AVIOContext* io = nullptr;
    if (const int r = avio_open(&io, path.c_str(), AVIO_FLAG_READ); r < 0)
        return unreadable(path, AVUNERROR(r));
    const std::unique_ptr<AVIOContext*, void (*)(AVIOContext**)> closeIo(&io, [](AVIOContext** p) { avio_closep(p); });
    const auto readError = [&] { return io->error < 0 && io->error != AVERROR_EOF; };

    ProbeResult result;
    const AVInputFormat* format = formatByContent(io, path, result);
    if (!format || isPictureFormat(format))
        return result;
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return unreadable(path, ENOMEM);
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (const int r = avformat_open_input(&context, path.c_str(), format, nullptr); r < 0) {
        if (readError())
            return unreadable(path, AVUNERROR(io->error));
        return systemError(r) ? unreadable(path, AVUNERROR(r)) : result;
    }
    // Most containers name their streams in their header; only those that
    // find them in the packets (MPEG program streams, FLV) need packets
    // read, which is what makes searching a large library slow.
    bool media = hasMediaStream(context);
    if (!media) {
        const int r = avformat_find_stream_info(context, nullptr);
        if (systemError(r) || readError()) {
            const int err = readError() ? AVUNERROR(io->error) : AVUNERROR(r);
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
