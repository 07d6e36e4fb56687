// vantrel-convert: the converter for scripts. It drives the same graph and
// writer as the window, one input after another, on this thread.
#include "convert/options.h"
#include "convert/progress.h"
#include "crash/crash.h"
#include "media/asf_writer.h"
#include "media/filter_graph.h"
#include "media/output_path.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::media;

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int)
{
    interrupted = true;
}

struct Waker {
    std::mutex lock;
    std::condition_variable cv;
    bool pending = false;   // guarded by lock
};

enum class Outcome { Converted, Failed, Stopped };

Outcome convertOne(TFilterGraph& graph, TASFWriter& writer, Waker& waker, const std::string& input,
                   const std::string& output, int profileIndex)
{
    writer.setProfile(profileByIndex(profileIndex)->id);
    writer.setFileName(output);
    const auto started = std::chrono::steady_clock::now();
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
    try {
        graph.RenderFile(input);
        graph.Play();
    } catch (const EDirectShowException& e) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), e.what());
        return Outcome::Failed;
    }

    convert::ProgressDisplay progress(stderr, isatty(STDERR_FILENO), input);
    while (!done) {
        {
            std::unique_lock<std::mutex> lock(waker.lock);
            waker.cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return waker.pending; });
            waker.pending = false;
        }
        if (interrupted) {
            graph.Stop();
            progress.finish();
            std::fprintf(stderr, "%s: stopped; no output written\n", input.c_str());
            return Outcome::Stopped;
        }
        graph.handleEvents();
        std::int64_t position = 0, duration = -1;
        graph.GetCurrentPosition(&position);
        if (failed(graph.GetDuration(&duration)))
            duration = -1;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!done)
            progress.update(position, duration, elapsed);
    }
    progress.finish();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!failure.empty() || failed(result)) {
        std::fprintf(stderr, "%s: %s\n", input.c_str(), failure.empty() ? errorMessage(result).c_str() : failure.c_str());
        return Outcome::Failed;
    }
    const RunStats stats = graph.stats();
    std::int64_t duration = 0;
    graph.GetDuration(&duration);
    const double seconds = duration / 1e7;
    std::printf("%s -> %s: %.1f s of media in %.1f s, %.2f MB, %.0f kbit/s\n", input.c_str(), output.c_str(), seconds,
                elapsed, stats.bytesWritten / 1e6, seconds > 0 ? stats.bytesWritten * 8 / seconds / 1000 : 0.0);
    std::fflush(stdout);
    return Outcome::Converted;
}

} // namespace

int main(int argc, char** argv)
{
    // First: a fatal signal anywhere after this writes a report and says
    // on stderr where (no window, no display needed).
    vantrel::crash::installWithoutWindow(argc, argv);
    convert::Options options;
    std::string error;
    if (!convert::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vantrel-convert: %s\nTry 'vantrel-convert --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(convert::usageText("vantrel-convert").c_str(), stdout);
        return 0;
    }

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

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

    int failures = 0;
    for (const auto& input : options.inputs) {
        const std::string output = options.output.empty() ? defaultOutputPath(input) : options.output;
        const Outcome outcome = convertOne(graph, writer, waker, input, output, options.profile);
        if (outcome == Outcome::Stopped)
            return 130;
        if (outcome == Outcome::Failed)
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
