// What the crash reporter knows of one error, gathered where the error is
// caught (an exception) or raised (a fatal signal), before any report is
// computed. Plain data: it crosses threads and, for a fatal signal, a
// process boundary (see signal_handoff.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vantrel::crash {

struct ErrorInfo {
    // The exception: class chain, most derived first ("EDirectShowException",
    // "Exception"); for a fatal signal {"SIGSEGV"} etc.
    std::vector<std::string> classChain;
    std::string message;
    std::uintptr_t address = 0;        // throw site, or the faulting instruction
    // The exceptions this one nests (std::throw_with_nested), outermost
    // first: each level's class chain, message and throw site.
    struct Cause {
        std::vector<std::string> classChain;
        std::string message;
        std::uintptr_t address = 0;
    };
    std::vector<Cause> causes;

    std::time_t time = 0;
    pid_t pid = 0;
    // The failing process's command line, its arguments joined by blanks
    // (for a fatal signal the process is gone when the report is made).
    std::string commandLine;
    pid_t threadId = 0;                // the failing thread (kernel tid)
    std::string threadName;
    bool mainThread = false;

    // The failing thread's stack, innermost first: for a C++ exception the
    // stack recorded at the throw; for a signal the stack at the fault.
    std::vector<std::uintptr_t> stack;
    // A very deep stack keeps both ends: `stackGapFrames` frames were left
    // out before stack[stackGapAt] (0: nothing left out).
    std::size_t stackGapAt = 0;
    std::size_t stackGapFrames = 0;

    // Fatal signals only (hasContext): the processor context.
    bool hasContext = false;
    int signal = 0;
    int signalCode = 0;
    std::uintptr_t faultAddress = 0;
    bool sentByProcess = false;        // kill, sigqueue, tgkill from a process:
    pid_t senderPid = 0;               // which one
    std::string abortMessage;          // the C library's text for abort (assert, heap checks)
    std::vector<std::pair<std::string, std::uint64_t>> registers;  // "rip", "rsp", ...
    std::uintptr_t stackPointer = 0;
    std::vector<std::uint8_t> stackBytes;   // memory from stackPointer upwards
    std::uintptr_t codeAddress = 0;
    std::vector<std::uint8_t> codeBytes;    // memory around the failing instruction
    // Modules as they were mapped in the failing process (a signal report is
    // read by a fresh process, whose own mappings differ): path, start, end.
    struct Module { std::string path; std::uintptr_t start = 0, end = 0, offset = 0; };
    std::vector<Module> modules;

    // The process's other threads as they were at the error, each captured
    // by the thread itself (innermost frame first). Empty stack: see
    // `answer`, threads::Answer's number (0: did not answer in time, 2:
    // blocks the signal that asks, 3: stopped).
    struct Thread {
        pid_t id = 0;
        std::string name;
        std::vector<std::uintptr_t> stack;
        int answer = 0;
    };
    std::vector<Thread> otherThreads;
    // What the program attached to its threads (thread_context.h): each
    // thread's keys and values, and which thread started which.
    struct Context {
        pid_t tid = 0;
        std::string key, value;
    };
    std::vector<Context> threadContexts;
    std::vector<std::pair<pid_t, pid_t>> threadStarters;   // (thread, the thread that started it)
    // When the failing process started (0: unknown), for its up time.
    std::time_t processStart = 0;
};

} // namespace vantrel::crash
