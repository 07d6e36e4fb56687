#include "crash/saving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vantrel::crash {

bool writeBugReportFile(const QString& path, const QString& report, bool append)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray bytes = report.toUtf8() + "\r\n\r\n";
    if (append) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
    }
    // Replace the file whole, so that a failed write never leaves half a
    // report behind.
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

} // namespace vantrel::crash
