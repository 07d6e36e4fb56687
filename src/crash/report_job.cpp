/*
 * Builds one error's report on a worker thread. The constructor fixes the section titles, start()
 * runs work() on that thread, and work() computes each section in title order, appends it to
 * sections_ under lock_ and emits sectionReady. At the end it sets done_, wakes waitComplete() and
 * emits completed(). Readers on any thread only copy sections_ under the lock, and finalText()
 * builds the last text from such a copy.
 */
#include "crash/report_job.h"

#include <QFileInfo>

#include <exception>
#include <new>

namespace vantrel::crash {

ReportOptions reportOptions(const Settings& s, const std::vector<std::string>& earlierErrors)
{
    ReportOptions o;
    o.showRelAddrs = s.flag("ShowRelAddrs");
    o.showRelLines = s.flag("ShowRelLines");
    o.limitDisAsm = s.number("LimitDisAsm");
    o.programName = QFileInfo(s.exePath()).fileName().toStdString();
    o.version = VANTREL_VERSION;
    // Each earlier error becomes its own "earlier error" header pair, in the order given.
    for (const std::string& e : earlierErrors)
        o.extraHeader.emplace_back("earlier error", e);
    return o;
}

ReportJob::ReportJob(ErrorInfo info, ReportOptions options, QObject* parent)
    : QObject(parent), info_(std::move(info)), options_(std::move(options))
{
    for (const std::string& t : sectionTitles(info_))
        titles_ << QString::fromStdString(t);
}

ReportJob::~ReportJob()
{
    if (worker_.joinable())
        worker_.join();
}

void ReportJob::start()
{
    // The lambda captures this, and work() uses the members until it returns; that is why the
    // destructor joins before the object goes.
    worker_ = std::thread([this] { work(); });
}

void ReportJob::work()
{
    for (const QString& title : titles_) {
        // A section that fails (memory exhausted beyond the reserve) says so;
        // the others still come, and the process does not end over it.
        std::string computed;
        // Only bad_alloc and other std::exception types are turned into a section's text.
        try {
            computed = computeSection(title.toStdString(), info_, options_);
        } catch (const std::bad_alloc&) {
            computed = "(this section could not be made: out of memory)\n";
        } catch (const std::exception& e) {
            computed = std::string("(this section could not be made: ") + e.what() + ")\n";
        }
        ReportSection s {title.toStdString(), std::move(computed)};
        // The text is converted before s is moved into sections_, so the signal carries its own
        // copy.
        const QString text = QString::fromStdString(s.text);
        {
            std::lock_guard<std::mutex> g(lock_);
            sections_.push_back(std::move(s));
        }
        emit sectionReady(title, text);
    }
    {
        // done_ is set under the lock before the notify, so a waiter checking its predicate cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> g(lock_);
        done_ = true;
    }
    doneSignal_.notify_all();
    emit completed();
}

bool ReportJob::isComplete() const
{
    std::lock_guard<std::mutex> g(lock_);
    return done_;
}

void ReportJob::waitComplete() const
{
    std::unique_lock<std::mutex> g(lock_);
    doneSignal_.wait(g, [this] { return done_; });
}

std::vector<ReportSection> ReportJob::sectionsSoFar() const
{
    std::lock_guard<std::mutex> g(lock_);
    return sections_;
}

std::string ReportJob::textSoFar() const
{
    std::lock_guard<std::mutex> g(lock_);
    return formatReport(sections_);
}

std::string ReportJob::finalText(const std::vector<std::pair<std::string, std::string>>& extraHeader,
                                 const std::vector<std::pair<std::string, std::string>>& extraSections) const
{
    std::vector<ReportSection> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        all = sections_;
    }
    // Only the "general" section is computed again, with the extra pairs after the options' own;
    // the other sections keep their text.
    if (!extraHeader.empty()) {
        ReportOptions withHeader = options_;
        withHeader.extraHeader.insert(withHeader.extraHeader.end(), extraHeader.begin(), extraHeader.end());
        for (ReportSection& s : all)
            if (s.title == "general")
                s.text = computeSection(s.title, info_, withHeader);
    }
    for (const auto& [title, text] : extraSections)
        all.push_back({title, text});
    return formatReport(all);
}

} // namespace vantrel::crash
