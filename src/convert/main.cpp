// vantrel-convert: the converter for scripts. It plans the whole command
// (inputs, folders searched, every output) before anything is written, then
// converts on N workers of the same graph and writer as the window (see
// batch.h) while this thread shows progress, prints the results and turns
// signals into a clean stop.
#include "convert/batch.h"
#include "convert/inputs.h"
#include "convert/json_line.h"
#include "convert/options.h"
#include "convert/plan.h"
#include "convert/progress.h"
#include "crash/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::convert;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// One status for every stop (a signal, or the reader of stdout gone), so that
// scripts tell "stopped" from "failed" with one test.
constexpr int kExitStopped = 130;

std::atomic<int> stopSignal{0};

void onStopSignal(int signal)
{
    stopSignal = signal;
}

void installSignals()
{
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // A closed terminal, Ctrl-\ and a job runner's TERM all end the run like Ctrl-C.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(s, &sa, nullptr);
    // A reader that goes away (`| head -1`) shows as EPIPE on the next write,
    // which stops the run with the same clean-up.
    signal(SIGPIPE, SIG_IGN);
}

// True once the reader of a pipe or socket on stdout has gone. The kernel
// reports that as an error condition on the writing end, so the run stops
// when `| head -1` has its line, not only at the next record written.
bool stdoutReaderGone()
{
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    pollfd p{STDOUT_FILENO, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
}

// Which sound track went into the output, when there was a choice to make.
std::string soundTaken(const media::AudioTrackInfo& audio)
{
    if (audio.count < 2)
        return "";
    return "sound track " + std::to_string(audio.number) + " of " + std::to_string(audio.count) +
           (audio.language.empty() ? "" : " (" + audio.language + ")");
}

// Writes the results: the human line (stdout, or stderr under --json) and the
// JSON record. Returns false once stdout can no longer be written.
class Reporter {
public:
    explicit Reporter(bool json) : json_(json) {}

    bool report(const Job& job, const Outcome& o)
    {
        FileRecord r{job.input,     job.output,        "",
                     o.message,     o.writtenDuration / 1e7, o.bytes,
                     o.wallSeconds, o.audio.number,  o.audio.count,
                     o.audio.language};
        std::FILE* human = json_ ? stderr : stdout;
        switch (o.status) {
        case Outcome::Converted: {
            ++converted;
            r.status = "converted";
            const double seconds = r.mediaSeconds;
            const std::string sound = soundTaken(o.audio);
            std::fprintf(human, "%s -> %s: %.1f s of media in %.1f s, %.2f MB, %.0f kbit/s%s%s%s%s\n",
                         job.input.c_str(), job.output.c_str(), seconds, o.wallSeconds, o.bytes / 1e6,
                         seconds > 0 ? o.bytes * 8 / seconds / 1000 : 0.0, sound.empty() ? "" : ", ", sound.c_str(),
                         o.message.empty() ? "" : "; ", o.message.c_str());
            break;
        }
        case Outcome::Skipped:
            ++skipped;
            r.status = "skipped";
            if (job.skip)
                std::fprintf(human, "%s: skipped, %s exists\n", job.input.c_str(), job.output.c_str());
            else
                std::fprintf(human, "%s: %s, skipped\n", job.input.c_str(), o.message.c_str());
            break;
        case Outcome::Failed:
            ++failures;
            r.status = "failed";
            std::fprintf(stderr, "%s: %s\n", job.input.c_str(), o.message.c_str());
            break;
        case Outcome::Stopped:
            ++stopped;
            r.status = "stopped";
            std::fprintf(stderr, "%s: %s\n", job.input.c_str(), o.message.c_str());
            break;
        }
        if (json_ && stdoutOpen_)
            std::fprintf(stdout, "%s\n", jsonLine(r).c_str());
        std::fflush(stderr);
        if (stdoutOpen_ && (std::fflush(stdout) != 0 || std::ferror(stdout)))
            stdoutOpen_ = false;
        return stdoutOpen_;
    }

    int converted = 0, skipped = 0, failures = 0, stopped = 0;

private:
    bool json_;
    bool stdoutOpen_ = true;
};

} // namespace

// A fatal signal is reported from the moment the program is loaded.
VANTREL_CRASH_REPORT_FROM_LOAD

int main(int argc, char** argv)
{
    // First: a fatal signal anywhere after this writes a report and says
    // on stderr where (no window, no display needed).
    vantrel::crash::installWithoutWindow(argc, argv);
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vantrel-convert: %s\nTry 'vantrel-convert --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usageText("vantrel-convert").c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("vantrel-convert " VANTREL_VERSION);
        return 0;
    }
    installSignals();

    std::vector<std::string> notes;
    SearchProgress searching(stderr, isatty(STDERR_FILENO));
    const std::vector<Input> inputs = collectInputs(
        options.inputs, notes, [] { return stopSignal != 0; },
        [&searching](size_t looked, size_t found) { searching.update(looked, found); });
    searching.done();
    if (stopSignal) {
        std::fprintf(stderr, "vantrel-convert: stopped while looking for files; nothing was converted\n");
        return kExitStopped;
    }
    if (options.output && (inputs.size() != 1 || !inputs[0].root.empty())) {
        std::fprintf(stderr, "vantrel-convert: -o names one output file; use -d for a folder or several inputs\n");
        return kExitUsage;
    }
    Plan plan = makePlan(inputs, {options.output, options.outputDir, options.noClobber});
    notes.insert(notes.end(), plan.notes.begin(), plan.notes.end());
    for (const auto& note : notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    if (!plan.refusals.empty()) {
        for (const auto& refusal : plan.refusals)
            std::fprintf(stderr, "vantrel-convert: %s\n", refusal.c_str());
        std::fprintf(stderr, "vantrel-convert: nothing was converted\n");
        return kExitUsage;
    }
    if (plan.jobs.empty())
        std::fprintf(stderr, "vantrel-convert: no video or sound file found\n");

    Reporter reporter(options.json);
    ProgressBoard board(stderr, isatty(STDERR_FILENO));
    const size_t total = plan.jobs.size();
    bool brokenPipe = false;
    {
        Batch batch(std::move(plan.jobs), options.profile, options.jobs,
                    media::AudioChoice{options.audioTrack, options.audioLanguage});
        const auto reportFinished = [&] {
            const auto finished = batch.takeFinished();
            if (finished.empty())
                return;
            board.erase();
            for (const auto& [index, outcome] : finished)
                if (!reporter.report(batch.jobs()[index], outcome) && !brokenPipe) {
                    brokenPipe = true;
                    batch.requestStop();
                }
        };
        while (!batch.finished()) {
            batch.waitForChange(std::chrono::milliseconds(200));
            if (stopSignal)
                batch.requestStop();
            if (!brokenPipe && stdoutReaderGone()) {
                brokenPipe = true;
                batch.requestStop();
            }
            reportFinished();
            board.show(batch.running());
        }
        board.erase();
        reportFinished();
        batch.removeEmptyFolders();
    }

    // A stop that came once every file had its result changed nothing: the
    // status then tells the results.
    const int ended = reporter.converted + reporter.skipped + reporter.failures;
    const bool stopped = (stopSignal || brokenPipe) && static_cast<size_t>(ended) < total;
    if (total > 1 || stopped) {
        std::fprintf(stderr, "%d converted, %d skipped, %d failed%s\n", reporter.converted, reporter.skipped,
                     reporter.failures, stopped ? ", stopped" : "");
    }
    if (stopped)
        return kExitStopped;
    return reporter.failures == 0 ? 0 : kExitFailed;
}
