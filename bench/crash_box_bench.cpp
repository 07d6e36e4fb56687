// How long the user waits: from the error being raised to the error box on
// screen, and to the complete bug report in its tabs. Runs crash_host with
// the box driver (QT_QPA_PLATFORM=offscreen unless set) a few times and
// prints the medians in milliseconds.
// Usage: crash_box_bench [RUNS]
#include "child_process.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::vector<double> toBox, toReport;
    for (int i = 0; i < runs; ++i) {
        CrashChild child;
        const ChildRun r = child.run({"missing-file"}, {"click:Button3,wait-report,crashErrorBox:close"});
        const int raise = r.indexOf("host", "raise"), box = r.indexOf("box", "crashErrorBox");
        int complete = -1;
        for (int k = 0; k < r.log.size(); ++k)
            if (r.log[k]["step"].toString() == "wait-report")
                complete = k;
        if (raise < 0 || box < 0 || complete < 0) {
            std::fprintf(stderr, "run %d: the box or the report did not come\n", i + 1);
            return 1;
        }
        const double t0 = r.log[raise]["t"].toDouble();
        toBox.push_back(r.log[box]["t"].toDouble() - t0);
        toReport.push_back(r.log[complete]["t"].toDouble() - t0);
    }
    std::printf("runs: %d\nerror to box on screen: %.0f ms (median)\nerror to complete report: %.0f ms (median)\n",
                runs, median(toBox), median(toReport));
    return 0;
}
