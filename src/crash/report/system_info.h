// Facts about the machine and its processes read from /proc, /sys and
// /etc, for the report's sections. Not for signal handlers (they allocate).
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrel::crash {

// The whole text file at `path` ("" when it cannot be read).
std::string readTextFile(const std::string& path);
// Its first line, without the line break.
std::string readFirstLine(const std::string& path);
// The lines of /proc/self/maps as text.
std::string currentMaps();

// This process's command line, its arguments joined by blanks.
std::string ownCommandLine();
// When process `pid` started (0: unknown).
std::time_t processStartTime(pid_t pid);
// Seconds since the machine started (0: unknown).
long long systemUptimeSeconds();
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 #1 SMP ... x86_64"
std::string operatingSystem();
// The host name.
std::string machineName();
// The path of this process's executable, or the one set by
// setReportedExecutable (the report program names the failing program).
std::string executablePath();
// The user name of `uid` (its number when it has none).
std::string userName(uid_t uid);

// "2 days 3 hours 4 minutes 5 seconds", shortened to what matters.
std::string formatDuration(long long seconds);

} // namespace vantrel::crash
