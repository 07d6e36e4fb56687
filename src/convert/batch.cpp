#include "convert/batch.h"

#include "convert/probe.h"
#include "media/asf_writer.h"
#include "media/filter_graph.h"
#include "media/run_resources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

namespace vantrel::convert {

using namespace vantrel::media;

namespace {

// How often a worker looks at the stop flag and its run's position while
// waiting for the graph's events.
constexpr auto kPoll = std::chrono::milliseconds(100);
// How often a file that ran out of memory, threads or descriptors is tried.
constexpr int kAttempts = 8;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wakes a worker when its graph has events waiting.
struct Waker {
    std::mutex lock;
    std::condition_variable cv;
    bool pending = false;   // guarded by lock
};

// A file that could not be read when the folders were searched is looked
// at again when its turn comes (a descriptor may be free by now): it is
// converted if it is media, skipped if it is not, and fails with its
// reason if it still cannot be read.
std::optional<Outcome> lookAgain(const Job& job)
{
    if (job.unreadable.empty())
        return std::nullopt;
    const ProbeResult probe = probeFile(job.input);
    switch (probe.kind) {
    case ProbeResult::Media:
        return std::nullopt;
    case ProbeResult::NotMedia:
        return Outcome{Outcome::Skipped, "not a video or sound file"};
    case ProbeResult::Unreadable:
        break;
    }
    return Outcome{Outcome::Failed, probe.reason, AVERROR(probe.error)};
}

// Failures for want of descriptors, memory or threads: the files running
// beside it may be what took them.
bool lacksResources(const Outcome& o)
{
    return o.status == Outcome::Failed && (o.code == AVERROR(EMFILE) || o.code == AVERROR(ENFILE) ||
                                           o.code == AVERROR(ENOMEM) || o.code == AVERROR(EAGAIN));
}

} // namespace

Batch::Batch(std::vector<Job> jobs, int profileIndex, int workers, AudioChoice audio, WorkerWatch watch)
    : jobs_(std::move(jobs)), profileIndex_(profileIndex), audio_(std::move(audio)), watch_(std::move(watch))
{
    const int count = std::max(1, std::min<int>(workers, static_cast<int>(jobs_.size())));
    setConcurrentRuns(count);
    running_.resize(static_cast<size_t>(count));
    finished_.reserve(jobs_.size());
    threads_.reserve(static_cast<size_t>(count));
    workersLeft_ = count;
    for (int slot = 0; slot < count; ++slot) {
        try {
            threads_.emplace_back(&Batch::work, this, slot);
        } catch (...) {
            // No thread for another worker (a process limit, no room for
            // its stack): the workers that started do the work. With none,
            // every file fails with the reason.
            const Failure f = startFailure("a conversion worker");
            std::lock_guard<std::mutex> lock(lock_);
            workersLeft_ -= count - slot;
            if (slot == 0) {
                for (size_t index = next_.exchange(jobs_.size()); index < jobs_.size(); ++index)
                    finished_.emplace_back(index, Outcome{Outcome::Failed, f.text});
            }
            break;
        }
    }
}

Batch::~Batch()
{
    requestStop();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

void Batch::requestStop()
{
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
    changed_.notify_all();
}

void Batch::waitForChange(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait_for(lock, timeout, [&] { return !finished_.empty() || workersLeft_ == 0; });
}

std::vector<std::pair<size_t, Outcome>> Batch::takeFinished()
{
    // The list the workers go on with keeps room for every file still to
    // end, so that a worker never allocates to hand in an outcome.
    std::vector<std::pair<size_t, Outcome>> fresh;
    fresh.reserve(jobs_.size());
    std::lock_guard<std::mutex> lock(lock_);
    std::swap(fresh, finished_);
    return fresh;
}

std::vector<RunningFile> Batch::running() const
{
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<RunningFile> files;
    for (const auto& f : running_)
        if (!f.name.empty())
            files.push_back(f);
    return files;
}

bool Batch::finished() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return workersLeft_ == 0;
}

void Batch::removeEmptyFolders()
{
    std::lock_guard<std::mutex> lock(lock_);
    // Made parents first, so the reverse order takes children first.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
        rmdir(it->c_str());
    madeFolders_.clear();
}

bool Batch::makeFolders(const std::string& output, std::string& text)
{
    const auto slash = output.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    const std::string folder = output.substr(0, slash);
    for (size_t end = 1; end != std::string::npos;) {
        end = folder.find('/', end + 1);
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0777) == 0) {
            std::lock_guard<std::mutex> lock(lock_);
            madeFolders_.push_back(part);
        } else if (errno != EEXIST) {
            text = "Cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void Batch::work(int slot)
{
    for (;;) {
        const size_t index = next_++;
        if (index >= jobs_.size() || stop_)
            break;
        Outcome outcome;
        try {
            outcome = runJob(slot, jobs_[index]);
        } catch (const std::bad_alloc&) {
            // Memory ran out around the run itself (its texts, the
            // watcher): the file fails, the worker goes on. (A short text:
            // it is made without allocating.)
            outcome = Outcome{Outcome::Failed, "Out of memory", AVERROR(ENOMEM)};
        }
        std::lock_guard<std::mutex> lock(lock_);
        ++ended_;
        running_[static_cast<size_t>(slot)] = RunningFile{};
        // Room for every file's outcome was made beforehand: this cannot
        // run out of memory and lose the outcome.
        finished_.emplace_back(index, std::move(outcome));
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(lock_);
    --workersLeft_;
    changed_.notify_all();
}

Outcome Batch::runJob(int slot, const Job& job)
{
    if (job.skip)
        return Outcome{Outcome::Skipped, "the output exists"};
    if (!job.failure.empty())
        return Outcome{Outcome::Failed, job.failure};
    // While this file converts it counts among the running ones, however
    // its run ends.
    struct Converting {
        Batch& batch;
        explicit Converting(Batch& b) : batch(b)
        {
            std::lock_guard<std::mutex> lock(batch.lock_);
            ++batch.converting_;
        }
        ~Converting()
        {
            std::lock_guard<std::mutex> lock(batch.lock_);
            --batch.converting_;
        }
    } converting(*this);
    struct Watched {
        const WorkerWatch& watch;
        int profile;
        ~Watched()
        {
            if (watch)
                try {
                    watch(nullptr, profile, 0);
                } catch (...) {
                    // The context of a file that ended: only a crash report
                    // would have used it.
                }
        }
    } watched{watch_, profileIndex_};
    if (watch_)
        watch_(&job, profileIndex_, 0);
    // A file that failed for want of descriptors, memory or threads
    // while others were converting is tried again once one of them
    // has ended: a batch under tight limits converts fewer files at
    // once rather than failing them.
    // (A few times at most: a file that always runs out, a damaged
    // one asking for absurd sizes, fails in the end all the same.)
    int attempts = 0;
    Outcome outcome;
    do
        outcome = attempt(slot, job);
    while (lacksResources(outcome) && ++attempts < kAttempts && waitForOthers());
    if (lacksResources(outcome) && stop_)
        outcome = Outcome{Outcome::Stopped, "stopped; no output written"};
    return outcome;
}

bool Batch::waitForOthers()
{
    std::unique_lock<std::mutex> lock(lock_);
    if (converting_ <= 1 || stop_)
        return false;   // alone: the failure is the file's own
    --converting_;
    const std::size_t seen = ended_;
    changed_.wait(lock, [&] { return ended_ != seen || converting_ == 0 || stop_; });
    ++converting_;
    return !stop_;
}

Outcome Batch::attempt(int slot, const Job& job)
{
    if (auto seen = lookAgain(job))
        return *seen;
    try {
        return convertOne(slot, job);
    } catch (const std::bad_alloc&) {
        // The graph's own failures come back as outcomes; what is left is
        // memory running out around it.
        return Outcome{Outcome::Failed, "Out of memory", AVERROR(ENOMEM)};
    }
}

Outcome Batch::convertOne(int slot, const Job& job)
{
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome;
    const auto fail = [&](const std::string& text, HRESULT code = 0) {
        outcome.status = Outcome::Failed;
        outcome.message = text;
        outcome.code = code;
        outcome.wallSeconds = secondsSince(started);
        return outcome;
    };
    std::string text;
    if (!makeFolders(job.output, text))
        return fail(text);

    // The graph lives on this thread: it is driven from here alone.
    TFilterGraph graph;
    TASFWriter writer;
    writer.setFilterGraph(&graph);
    graph.setActive(true);
    Waker waker;
    graph.setNotify([&waker] {
        std::lock_guard<std::mutex> lock(waker.lock);
        waker.pending = true;
        waker.cv.notify_one();
    });
    writer.setProfile(profileByIndex(profileIndex_)->id);
    writer.setFileName(job.output);
    graph.setAudioChoice(audio_);

    bool done = false;
    HRESULT result = S_OK;
    std::string failure;
    graph.OnGraphComplete = [&](TFilterGraph*, HRESULT r, void*) {
        done = true;
        result = r;
    };
    graph.OnDSEvent = [&](TFilterGraph*, const GraphEvent& e) {
        if (e.code == EC_ERRORABORT) {
            done = true;
            result = static_cast<HRESULT>(e.param1);
            failure = EDirectShowException(result, e.text).message();
        }
    };
    graph.OnEventException = [&](std::exception_ptr e) {
        done = true;
        result = E_VT_ABORTED;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            failure = x.what();
        } catch (...) {
            failure = "Unknown error";
        }
    };
    try {
        graph.RenderFile(job.input);
        if (!graph.Play())
            return fail("The graph could not be started");
    } catch (const EDirectShowException& e) {
        return fail(e.what(), e.code());
    } catch (const std::bad_alloc&) {
        return fail("Out of memory", AVERROR(ENOMEM));
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    bool forcedToEnd = false;
    while (!done) {
        {
            std::unique_lock<std::mutex> lock(waker.lock);
            waker.cv.wait_for(lock, kPoll, [&] { return waker.pending; });
            waker.pending = false;
        }
        if (stop_) {
            // Past the point of no return the file is in place: say so.
            if (!graph.Stop()) {
                outcome.status = Outcome::Stopped;
                outcome.message = "stopped; no output written";
                outcome.wallSeconds = secondsSince(started);
                return outcome;
            }
            forcedToEnd = true;
            break;
        }
        graph.handleEvents();
        std::int64_t position = 0, duration = -1;
        graph.GetCurrentPosition(&position);
        if (failed(graph.GetDuration(&duration)))
            duration = -1;
        if (watch_)
            watch_(&job, profileIndex_, position);
        std::lock_guard<std::mutex> lock(lock_);
        running_[static_cast<size_t>(slot)] = RunningFile{slot, job.input, position, duration, secondsSince(started)};
    }
    if (!forcedToEnd && (!failure.empty() || failed(result)))
        return fail(failure.empty() ? errorMessage(result) : failure, result);

    const RunStats stats = graph.stats();
    outcome.audio = graph.renderedAudio();
    outcome.status = Outcome::Converted;
    outcome.message = forcedToEnd ? "completed while stopping" : "";
    if (stats.inputEndedEarly && !forcedToEnd) {
        std::int64_t announced = -1;
        char text[160];
        if (succeeded(graph.GetDuration(&announced)) && announced > 0)
            std::snprintf(text, sizeof text, "the input is incomplete: it ends at %.1f s of the %.1f s it announces",
                          stats.writtenDuration / 1e7, announced / 1e7);
        else
            std::snprintf(text, sizeof text, "the input is incomplete: it ends in the middle of its data");
        outcome.message = text;
    }
    outcome.writtenDuration = stats.writtenDuration;
    struct stat st {};
    outcome.bytes = stat(job.output.c_str(), &st) == 0 ? st.st_size : stats.bytesWritten;
    outcome.wallSeconds = secondsSince(started);
    return outcome;
}

} // namespace vantrel::convert
