#pragma once
// The native crash handler: when the process faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) or aborts
// (SIGABRT), it writes the signal file that the crash watcher's judgement reads at a later start,
// then lets the process die of the same signal, so that the system's own crash handling (a core
// file, the parent's wait status) sees what it would have seen without us.
//
// Signal file: a first line "signal <number>[ at <fault address>]", then one stack frame a line.
//
// Inside the handler only async-signal-safe calls run (open, write, close, sigaction, raise),
// plus glibc's backtrace_symbols_fd, which writes straight to the file without allocating; the
// unwinder it needs is loaded at `arm` so that nothing is loaded inside the handler. The handler
// runs on its own stack, so that a stack overflow is caught too.
//
// Another handler already in place (a sanitizer's) is kept: ours writes the file and hands the
// signal on to it instead of the default action.
#include <string_view>

namespace kiv::native {

// Points the handler at `path` (the watcher's `<run>.sig`) and installs it on first use; a
// later call only changes the path. A path too long for the handler's buffer disarms it.
void arm_crash_handler(std::string_view path);
// The handler writes nothing any more (the run ended in order); it stays installed.
void disarm_crash_handler();

// Development builds: faults the process now with a real invalid memory access (SIGSEGV).
[[noreturn]] void crash_now();

}  // namespace kiv::native
