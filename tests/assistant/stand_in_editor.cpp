// A stand-in for the desktop's image editor: notes that it was started,
// paints the bitmap it was given in one colour, saves it in place and stays
// running a while, as an editor would.
//   stand_in_editor [--colour NAME] [--log FILE] [--stay MS] BITMAP
#include <QColor>
#include <QFile>
#include <QImage>
#include <QThread>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QString colour = QStringLiteral("red"), log, bitmap;
    int stayMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--colour") && i + 1 < argc)
            colour = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--log") && i + 1 < argc)
            log = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--stay") && i + 1 < argc)
            stayMs = std::atoi(argv[++i]);
        else
            bitmap = QString::fromLocal8Bit(argv[i]);
    }
    if (!log.isEmpty()) {
        QFile f(log);
        if (f.open(QIODevice::Append))
            f.write(bitmap.toLocal8Bit() + '\n');
    }
    QImage image(bitmap);
    if (image.isNull()) {
        std::fprintf(stderr, "stand_in_editor: cannot read %s\n", qPrintable(bitmap));
        return 1;
    }
    image.fill(QColor(colour));
    if (!image.save(bitmap, "BMP"))
        return 1;
    QThread::msleep(stayMs);
    return 0;
}
