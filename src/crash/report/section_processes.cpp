// "processes": the user's own processes, with id, parent, user, resident
// memory, thread count and name; other users' processes are only counted
// (their names are theirs: the report is mailed). Other processes' command
// lines stay out too: they may carry anything (a password given as an
// argument, a private file's name). Only the reported process shows its own
// command line, and it is listed even when it has ended by now (a fatal
// signal's report is made after the process is gone).
#include "crash/report/sections.h"

#include "crash/report/system_info.h"
#include "crash/report/text_format.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>
#include <sstream>

namespace vantrel::crash {

std::string processesSection(const ErrorInfo& info)
{
    const pid_t reported = info.pid;
    const uid_t own = ::getuid();
    std::size_t others = 0;
    bool reportedListed = false;
    struct Process {
        long pid = 0, ppid = 0, threads = 0;
        unsigned long long rssKb = 0;
        std::string user, command;
    };
    std::vector<Process> list;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* d = readdir(proc)) {
            if (d->d_name[0] < '0' || d->d_name[0] > '9')
                continue;
            const std::string dir = std::string("/proc/") + d->d_name;
            const std::string status = readTextFile(dir + "/status");
            if (status.empty())
                continue;   // ended meanwhile
            Process p;
            p.pid = std::stol(d->d_name);
            std::string name;
            uid_t uid = 0;
            std::istringstream lines(status);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                std::string key;
                fields >> key;
                if (key == "Name:")
                    std::getline(fields >> std::ws, name);
                else if (key == "PPid:")
                    fields >> p.ppid;
                else if (key == "Uid:") {
                    fields >> uid;
                    p.user = userName(uid);
                } else if (key == "VmRSS:")
                    fields >> p.rssKb;
                else if (key == "Threads:")
                    fields >> p.threads;
            }
            if (uid != own) {
                ++others;
                continue;
            }
            if (p.pid == reported) {
                std::string cmdline = readTextFile(dir + "/cmdline");
                std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
                p.command = trim(cmdline);
                if (p.command.empty())
                    p.command = info.commandLine;
                reportedListed = true;
            }
            if (p.command.empty())
                p.command = name;
            list.push_back(p);
        }
        closedir(proc);
    }
    if (!reportedListed && reported > 0) {
        Process p;
        p.pid = reported;
        p.user = userName(own);
        p.command = (info.commandLine.empty() ? std::string("(the reported process)") : info.commandLine)
                    + " (ended)";
        list.push_back(p);
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::size_t userWidth = 4;
    for (const auto& p : list)
        userWidth = std::max(userWidth, p.user.size());
    std::string out = padLeft("pid", 8) + padLeft("parent", 8) + "  " + padRight("user", userWidth + 1)
                      + padLeft("memory", 10) + padLeft("threads", 8) + "  name\n";
    for (const auto& p : list)
        out += padLeft(std::to_string(p.pid), 8) + padLeft(p.ppid ? std::to_string(p.ppid) : "-", 8) + "  "
               + padRight(p.user, userWidth + 1) + padLeft(p.rssKb ? formatBytes(p.rssKb * 1024) : "-", 10)
               + padLeft(p.threads ? std::to_string(p.threads) : "-", 8) + "  " + p.command + "\n";
    out += std::to_string(others) + (others == 1 ? " process" : " processes")
           + " of other users, not listed\n";
    return out;
}

} // namespace vantrel::crash
