// Where reports are saved, and saving them. Any thread.
//
// Every report is kept under a name of its own,
// "bugreport-YYYYMMDD-HHMMSS-PID.txt" (the error's local time and its
// process), in the "reports" folder of the user's state folder, and the
// oldest are removed first once more than kKeptReports are there. The
// bug report file the settings name ("bugreport.txt") holds the latest
// report: several processes may save at the same moment, each replaces it
// whole, and none ever overwrites another's kept report.
//
// A folder that cannot be written gives way to the next, in a fixed
// order: the settings' folder (the executable's for a relative name), the
// state folder ($XDG_STATE_HOME/vantrel, default ~/.local/state/vantrel),
// $XDG_RUNTIME_DIR/vantrel, and TEMP/vantrel-UID (mode 0700, ours only).
// Kept reports take the same order without the settings' folder.
#pragma once

#include <QString>
#include <QStringList>

#include <ctime>
#include <sys/types.h>

namespace vantrel::crash {

// How many kept reports stay; the oldest go first.
constexpr int kKeptReports = 10;

// Writes `report` followed by two CR LF line breaks to `path`, creating
// missing folders; replaces the file whole, or adds to its end with
// `append`. False when the file cannot be written.
bool writeBugReportFile(const QString& path, const QString& report, bool append);

// The folders a report may go to, in the order they are tried: for the
// bug report file named `name` (with `settingsFolder`), or for kept reports.
QStringList reportFolders(const QString& name, const QString& exePath);
QStringList keptReportFolders();

// The report of one error on disk: its own kept file, made unique at the
// first save and written again by each later save, and the latest copy.
class ReportFile {
public:
    // `name` and `append`: the settings' BugRepFile and AppendBugReps;
    // `pid` and `when`: the failing process and the error's time.
    ReportFile(QString name, QString exePath, bool append, pid_t pid, std::time_t when);

    // Saves `report`; false when no folder could take it (nothing is
    // written then; failedFolders() says what was tried).
    bool save(const QString& report);

    // Where this report is kept: a path that no other report ever takes
    // (empty before the first save, or when only the latest could be written).
    QString keptPath() const { return kept_; }
    // The latest report's file as this save left it (empty: not written).
    QString latestPath() const { return latest_; }
    // What was tried when nothing could be saved, for the message.
    QString failedFolders() const;
    // keptPath(), or latestPath() where no kept file could be made.
    QString savedPath() const { return kept_.isEmpty() ? latest_ : kept_; }

private:
    bool saveKept(const QByteArray& bytes);
    bool saveLatest(const QString& report);

    QString name_, exePath_;
    bool append_;
    pid_t pid_;
    std::time_t when_;
    QString kept_, latest_;
};

// Says on stderr "PROGRAM: crash report saved in PATH" (the kept file, or
// the latest where none could be kept) after a save of `file`, or plainly
// that no folder could take it.
void sayWhereSaved(const ReportFile& file, bool saved);

} // namespace vantrel::crash
