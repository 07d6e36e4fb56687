// The progress of the running conversions, drawn by the main thread: on a
// terminal one line per running file, redrawn in place; otherwise (logs,
// pipes) a plain line for each file at every tenth.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vantrel::convert {

struct RunningFile {
    int slot = 0;              // the worker converting it
    std::string name;
    std::int64_t position = 0; // 100 ns units of the source
    std::int64_t duration = -1;// -1: unknown
    double elapsed = 0;        // seconds of wall time
};

// The whole command so far, for the line above the files.
struct Overall {
    int filesDone = 0;
    int filesTotal = 0;
    double mediaDone = 0;     // seconds: of the files finished and of those running
    double mediaTotal = 0;    // seconds: known or, for files not begun, estimated
    bool estimated = false;   // mediaTotal counts files whose length is not known yet
    double elapsed = 0;       // seconds of wall time
};

// The overall figures from the files finished so far (`finishedMedia`: the
// media of the converted ones; `finishedFiles`: every file with its result)
// and the files running now. Files not begun count at the average length of
// those seen.
Overall overallProgress(int filesTotal, int finishedFiles, int convertedFiles, double finishedMedia,
                        const std::vector<RunningFile>& running, double elapsed);

class ProgressBoard {
public:
    ProgressBoard(std::FILE* out, bool terminal);

    // Shows the files running now, in slot order; on a terminal with the
    // overall line above them.
    void show(const std::vector<RunningFile>& running, const Overall& overall = {});
    // Takes the drawn lines off the terminal, so that other lines can be
    // written; the next show() draws them again below.
    void erase();

    // "12.3%  2.4x  0:07 left" and the like; public for the tests.
    static std::string describe(std::int64_t position, std::int64_t duration, double elapsed);
    // "3 of 20 files, 0:45 of ~5:00 of media, ~2:10 left"
    static std::string describeOverall(const Overall& overall);

private:
    std::FILE* out_;
    bool terminal_;
    int drawnLines_ = 0;
    std::map<int, std::pair<std::string, int>> lastTenth_;   // slot: file and tenth printed
};

// The search of the folders given, before anything is converted: on a
// terminal one line redrawn in place, otherwise a plain line every few
// seconds, so that a search through a large library never looks stuck.
class SearchProgress {
public:
    SearchProgress(std::FILE* out, bool terminal);
    void update(std::size_t looked, std::size_t found);
    // Takes the terminal's line away.
    void done();

private:
    std::FILE* out_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = started_;
};

} // namespace vantrel::convert
