// Test media made on the spot with the ffmpeg tool's lavfi sources, and the
// probe that checks what the program wrote.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testmedia {

// A clip of `seconds` with a test picture and a tone; empty on failure.
inline QString makeClip(const QString& path, double seconds, const QString& size = "320x240",
                        int rate = 25, bool audio = true)
{
    const QString d = QString::number(seconds);
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QString("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(d)};
    if (audio)
        args << "-f" << "lavfi" << "-i" << QString("sine=duration=%1").arg(d) << "-c:a" << "aac";
    args << "-c:v" << "mpeg4" << path;
    return QProcess::execute("ffmpeg", args) == 0 ? path : QString();
}

// "key=value" lines of ffprobe about the file's container and streams.
inline QString probe(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "format=format_name,duration:stream=codec_name",
                        "-of", "default=nw=1", path});
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
}

// The container's duration in seconds, -1 when unknown.
inline double probedDuration(const QString& path)
{
    for (const QString& line : probe(path).split('\n'))
        if (line.startsWith("duration="))
            return line.mid(9).toDouble();
    return -1;
}

} // namespace testmedia
