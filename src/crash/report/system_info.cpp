/*
 * Reads facts about this process and the machine for the report from /proc, /etc and libc calls.
 * Each function stands alone and returns "" or 0 when its source cannot be read. Most build on
 * readTextFile. executablePath prefers the path stored by setReportedExecutable in a plain,
 * unsynchronized global.
 */
#include "crash/report/system_info.h"

#include "crash/report/report.h"

#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace vantrel::crash {

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream out;
    // Streaming rdbuf reads to end of file without knowing its size first, which /proc files do
    // not report.
    out << in.rdbuf();
    return out.str();
}

std::string ownCommandLine()
{
    std::string text = readTextFile("/proc/self/cmdline");
    // Each argument in /proc/self/cmdline ends with a NUL; dropping the trailing ones first turns
    // "a\0b\0" into "a b" rather than "a b ".
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    // Line breaks become blanks too, so one command line stays one line of the report.
    for (char& c : text)
        if (c == '\0' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    // A file that failed to open leaves `line` empty, so an unreadable path gives "".
    std::getline(in, line);
    return line;
}

std::string currentMaps()
{
    return readTextFile("/proc/self/maps");
}

std::time_t processStartTime(pid_t pid)
{
    // Field 22 of /proc/PID/stat: clock ticks after boot; "btime" of
    // /proc/stat: the boot in seconds since the epoch. The command name
    // (field 2) may hold blanks, so fields are counted after its ')'.
    const std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
    // rfind, since the command name itself may contain ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skipping ") " starts the stream at field 3 (the state), matching i = 3: "12 (a b) S 1 ..."
    // is read from "S".
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) {
            const long long ticks = std::stoll(field);
            std::istringstream sys(readTextFile("/proc/stat"));
            std::string key;
            long long btime = 0;
            while (sys >> key)
                if (key == "btime" && sys >> btime)
                    return static_cast<std::time_t>(btime + ticks / sysconf(_SC_CLK_TCK));
        }
    return 0;
}

long long systemUptimeSeconds()
{
    std::istringstream in(readTextFile("/proc/uptime"));
    double seconds = 0;
    in >> seconds;
    // The fraction of a second is dropped; an empty or unreadable file leaves 0.
    return static_cast<long long>(seconds);
}

std::string operatingSystem()
{
    std::string pretty;
    std::istringstream release(readTextFile("/etc/os-release"));
    for (std::string line; std::getline(release, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            pretty = line.substr(12);
            // The 12 characters of "PRETTY_NAME=" are skipped above; surrounding quotes go too,
            // unquoted values stay as they are.
            if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"')
                pretty = pretty.substr(1, pretty.size() - 2);
        }
    utsname u{};
    uname(&u);
    std::string kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
    return pretty.empty() ? kernel : pretty + ", " + kernel;
}

std::string machineName()
{
    utsname u{};
    uname(&u);
    return u.nodename;
}

namespace {
std::string reportedExecutable;   // set once, before the report's threads
} // namespace

void setReportedExecutable(const std::string& path)
{
    reportedExecutable = path;
}

std::string executablePath()
{
    if (!reportedExecutable.empty())
        return reportedExecutable;
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating NUL, so the string is built from its length n.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string userName(uid_t uid)
{
    passwd pw{};
    passwd* found = nullptr;
    char buf[1024];
    // A user with no entry, or one whose record overflows buf, gives found null and falls back to
    // the number.
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

std::string formatDuration(long long seconds)
{
    // 93784 s gives days 1, hours 2, minutes 3, secs 4, shown as "1 day 2 hours".
    const long long days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60,
                    secs = seconds % 60;
    auto unit = [](long long n, const char* name) {
        return std::to_string(n) + " " + name + (n == 1 ? "" : "s");
    };
    // Only the two largest units appear, the lower even when zero: 3600 gives "1 hour 0 minutes".
    if (days)
        return unit(days, "day") + " " + unit(hours, "hour");
    if (hours)
        return unit(hours, "hour") + " " + unit(minutes, "minute");
    if (minutes)
        return unit(minutes, "minute") + " " + unit(secs, "second");
    return unit(secs, "second");
}

} // namespace vantrel::crash
