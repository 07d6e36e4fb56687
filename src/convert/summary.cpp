/*
 * Formats the end of a conversion run and a dry-run plan, each as a human line or as a one-line
 * JSON record. Counts are written as bare integers, and durations are written with three decimals
 * through fixed(). Every text value in a plan record goes through jsonString.
 */
#include "convert/summary.h"

#include "convert/json_line.h"

#include <cstdio>

namespace vantrel::convert {

namespace {

// Always three decimals: 4.2 becomes "4.200" and 12 becomes "12.000".
std::string fixed(double value)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

} // namespace

std::string summaryText(const Summary& s)
{
    char buffer[256];
    // The not-started part appears only when that count is nonzero. For example, 2 gives "... 0
    // stopped (2 not started); ...". The temporary string behind c_str() lives until the end of
    // the full expression, so it stays valid through the snprintf call.
    std::snprintf(buffer, sizeof buffer, "%d converted, %d skipped, %d failed, %d stopped%s; %.1f s of media in %.1f s",
                  s.converted, s.skipped, s.failed, s.stopped,
                  s.notStarted ? (" (" + std::to_string(s.notStarted) + " not started)").c_str() : "", s.mediaSeconds,
                  s.wallSeconds);
    return buffer;
}

std::string summaryJson(const Summary& s)
{
    // Only numbers go into this record, so nothing needs escaping.
    return "{\"summary\":{\"converted\":" + std::to_string(s.converted) + ",\"skipped\":" +
           std::to_string(s.skipped) + ",\"failed\":" + std::to_string(s.failed) + ",\"stopped\":" +
           std::to_string(s.stopped) + ",\"not_started\":" + std::to_string(s.notStarted) +
           ",\"media_seconds\":" + fixed(s.mediaSeconds) + ",\"wall_seconds\":" + fixed(s.wallSeconds) + "}}";
}

std::string planJson(const std::string& input, const std::string& output, const std::string& status,
                     const std::string& message)
{
    // Every value goes through jsonString, so quotes or backslashes in paths and messages keep the
    // record valid JSON.
    return "{\"input\":" + jsonString(input) + ",\"output\":" + jsonString(output) + ",\"status\":" +
           jsonString(status) + ",\"message\":" + jsonString(message) + "}";
}

std::string planSummaryJson(int convert, int skip, int refused)
{
    return "{\"summary\":{\"dry_run\":true,\"convert\":" + std::to_string(convert) + ",\"skip\":" +
           std::to_string(skip) + ",\"refused\":" + std::to_string(refused) + "}}";
}

} // namespace vantrel::convert
