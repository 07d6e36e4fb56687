// The window tests' view of the shared media support (media_fixture.h): clips
// made with the ffmpeg tool's lavfi sources, and the probe that checks what
// the program wrote, in Qt's strings.
#pragma once

#include "media_fixture.h"

#include <QString>

#include <cstdlib>

namespace testmedia {

// A clip of `seconds` with a test picture and a tone; empty on failure.
inline QString makeClip(const QString& path, double seconds, const QString& size = "320x240",
                        int rate = 25, bool audio = true)
{
    const QString d = QString::number(seconds);
    QString args = QString("-f lavfi -i testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(d);
    if (audio)
        args += QString(" -f lavfi -i sine=duration=%1 -c:a aac").arg(d);
    args += " -c:v mpeg4";
    return vantrel::test::makeMedia(args.toStdString(), path.toStdString()) ? path : QString();
}

// "key=value" lines of ffprobe about the file's container and streams.
inline QString probe(const QString& path)
{
    const std::string file = path.toStdString();
    QString lines;
    auto add = [&lines](const std::map<std::string, std::string>& entries) {
        for (const auto& [key, value] : entries)
            lines += QString::fromStdString(key + '=' + value + '\n');
    };
    add(vantrel::test::probeFormat(file));
    for (const auto& stream : vantrel::test::probeStreams(file))
        add(stream);
    return lines;
}

// The container's duration in seconds, -1 when unknown.
inline double probedDuration(const QString& path)
{
    const auto format = vantrel::test::probeFormat(path.toStdString());
    const auto duration = format.find("duration");
    return duration == format.end() ? -1 : std::atof(duration->second.c_str());
}

} // namespace testmedia
