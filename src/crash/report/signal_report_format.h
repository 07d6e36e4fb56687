// The handoff file between the failing process's signal handler and the
// fresh process that shows the box. Text, one record a line: a record name,
// a blank, the value. Numbers in decimal, addresses "0x" hex, memory as hex
// byte pairs after its address. Written by signal_handler.cpp, read by
// signal_report_reader.cpp; nothing else knows the format.
//
//   VANTREL-SIGNAL-REPORT 1
//   signal 11 / sigcode 1 / fault 0x0 / pid P / tid T / main 1 / name NAME
//   sender PID UID          (a signal sent by another process)
//   abort TEXT              (SIGABRT: the C library's message, one line)
//   cmdline ARGS            (the command line, arguments joined by blanks)
//   time EPOCH / start EPOCH
//   reg rax 0x..            (one per register)
//   pc 0x.. / sp 0x..
//   frame 0x..              (the failing thread, innermost first; a
//   gap N                    deep stack has N frames left out here)
//   stack 0xADDR HEX        (memory from the stack pointer up)
//   code 0xADDR HEX         (memory around the failing instruction)
//   map LINE                (a file-backed line of /proc/self/maps)
//   context TID KEY VALUE   (what the program attached to a thread)
//   starter TID CREATOR     (which thread started which)
//   thread TID ANSWERED NAME, then tframe 0x.. (each other thread)
//   end
// The failing process hands over without the thread and end records when
// it starts the fresh process: those are appended afterwards, by the fresh
// process (the threads read from outside) or by the failing process at its
// request (each thread walks itself); see kThreadsDescriptor.
#pragma once

namespace vantrel::crash {

// The option that starts the fresh process: PROGRAM --crash-report FILE ARGS...
inline constexpr char kCrashReportOption[] = "--crash-report";
// The same for a program without a window: the report is saved and its
// path said on stderr, no box.
inline constexpr char kCrashReportTextOption[] = "--crash-report-text";
inline bool isReportOption(const char* arg)
{
    return arg && (__builtin_strcmp(arg, kCrashReportOption) == 0 || __builtin_strcmp(arg, kCrashReportTextOption) == 0);
}
// The report program, a small executable of its own that runs none of the
// failing program's start-up code: beside the program, or in
// VANTREL_REPORT_PROGRAM_DIR. It is started as "PROGRAM-PATH OPTION FILE
// ARGS..." with the failing program's file open as descriptor
// kProgramDescriptor.
inline constexpr char kReportProgramName[] = "vantrel-crash-report";
inline constexpr int kProgramDescriptor = 6;
// What the fresh process inherits besides stdio: an anonymous handoff (read
// as /proc/self/fd/3), or the lock of the failing process's private folder,
// held until the fresh process ends so that no start cleans that folder
// while the handoff in it is being read.
inline constexpr int kHandoffDescriptor = 3;
inline constexpr int kFolderLockDescriptor = 4;
// The write end of a pipe the failing process waits on: the fresh process
// closes it once it has what it needs of the failing one's screen (or
// writes one byte when it could not start at all).
inline constexpr int kReleaseDescriptor = 5;
// The read end of a pipe from the failing process of a fatal signal, whose
// other threads are still to be read. It writes kTraceMe once the fresh
// process may trace it (Yama lets no child trace its parent unasked); the
// fresh process then reads the threads from outside, appends them to the
// handoff and writes kThreadsRead on the release pipe, or, when it may not
// trace, writes kWalkThreads there, and the failing process has its
// threads walk themselves, appends them and writes kThreadsWritten here.
// A failing process told neither walks them itself before it ends.
inline constexpr int kThreadsDescriptor = 7;
inline constexpr char kTraceMe = 'P';
inline constexpr char kThreadsRead = 'T';
inline constexpr char kWalkThreads = 'W';
inline constexpr char kThreadsWritten = 'D';
// What the fresh process writes on the release pipe when it cannot start.
inline constexpr char kStartFailed = 1;

inline constexpr char kSignalReportMagic[] = "VANTREL-SIGNAL-REPORT 1";
inline constexpr char kRecSignal[] = "signal";
inline constexpr char kRecSignalCode[] = "sigcode";
inline constexpr char kRecFault[] = "fault";
inline constexpr char kRecSender[] = "sender";
inline constexpr char kRecAbortMessage[] = "abort";
inline constexpr char kRecGap[] = "gap";
inline constexpr char kRecPid[] = "pid";
inline constexpr char kRecTid[] = "tid";
inline constexpr char kRecMain[] = "main";
inline constexpr char kRecName[] = "name";
inline constexpr char kRecCommandLine[] = "cmdline";
inline constexpr char kRecContext[] = "context";
inline constexpr char kRecStarter[] = "starter";
inline constexpr char kRecTime[] = "time";
inline constexpr char kRecStart[] = "start";
inline constexpr char kRecRegister[] = "reg";
inline constexpr char kRecPc[] = "pc";
inline constexpr char kRecSp[] = "sp";
inline constexpr char kRecFrame[] = "frame";
inline constexpr char kRecStackBytes[] = "stack";
inline constexpr char kRecCodeBytes[] = "code";
inline constexpr char kRecMap[] = "map";
inline constexpr char kRecThread[] = "thread";
inline constexpr char kRecThreadFrame[] = "tframe";
inline constexpr char kRecEnd[] = "end";

} // namespace vantrel::crash
