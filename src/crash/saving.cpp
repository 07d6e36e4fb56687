/*
 * Saves a bug report in two ways. saveKept() writes a uniquely named copy into the first usable
 * kept-reports folder and then removes the oldest copies there beyond the bound. saveLatest()
 * writes or appends the fixed-name report in the first writable folder of the settings folder, the
 * state folder and the private last resorts. save() tries both and succeeds when either does.
 * ReportFile keeps the claimed kept path, so a later save rewrites the same kept file rather than
 * claiming another.
 */
#include "crash/saving.h"

#include "crash/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::crash {

namespace {

const QLatin1String kKeptPrefix("bugreport-");
const QLatin1String kKeptSuffix(".txt");

// The last two places: private folders of ours under the runtime and the
// temporary folder. Empty entries are skipped.
QStringList lastResorts()
{
    QStringList out;
    // The runtime folder is used only when it is known; the temporary one always, suffixed with
    // the user id so that users do not share it.
    if (const QString runtime = runtimeFolder(); !runtime.isEmpty())
        out << runtime + QStringLiteral("/vantrel");
    out << temporaryFolder() + QStringLiteral("/vantrel-%1").arg(::getuid());
    return out;
}

bool isPrivateResort(const QString& folder)
{
    // An exact string match against lastResorts(); only such folders are made private by
    // makeFolder.
    return lastResorts().contains(folder);
}

// Removes the oldest kept reports of `folder` beyond the bound, never `own`.
void pruneKeptReports(const QString& folder, const QString& own)
{
    QDir dir(folder);
    QFileInfoList kept = dir.entryInfoList({kKeptPrefix + u'*' + kKeptSuffix}, QDir::Files);
    // Oldest first by modification time, with ties broken by name, so the same files are removed
    // whatever order the listing gave.
    std::sort(kept.begin(), kept.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified(), tb = b.lastModified();
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    // For example, with 5 kept files and a bound of 3, i takes 0 and 1, so the two oldest go. If
    // one of them is `own`, it is skipped and one file stays over the bound.
    for (qsizetype i = 0; i + kKeptReports < kept.size(); ++i)
        if (kept[i].absoluteFilePath() != own)
            QFile::remove(kept[i].absoluteFilePath());
}

// Claims a name no other report has: created exclusively, so that two
// processes of the same moment (or a reused process id) never share it.
QString claimKeptName(const QString& folder, pid_t pid, std::time_t when)
{
    // The stem is the prefix, the local time of `when` to the second, a dash and the pid.
    const QString stem = QDir(folder).filePath(
        kKeptPrefix + QDateTime::fromSecsSinceEpoch(qint64(when)).toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-'
        + QString::number(pid));
    for (int n = 1; n < 1000; ++n) {
        // The first try has no number; later tries add "-2", "-3" and so on, up to 999.
        const QString path = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + kKeptSuffix;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // The file is left empty here; saveKept() fills it through QSaveFile.
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any error other than a taken name ends the claim, since another name in this folder
        // would fail the same way.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

bool writeBugReportFile(const QString& path, const QString& report, bool append)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // The blank-line trailer separates appended reports; saveKept() writes the same bytes.
    const QByteArray bytes = report.toUtf8() + "\r\n\r\n";
    if (append) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
    }
    // Replace the file whole, so that a failed write never leaves half a
    // report behind, and two processes saving at once leave one whole.
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

QStringList reportFolders(const QString& name, const QString& exePath)
{
    QStringList out {settingsReportFolder(name, exePath)};
    if (const QString state = stateFolder(); !state.isEmpty())
        out << state;
    return out + lastResorts();
}

QStringList keptReportFolders()
{
    QStringList out;
    if (const QString state = stateFolder(); !state.isEmpty())
        out << state + QStringLiteral("/reports");
    for (const QString& f : lastResorts())
        out << f + QStringLiteral("/reports");
    return out;
}

ReportFile::ReportFile(QString name, QString exePath, bool append, pid_t pid, std::time_t when)
    : name_(std::move(name)), exePath_(std::move(exePath)), append_(append), pid_(pid), when_(when)
{
}

bool ReportFile::saveKept(const QByteArray& bytes)
{
    // The name is claimed only once per ReportFile. A folder that cannot be made or claimed in
    // passes the turn to the next one.
    if (kept_.isEmpty()) {
        for (const QString& folder : keptReportFolders()) {
            const QString parent = QFileInfo(folder).absolutePath();
            // The parent is made first, and private only when it is a last resort; the reports
            // subfolder itself is not made private.
            if (!makeFolder(parent, isPrivateResort(parent)) || !makeFolder(folder, false))
                continue;
            kept_ = claimKeptName(folder, pid_, when_);
            if (!kept_.isEmpty())
                break;
        }
        if (kept_.isEmpty())
            return false;
    }
    QSaveFile f(kept_);
    if (!(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit()))
        return false;
    // Pruning runs only after a successful write, in the folder that holds kept_, sparing kept_
    // itself.
    pruneKeptReports(QFileInfo(kept_).absolutePath(), kept_);
    return true;
}

bool ReportFile::saveLatest(const QString& report)
{
    const QString file = QFileInfo(name_).fileName();
    // The first folder that can be made and written wins, and latest_ records the path.
    for (const QString& folder : reportFolders(name_, exePath_)) {
        if (!makeFolder(folder, isPrivateResort(folder)))
            continue;
        const QString path = QDir(folder).filePath(file);
        if (writeBugReportFile(path, report, append_)) {
            latest_ = path;
            return true;
        }
    }
    return false;
}

bool ReportFile::save(const QString& report)
{
    // Both copies are attempted even when the first one succeeds.
    const bool kept = saveKept(report.toUtf8() + "\r\n\r\n");
    const bool latest = saveLatest(report);
    return kept || latest;
}

QString ReportFile::failedFolders() const
{
    // The union of both folder lists, in order, with duplicates dropped.
    QStringList all = reportFolders(name_, exePath_);
    for (const QString& f : keptReportFolders())
        if (!all.contains(f))
            all << f;
    return all.join(QStringLiteral(", "));
}

void sayWhereSaved(const ReportFile& file, bool saved)
{
    const QByteArray program = QFile::encodeName(QFileInfo(executablePath()).fileName());
    if (saved)
        std::fprintf(stderr, "%s: crash report saved in %s\n", program.constData(),
                     QFile::encodeName(file.savedPath()).constData());
    else
        std::fprintf(stderr, "%s: the crash report could not be saved: no folder could be written (tried %s)\n",
                     program.constData(), QFile::encodeName(file.failedFolders()).constData());
    std::fflush(stderr);
}

} // namespace vantrel::crash
