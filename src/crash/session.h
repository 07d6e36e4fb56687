// The handling of one error, from the filter to continue, restart or close.
//
// Runs on the GUI thread, which the boxes need; the report is computed on
// the ReportJob's worker and each send on a thread of its own. A thread
// that raised the error elsewhere waits for run() to return (hooks.cpp).
//
// State: everything here is touched by the GUI thread only, except `sent_`
// and `saved_`, which a send thread reads and sets (atomics). Each send runs
// sendBugReport() (sending.h) on a thread of its own, which reaches the GUI
// through queued calls on this object; all are joined before it is
// destroyed.
#pragma once

#include "crash/report/error_info.h"
#include "crash/open_errors.h"
#include "crash/pause.h"
#include "crash/report/report.h"
#include "crash/saving.h"
#include "crash/settings.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QDialog;

namespace vantrel::crash {

class ErrorBox;
class FormCache;
class ReportJob;

class ErrorSession : public QObject {
    Q_OBJECT
public:
    // Without `canContinue` (a fatal signal, an exception at the top of a
    // thread) the box offers no continue and leaving it ends the process.
    ErrorSession(ErrorInfo info, bool canContinue, std::vector<std::string> earlierErrors = openErrors());
    ~ErrorSession() override;

    // `file` (a fatal signal's handoff) is removed once the report is saved.
    void removeOnSave(const QString& file) { handoff_ = file; }
    // The report goes where `file` (the raw report made before naming the
    // addresses) was saved, replacing it.
    void saveOver(const ReportFile& file) { file_ = file; }

    // Handles the error. Returns after continue; restart and close end the
    // process from inside.
    void run();

    // Where the report was saved: its kept file (empty before).
    QString savedTo() const { return savedTo_; }

signals:
    // A send thread has finished (queued from that thread).
    void sendFinished();

private:
    void showFullBox();
    void leaveByContinue();
    [[noreturn]] void leaveProcess(bool restart);

    void send();
    // Writes the complete report to the bug report file, unless the file
    // holds just that already.
    void saveReport();
    void autoSave();
    // Waits, with the please-wait box, until the report is complete.
    void awaitReport();
    // Waits, with the GUI running, until no send is running any more.
    void awaitSends();
    std::string reportText() const;

    Settings settings_;
    FilterChoice filter_;
    ErrorInfo info_;
    bool canContinue_;
    std::vector<std::string> earlier_;
    std::string summary_;                // this error as the list of open errors names it
    QString handoff_;
    std::unique_ptr<PauseScope> pause_;
    QImage screenshot_;
    bool attachScreenshot_ = false;
    std::unique_ptr<ReportJob> job_;
    std::vector<std::pair<std::string, std::string>> extraHeader_;    // from the Send Assistant
    std::vector<std::pair<std::string, std::string>> extraSections_;  // from the Send Assistant
    std::shared_ptr<FormCache> formCache_;

    std::atomic<bool> sent_ {false};
    std::atomic<bool> saved_ {false};
    bool autoSaveDone_ = false;
    ReportFile file_;
    QString savedTo_;
    std::string savedText_;

    std::vector<std::thread> sends_;
    int runningSends_ = 0;               // sends not yet announced finished
    QPointer<QDialog> progressBox_;

    QPointer<ErrorBox> box_;
    bool boxOpen_ = false;   // the full box is shown and not yet left
};

} // namespace vantrel::crash
