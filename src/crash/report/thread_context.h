// Context a program attaches to its threads (which file a worker converts,
// where it is), shown with each thread in the report.
//
// Kept in a fixed table that a fatal-signal handler can read without
// allocating or locking: up to kContextThreads threads with context at
// once, kContextKeys keys each; longer keys and values are cut. A thread
// shows its own context, or else that of the thread that started it (and
// so on up), so the threads a worker's library starts (readers, encoders)
// show the worker's file.
#pragma once

#include "crash/report/error_info.h"
#include "crash/report/safe_io.h"

#include <string>
#include <sys/types.h>

namespace vantrel::crash {

inline constexpr int kContextThreads = 64;
inline constexpr int kContextKeys = 6;

// Sets `key` to `value` on the calling thread (an empty value removes the
// key). Any thread; cheap enough to call once per second.
void setThreadContext(const char* key, const std::string& value);
// Removes every key of the calling thread (it goes on to other work).
void clearThreadContext();

// The calling thread was started by thread `creator` (the interposed
// pthread_create calls it on the new thread).
void noteThreadStarter(pid_t creator);

// Every thread's context as it stands, and who started whom: into `info`
// (an error caught in this process).
void collectThreadContexts(ErrorInfo& info);
// The same as handoff records (fatal signals); async-signal-safe.
void writeThreadContexts(safe::Writer& w);

// The context that thread `tid` shows: its own or its starter's, as
// "KEY VALUE, KEY VALUE" ("" when none).
std::string contextOfThread(const ErrorInfo& info, pid_t tid);

} // namespace vantrel::crash
