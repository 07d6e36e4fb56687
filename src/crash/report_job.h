// The bug report of one error, computed section by section on a background
// thread while the error box is already on screen.
//
// Threads: the object lives on the GUI thread; one worker thread computes
// the sections in report order. `sections_` and `done_` are guarded by
// `lock_`; the worker announces each finished section through the queued
// signal sectionReady() and the end through completed().
#pragma once

#include "crash/report/error_info.h"
#include "crash/report/report.h"
#include "crash/settings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::crash {

// The report's options from the settings; each of `earlierErrors` (the
// errors being handled when this one came) is named in its header.
ReportOptions reportOptions(const Settings& settings, const std::vector<std::string>& earlierErrors);


class ReportJob : public QObject {
    Q_OBJECT
public:
    ReportJob(ErrorInfo info, ReportOptions options, QObject* parent = nullptr);
    // Waits for the worker: a section being computed cannot be interrupted.
    ~ReportJob() override;

    // Starts the worker; call once.
    void start();

    // The section titles of this error, in report order.
    QStringList titles() const { return titles_; }
    const ErrorInfo& info() const { return info_; }
    bool isComplete() const;
    // Blocks the calling thread until every section is there.
    void waitComplete() const;

    // The sections computed so far, in report order.
    std::vector<ReportSection> sectionsSoFar() const;
    // The report as computed so far (sections still missing are left out).
    std::string textSoFar() const;
    // The complete report (call after completion): the general section
    // computed again with `extraHeader` when that is not empty, then
    // `extraSections` after the computed ones.
    std::string finalText(const std::vector<std::pair<std::string, std::string>>& extraHeader,
                          const std::vector<std::pair<std::string, std::string>>& extraSections) const;

signals:
    void sectionReady(const QString& title, const QString& text);
    void completed();

private:
    void work();

    const ErrorInfo info_;           // set before start, read-only after
    const ReportOptions options_;    // set before start, read-only after
    QStringList titles_;             // set before start, read-only after
    mutable std::mutex lock_;
    mutable std::condition_variable doneSignal_;
    std::vector<ReportSection> sections_;  // guarded by lock_
    bool done_ = false;                    // guarded by lock_
    std::thread worker_;
};

} // namespace vantrel::crash
