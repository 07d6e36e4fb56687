// "processes": every process the machine runs, with id, parent, user,
// resident memory, thread count and name. Other processes' command lines
// stay out: they may carry anything (a password given as an argument, a
// private file's name), and the report is mailed. Only the reported
// process shows its own command line.
#include "crash/report/sections.h"

#include "crash/report/system_info.h"
#include "crash/report/text_format.h"

#include <algorithm>
#include <dirent.h>
#include <sstream>

namespace vantrel::crash {

std::string processesSection(pid_t reported)
{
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
                    uid_t uid = 0;
                    fields >> uid;
                    p.user = userName(uid);
                } else if (key == "VmRSS:")
                    fields >> p.rssKb;
                else if (key == "Threads:")
                    fields >> p.threads;
            }
            if (p.pid == reported) {
                std::string cmdline = readTextFile(dir + "/cmdline");
                std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
                p.command = trim(cmdline);
            }
            if (p.command.empty())
                p.command = name;
            list.push_back(p);
        }
        closedir(proc);
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    std::size_t userWidth = 4;
    for (const auto& p : list)
        userWidth = std::max(userWidth, p.user.size());
    std::string out = padLeft("pid", 8) + padLeft("parent", 8) + "  " + padRight("user", userWidth + 1)
                      + padLeft("memory", 10) + padLeft("threads", 8) + "  name\n";
    for (const auto& p : list)
        out += padLeft(std::to_string(p.pid), 8) + padLeft(std::to_string(p.ppid), 8) + "  "
               + padRight(p.user, userWidth + 1) + padLeft(p.rssKb ? formatBytes(p.rssKb * 1024) : "-", 10)
               + padLeft(std::to_string(p.threads), 8) + "  " + p.command + "\n";
    return out;
}

} // namespace vantrel::crash
