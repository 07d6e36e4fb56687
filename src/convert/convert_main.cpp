// vantrel-convert's work, in the private library libvantrel-convert.so that
// the small executable (main.cpp) loads once its fatal-signal handler is in
// place. It plans the whole command (inputs, folders searched, every
// output) before anything is written, then converts on N workers of the
// same graph and writer as the window (see batch.h) while this thread shows
// progress, prints the results and turns signals into a clean stop.
#include "convert/batch.h"
#include "convert/inputs.h"
#include "convert/json_line.h"
#include "convert/name_list.h"
#include "convert/options.h"
#include "convert/plan.h"
#include "convert/progress.h"
#include "convert/summary.h"
#include "crash/crash.h"
#include "media/profiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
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

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void onStopSignal(int signal)
{
    stopSignal = signal;
}

void installSignals()
{
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // A closed terminal, Ctrl-\, a job runner's TERM and a CPU-time limit
    // reached (SIGXCPU, before the hard limit's SIGKILL) all end the run
    // like Ctrl-C.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU})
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
            ++summary.converted;
            summary.mediaSeconds += r.mediaSeconds;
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
            ++summary.skipped;
            r.status = "skipped";
            if (job.skip)
                std::fprintf(human, "%s: skipped, %s exists\n", job.input.c_str(), job.output.c_str());
            else
                std::fprintf(human, "%s: %s, skipped\n", job.input.c_str(), o.message.c_str());
            break;
        case Outcome::Failed:
            ++summary.failed;
            r.status = "failed";
            std::fprintf(stderr, "%s: %s\n", job.input.c_str(), o.message.c_str());
            break;
        case Outcome::Stopped:
            ++summary.stopped;
            r.status = "stopped";
            std::fprintf(stderr, "%s: %s\n", job.input.c_str(), o.message.c_str());
            break;
        }
        if (json_)
            record(jsonLine(r));
        return stdoutOpen_;
    }

    // The last line: the human one on stderr, and the last record.
    void finish()
    {
        std::fprintf(stderr, "%s\n", summaryText(summary).c_str());
        if (json_)
            record(summaryJson(summary));
    }

    int ended() const { return summary.converted + summary.skipped + summary.failed; }

    Summary summary;

private:
    void record(const std::string& line)
    {
        if (stdoutOpen_)
            std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stderr);
        if (stdoutOpen_ && (std::fflush(stdout) != 0 || std::ferror(stdout)))
            stdoutOpen_ = false;
    }

    bool json_;
    bool stdoutOpen_ = true;
};

// Reads the --files-from list; on failure says why and returns false.
bool readList(const Options& options, std::vector<std::string>& names)
{
    const std::string& from = *options.filesFrom;
    std::FILE* list = from == "-" ? stdin : std::fopen(from.c_str(), "rb");
    std::string error = list ? "" : std::strerror(errno);
    if (list && !readNameList(list, options.nullNames ? '\0' : '\n', names, error))
        list = nullptr;
    if (list && list != stdin)
        std::fclose(list);
    if (!error.empty())
        std::fprintf(stderr, "vantrel-convert: cannot read the list %s: %s\n", from.c_str(), error.c_str());
    return error.empty();
}

// --dry-run: each input with what a run would do with it, and nothing
// written. The status is the one the run would end with before converting.
int printPlan(const Plan& plan, bool json)
{
    int convert = 0, skip = 0, refused = 0;
    for (const auto& job : plan.jobs) {
        std::string status = "convert", message;
        if (!job.refusal.empty()) {
            status = "refused", message = job.refusal;
            ++refused;
        } else if (job.skip) {
            status = "skip", message = "the output exists";
            ++skip;
        } else {
            ++convert;
        }
        if (json)
            std::printf("%s\n", planJson(job.input, job.output, status, message).c_str());
        else
            std::printf("%s -> %s: %s%s%s\n", job.input.c_str(), job.output.c_str(), status.c_str(),
                        message.empty() ? "" : ", ", message.c_str());
    }
    if (json)
        std::printf("%s\n", planSummaryJson(convert, skip, refused).c_str());
    std::fprintf(stderr, "dry run: %d to convert, %d to skip, %d refused; nothing was written\n", convert, skip,
                 refused);
    return plan.refusals.empty() ? 0 : kExitUsage;
}

} // namespace

// The program's main, called by the executable with its own arguments.
extern "C" __attribute__((visibility("default"))) int vantrelConvertMain(int argc, char** argv)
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
    const auto started = std::chrono::steady_clock::now();

    std::vector<std::string> notes;
    SearchProgress searching(stderr, isatty(STDERR_FILENO));
    const auto stopAsked = [] { return stopSignal != 0; };
    std::vector<Input> inputs = collectInputs(options.inputs, notes, stopAsked,
                                              [&searching](size_t looked, size_t found) { searching.update(looked, found); });
    if (options.filesFrom) {
        std::vector<std::string> names;
        if (!readList(options, names)) {
            searching.done();
            return kExitUsage;
        }
        for (auto& input : listedInputs(names, notes, stopAsked))
            inputs.push_back(std::move(input));
    }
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
    if (options.dryRun)
        return printPlan(plan, options.json);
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
        // Each worker's file, for a crash report of it or of the threads
        // its conversion starts.
        const auto watch = [](const Job* job, int profile, std::int64_t position) {
            if (!job) {
                crash::clearThreadContext();
                return;
            }
            crash::setThreadContext("input", job->input);
            crash::setThreadContext("output", job->output);
            crash::setThreadContext("profile", media::profileByIndex(profile) ? media::profileByIndex(profile)->caption : "");
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f s", double(position) / 1e7);
            crash::setThreadContext("position", seconds);
        };
        Batch batch(std::move(plan.jobs), options.profile, options.jobs,
                    media::AudioChoice{options.audioTrack, options.audioLanguage}, watch);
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
        const auto overall = [&](const std::vector<RunningFile>& running) {
            const Summary& s = reporter.summary;
            return overallProgress(static_cast<int>(total), reporter.ended() + s.stopped, s.converted, s.mediaSeconds,
                                   running, secondsSince(started));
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
            const auto running = batch.running();
            board.show(running, overall(running));
        }
        board.erase();
        reportFinished();
        batch.removeEmptyFolders();
    }

    // A stop that came once every file had its result changed nothing: the
    // status then tells the results.
    const int ended = reporter.ended();
    const bool stopped = (stopSignal || brokenPipe) && static_cast<size_t>(ended) < total;
    reporter.summary.notStarted = static_cast<int>(total) - ended - reporter.summary.stopped;
    reporter.summary.wallSeconds = secondsSince(started);
    reporter.finish();
    if (stopped)
        return kExitStopped;
    return reporter.summary.failed == 0 ? 0 : kExitFailed;
}
