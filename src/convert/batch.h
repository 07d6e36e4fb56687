// The run of a planned batch: N workers, each one a thread that owns one
// graph and its writer and drives it as the window drives its own (events
// through setNotify and handleEvents on that same thread), taking the next
// planned file until none is left or a stop is asked for. The main thread
// only asks for the stop and collects progress and results; it touches no
// graph.
#pragma once

#include "convert/plan.h"
#include "convert/progress.h"
#include "media/audio_choice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::convert {

struct Outcome {
    enum Status { Converted, Skipped, Failed, Stopped };
    Outcome() = default;
    Outcome(Status s, std::string text, std::int32_t error = 0) : status(s), message(std::move(text)), code(error) {}
    Status status = Failed;
    std::string message;            // failures: the reason; a finish forced by a stop says so
    std::int32_t code = 0;          // failures: the engine's code (AVERROR), when known
    std::int64_t writtenDuration = 0; // media time in the output, 100 ns units
    std::int64_t bytes = 0;          // size of the output in place
    double wallSeconds = 0;
    media::AudioTrackInfo audio;     // converted: the sound track taken
};

// What a worker is doing, told on the worker's own thread: a file starts
// (`job`, position 0), its position moves (100 ns units of the source), or
// the worker has no file any more (`job` null). The program's main file
// binds it to whatever wants to know (the crash reporter's thread context).
using WorkerWatch = std::function<void(const Job* job, int profileIndex, std::int64_t position)>;

class Batch {
public:
    Batch(std::vector<Job> jobs, int profileIndex, int workers, media::AudioChoice audio = {},
          WorkerWatch watch = {});
    ~Batch();   // stops and joins the workers
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    const std::vector<Job>& jobs() const { return jobs_; }

    // Every running file stops: before the point of no return it leaves
    // nothing, after it the run completes and counts as converted. Files
    // not started yet are not started.
    void requestStop();

    // Waits until a file finishes or `timeout` passes.
    void waitForChange(std::chrono::milliseconds timeout);
    // The files finished since the last call: (index into jobs(), outcome).
    std::vector<std::pair<size_t, Outcome>> takeFinished();
    std::vector<RunningFile> running() const;
    // True once every worker has ended.
    bool finished() const;

    // The folders made for outputs that are still empty (after a failure or
    // a stop) are removed, deepest first. Call once the workers have ended.
    void removeEmptyFolders();

private:
    void work(int slot);
    Outcome runJob(int slot, const Job& job);
    Outcome attempt(int slot, const Job& job);
    Outcome convertOne(int slot, const Job& job);
    bool waitForOthers();
    bool makeFolders(const std::string& output, std::string& text);

    const std::vector<Job> jobs_;
    const int profileIndex_;
    const media::AudioChoice audio_;      // set before start
    const WorkerWatch watch_;             // set before start
    std::atomic<bool> stop_{false};
    std::atomic<size_t> next_{0};

    mutable std::mutex lock_;
    std::condition_variable changed_;                  // a file finished or a worker ended
    std::vector<std::pair<size_t, Outcome>> finished_; // guarded by lock_
    std::vector<RunningFile> running_;                 // guarded by lock_; one per slot, name empty: idle
    std::vector<std::string> madeFolders_;             // guarded by lock_
    int workersLeft_ = 0;                              // guarded by lock_
    int converting_ = 0;                               // guarded by lock_: workers on a file
    std::size_t ended_ = 0;                            // guarded by lock_: files finished
    std::vector<std::thread> threads_;                 // set before start
};

} // namespace vantrel::convert
