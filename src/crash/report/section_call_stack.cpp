// "call stack": every thread of the process, the failing thread first, each
// frame with its address, offset in the function, module, source file and
// line (and the line relative to the function's first line), and function.
#include "crash/report/sections.h"
#include "crash/report/thread_context.h"

#include "crash/report/text_format.h"
#include "crash/report/thread_stacks.h"

#include <array>
#include <new>

namespace vantrel::crash {
namespace {

enum Column { Address, Offset, Module, File, Line, RelLine, Function, ColumnCount };
using Row = std::array<std::string, ColumnCount>;

void addRows(std::vector<Row>& rows, const ResolvedAddress& r, const ReportOptions& options)
{
    for (std::size_t i = 0; i < r.frames.size(); ++i) {
        const SourceFrame& f = r.frames[i];
        const bool inlined = i + 1 < r.frames.size();
        Row row;
        row[Address] = i == 0 ? hexAddress(r.address) : "";
        if (options.showRelAddrs)
            row[Offset] = inlined ? "(inlined)" : (r.hasOffset ? "+" + hexNumber(r.functionOffset) : "");
        row[Module] = baseName(r.module);
        row[File] = baseName(f.file);
        row[Line] = f.line ? std::to_string(f.line) : "";
        if (options.showRelLines && f.line && f.functionLine && f.line >= f.functionLine)
            row[RelLine] = "+" + std::to_string(f.line - f.functionLine);
        row[Function] = f.function.empty() ? "?" : f.function;
        rows.push_back(row);
    }
}

std::string formatRows(const std::vector<Row>& rows)
{
    std::array<std::size_t, ColumnCount> width{};
    for (const auto& row : rows)
        for (int c = 0; c < ColumnCount; ++c)
            width[c] = std::max(width[c], row[c].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (int c = 0; c < ColumnCount; ++c) {
            if (width[c] == 0)
                continue;   // a column switched off, or empty for every frame
            if (c == Function)
                line += row[c];
            else if (c == Line)
                line += padLeft(row[c], width[c]) + " ";
            else
                line += padRight(row[c], width[c]) + " ";
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out += "  " + line + "\n";
    }
    return out;
}

// `exactFirst`: the first frame is the interrupted instruction itself, not
// a return address.
// Why another thread has no stack (ErrorInfo::Thread::answer).
std::string noStackText(int answer)
{
    switch (static_cast<threads::Answer>(answer)) {
    case threads::Answer::Blocks:
        return "  (no stack: the thread blocks the signal that collects stacks)\n";
    case threads::Answer::Stopped:
        return "  (no stack: the thread is stopped)\n";
    default:
        return "  (no stack: the thread did not answer within " + std::to_string(threads::kAnswerTimeoutMs)
               + " ms)\n";
    }
}

// `gapAt`, `gapFrames`: frames left out of a deep stack before stack[gapAt].
std::string formatStack(const Symbolizer& symbols, const std::vector<std::uintptr_t>& stack, bool exactFirst,
                        const ReportOptions& options, std::size_t gapAt = 0, std::size_t gapFrames = 0)
{
    if (stack.empty())
        return "  (no stack could be walked)\n";
    std::vector<Row> rows;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (gapFrames && i == gapAt) {
            Row gap;
            gap[Function] = "(" + std::to_string(gapFrames) + " frames left out)";
            rows.push_back(gap);
        }
        addRows(rows, symbols.resolve(stack[i], !(i == 0 && exactFirst)), options);
        // A runaway recursion fills the stack with one frame: say so once.
        std::size_t same = 0;
        while (i + 1 < stack.size() && stack[i + 1] == stack[i] && i > 0 && !(gapFrames && i + 1 == gapAt)) {
            ++same;
            ++i;
        }
        if (same > 0) {
            Row repeat;
            repeat[Function] = "(the frame above " + std::to_string(same) + " more times)";
            rows.push_back(repeat);
        }
    }
    return formatRows(rows);
}

// "thread 1234 "reader" (input /a.mp4, output /a.wmv):"
std::string threadHeading(const ErrorInfo& info, const char* role, pid_t id, const std::string& name)
{
    const std::string context = contextOfThread(info, id);
    return std::string(role) + " " + std::to_string(id) + (name.empty() ? "" : " \"" + name + "\"")
           + (context.empty() ? "" : " (" + context + ")") + ":\n";
}

} // namespace

std::string describeAddress(const Symbolizer& symbols, std::uintptr_t address, bool returnAddress,
                            const ReportOptions& options)
{
    std::vector<Row> rows;
    ResolvedAddress r = symbols.resolve(address, returnAddress);
    r.frames.erase(r.frames.begin(), r.frames.end() - 1);   // the function itself
    addRows(rows, r, options);
    return trim(formatRows(rows));
}

static std::string callStacks(const ErrorInfo& info, const ReportOptions& options, bool sourceLines)
{
    Symbolizer symbols(info, sourceLines);
    std::string out = threadHeading(info, info.mainThread ? "failing thread (main thread)" : "failing thread",
                                    info.threadId, info.threadName);
    // A signal's stack starts at the faulting instruction; an exception's at
    // the return address of its throw.
    out += formatStack(symbols, info.stack, info.hasContext, options, info.stackGapAt, info.stackGapFrames);
    for (const auto& t : info.otherThreads) {
        out += "\n" + threadHeading(info, t.id == info.pid ? "main thread" : "thread", t.id, t.name);
        out += t.stack.empty() ? noStackText(t.answer) : formatStack(symbols, t.stack, true, options);
    }
    return out;
}

std::string callStackSection(const ErrorInfo& info, const ReportOptions& options)
{
    try {
        return callStacks(info, options, true);
    } catch (const std::bad_alloc&) {
        // The modules' debugging data did not fit (a report made under the
        // address-space limit that the failing program ran out of): it is
        // freed with its symbolizer, and the stacks come with the symbol
        // tables' names alone.
        return "(source lines left out: not enough memory for the debugging data)\n" +
               callStacks(info, options, false);
    }
}

} // namespace vantrel::crash
