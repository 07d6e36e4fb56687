#include "crash/session.h"

#include "crash/assistant/assistant.h"
#include "crash/boxes.h"
#include "crash/event_wait.h"
#include "crash/paths.h"
#include "crash/process.h"
#include "crash/report/memory_reserve.h"
#include "crash/report_job.h"
#include "crash/report_process.h"
#include "crash/saving.h"
#include "crash/screenshot.h"
#include "crash/sending.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vantrel::crash {

ErrorSession::ErrorSession(ErrorInfo info, bool canContinue, std::vector<std::string> earlierErrors)
    : settings_(Settings::load(executablePath())), info_(std::move(info)), canContinue_(canContinue),
      earlier_(std::move(earlierErrors)), summary_(errorSummary(info_.classChain, info_.message)),
      file_(settings_.text("BugRepFile"), settings_.exePath(), settings_.flag("AppendBugReps"), info_.pid,
            info_.time)
{
}

ErrorSession::~ErrorSession()
{
    awaitSends();
    for (std::thread& t : sends_)
        t.join();
    delete box_;
}

void ErrorSession::run()
{
    clearPrivateTempDirs();   // of processes that have ended: never ours
    ensurePrivateTempDir();
    noteErrorBegins(summary_);

    filter_ = settings_.chooseFilter(info_.classChain);
    pause_ = std::make_unique<PauseScope>(filter_.pauseThreads);
    if (filter_.takeScreenshot)
        screenshot_ = grabVirtualScreen();
    // A failing process that handed its error over waits, its window still
    // on screen, until now.
    releaseFailingProcess();
    attachScreenshot_ = filter_.takeScreenshot && !screenshot_.isNull();
    if (filter_.createBugReport) {
        job_ = std::make_unique<ReportJob>(info_, reportOptions(settings_, earlier_));
        // Saved as soon as it is complete, not only when the box is left:
        // a second error, a crash or a kill meanwhile loses nothing.
        connect(job_.get(), &ReportJob::completed, this, &ErrorSession::saveReport);
        job_->start();
    }

    switch (filter_.displayMode) {
    case 3:
        showSimpleBox(settings_, QString::fromStdString(info_.message));
        break;
    case 4:
        break;
    default:
        // Modes 1 and 2 (an assistant or the details box instead) are not
        // used by our record; both end in the full box.
        showFullBox();
        break;
    }
    leaveByContinue();
    noteErrorEnds(summary_);
}

void ErrorSession::showFullBox()
{
    box_ = new ErrorBox(settings_, job_ ? job_->titles() : QStringList(), canContinue_);
    box_->setWindowModality(Qt::ApplicationModal);
    if (job_) {
        connect(job_.get(), &ReportJob::sectionReady, box_, &ErrorBox::setSection);
        for (const ReportSection& s : job_->sectionsSoFar())
            box_->setSection(QString::fromStdString(s.title), QString::fromStdString(s.text));
    }
    connect(box_, &ErrorBox::sendPressed, this, &ErrorSession::send);
    connect(box_, &ErrorBox::continuePressed, this, &ErrorSession::leaveByContinue);
    connect(box_, &ErrorBox::restartPressed, this, [this] { leaveProcess(true); });
    connect(box_, &ErrorBox::closePressed, this, [this] { leaveProcess(false); });
    connect(box_, &ErrorBox::copyPressed, this, [this] {
        if (job_)
            QGuiApplication::clipboard()->setText(QString::fromStdString(job_->textSoFar()));
    });

    boxOpen_ = true;
    box_->show();
    box_->raise();
    box_->activateWindow();
    waitHandlingEvents([this] { return !boxOpen_; });
}

void ErrorSession::leaveByContinue()
{
    if (box_)
        box_->hide();
    autoSave();
    // The program goes on: it gets its reserve for a later lack of memory.
    restoreMemoryReserve();
    // The pause ends before the box's loop unwinds: events held for the
    // program's windows wait in loops nested above it.
    if (pause_)
        pause_->release();
    boxOpen_ = false;
}

void ErrorSession::leaveProcess(bool restart)
{
    autoSave();
    awaitSends();
    if (restart)
        startReplacement();
    endProcess(restart ? 2 : 1);
}

std::string ErrorSession::reportText() const
{
    return job_ ? job_->finalText(extraHeader_, extraSections_) : std::string();
}

void ErrorSession::awaitReport()
{
    if (!job_ || job_->isComplete())
        return;
    std::unique_ptr<QDialog> box;
    if (settings_.flag("PlWaitBox")) {
        box.reset(makeInfoBox(box_, settings_.text("PlWaitTitle"), settings_.text("PlWaitText"),
                              "crashPleaseWaitBox"));
        box->show();
    }
    waitHandlingEvents([this] { return job_->isComplete(); });
}

void ErrorSession::awaitSends()
{
    waitHandlingEvents([this] { return runningSends_ == 0; });
}

void ErrorSession::saveReport()
{
    if (!settings_.flag("AutoSave") || !job_ || !job_->isComplete())
        return;
    const std::string text = reportText();
    if (saved_ && text == savedText_)
        return;
    const bool first = !saved_;
    if (!file_.save(QString::fromStdString(text))) {
        if (first)
            sayWhereSaved(file_, false);
        return;
    }
    savedText_ = text;
    savedTo_ = file_.savedPath();
    if (first)
        sayWhereSaved(file_, true);
    saved_ = true;
    if (!handoff_.isEmpty()) {
        QFile::remove(handoff_);
        handoff_.clear();
    }
}

void ErrorSession::autoSave()
{
    if (autoSaveDone_)
        return;
    autoSaveDone_ = true;
    // Saved whether or not it was sent: that a mail program started says
    // nothing of a mail sent, and the file is the user's copy.
    awaitReport();
    saveReport();
}

void ErrorSession::send()
{
    if (!formCache_)
        formCache_ = makeFormCache();
    AssistantRequest request;
    request.name = settings_.text("SendAssis");
    request.definitions = settings_.assistantDefinitions();
    request.screenshot = screenshot_;
    request.attachScreenshot = attachScreenshot_;
    request.tempDir = privateTempDir();
    request.contactStore = nullptr;  // the user's own store
    request.cache = formCache_;
    request.errorBox = box_;
    const AssistantResult result = runAssistant(request);
    if (result.outcome == AssistantResult::Outcome::Cancelled)
        return;
    if (result.outcome == AssistantResult::Outcome::Completed) {
        extraHeader_ = result.headerFields;
        extraSections_ = result.sections;
        // The user may have edited the picture in the screenshot form.
        if (!result.screenshot.isNull())
            screenshot_ = result.screenshot;
        attachScreenshot_ = result.attachScreenshot && !screenshot_.isNull();
    }

    awaitReport();
    saveReport();   // with the assistant's entries: the copy attached is this report
    if (box_)
        box_->setTopMost(false);  // the mail program's windows come to the front
    ++runningSends_;
    SendRequest mail;
    mail.report = QString::fromStdString(reportText());
    mail.screenshot = attachScreenshot_ ? screenshot_ : QImage();
    mail.exceptionMessage = QString::fromStdString(info_.message);
    mail.reportSaved = &saved_;
    mail.savedTo = savedTo_;
    sends_.emplace_back([this, mail] {
        // The progress box must be gone before the mail program shows,
        // hence the blocking calls; the GUI thread never blocks on a send
        // thread (awaitSends() runs an event loop).
        const bool ok = sendBugReport(settings_, mail, [this](bool preparing) {
            QMetaObject::invokeMethod(this, [this, preparing] {
                if (!preparing) {
                    delete progressBox_;
                    return;
                }
                progressBox_ = makeInfoBox(box_, settings_.text("SendBoxTitle"), settings_.text("PrepAttMsg"),
                                           "crashSendProgressBox");
                progressBox_->setModal(false);
                progressBox_->show();
            }, Qt::BlockingQueuedConnection);
        });
        if (ok)
            sent_ = true;
        QMetaObject::invokeMethod(this, [this, ok] {
            --runningSends_;
            emit sendFinished();
            if (!ok)
                showErrorMessage(box_, box_ ? box_->windowTitle() : QString(), settings_.text("SendFailMsg"),
                                 "crashSendFailBox");
        }, Qt::QueuedConnection);
    });
}

} // namespace vantrel::crash
