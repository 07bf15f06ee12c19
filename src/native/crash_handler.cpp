#include "native/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace kiv::native {

namespace {

constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];
constexpr int FRAMES = 64;
constexpr std::size_t PATH_MOST = 4096;
constexpr std::size_t ALT_STACK = 64 * 1024;

char path_buf[PATH_MOST];
std::atomic<bool> armed{false};
std::atomic<bool> installed{false};
std::atomic_flag handling = ATOMIC_FLAG_INIT;
struct sigaction previous[SIGNAL_COUNT];
alignas(16) char alt_stack[ALT_STACK];

// Writes all of `n` bytes, retrying short writes; errors end it quietly.
void put(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= std::size_t(w);
  }
}
void put(int fd, const char* s) { put(fd, s, std::strlen(s)); }

void put_decimal(int fd, long v) {
  char buf[24];
  int i = sizeof buf;
  bool negative = v < 0;
  unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    buf[--i] = char('0' + u % 10);
    u /= 10;
  } while (u && i > 1);
  if (negative) buf[--i] = '-';
  put(fd, buf + i, sizeof buf - i);
}

void put_hex(int fd, std::uintptr_t v) {
  char buf[2 + 2 * sizeof v];
  int i = sizeof buf;
  do {
    buf[--i] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v && i > 2);
  buf[--i] = 'x';
  buf[--i] = '0';
  put(fd, buf + i, sizeof buf - i);
}

int slot_of(int sig) {
  for (int i = 0; i < SIGNAL_COUNT; ++i)
    if (SIGNALS[i] == sig) return i;
  return -1;
}

void write_signal_file(int sig, const siginfo_t* info) {
  int fd = ::open(path_buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  put(fd, "signal ");
  put_decimal(fd, sig);
  if (info && sig != SIGABRT) {
    put(fd, " at ");
    put_hex(fd, reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  put(fd, "\n");
#if defined(__GLIBC__)
  void* frames[FRAMES];
  int n = backtrace(frames, FRAMES);
  // The first frames are the handler's own and the signal trampoline.
  if (n > 2) backtrace_symbols_fd(frames + 2, n - 2, fd);
#endif
  ::close(fd);
}

extern "C" void on_crash(int sig, siginfo_t* info, void* context) {
  int slot = slot_of(sig);
  // A second fault while writing (or one on another thread) writes nothing more.
  if (!handling.test_and_set() && armed.load()) write_signal_file(sig, info);
  const struct sigaction& before = previous[slot >= 0 ? slot : 0];
  bool chained = slot >= 0 && (before.sa_flags & SA_SIGINFO
                                   ? before.sa_sigaction != nullptr
                                   : before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN);
  if (chained) {
    // A handler that was there first (a sanitizer's) reports the fault its own way.
    sigaction(sig, &before, nullptr);
    if (before.sa_flags & SA_SIGINFO)
      before.sa_sigaction(sig, info, context);
    else
      before.sa_handler(sig);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // A fault re-runs its instruction on return and dies of the default action there; a signal
  // that was sent (abort, kill) does not come again on its own.
  if (!info || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void install() {
#if defined(__GLIBC__)
  // Loads the unwinder now, outside any handler.
  void* warm[2];
  backtrace(warm, 2);
#endif
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  stack_t old{};
  // A stack set up by someone else (a sanitizer's) is kept.
  if (sigaltstack(nullptr, &old) == 0 && (old.ss_flags & SS_DISABLE)) sigaltstack(&ss, nullptr);
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_crash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGNALS[i], &sa, &previous[i]);
  }
}

}  // namespace

void arm_crash_handler(std::string_view path) {
  armed.store(false);
  if (path.empty() || path.size() >= PATH_MOST) return;
  std::memcpy(path_buf, path.data(), path.size());
  path_buf[path.size()] = '\0';
  if (!installed.exchange(true)) install();
  armed.store(true);
}

void disarm_crash_handler() { armed.store(false); }

void crash_now() {
  // An address the compiler cannot see through: a real store to an unmapped page, not a trap
  // instruction that the optimiser might put in place of a known null pointer.
  volatile std::uintptr_t where = 16;
  *reinterpret_cast<volatile int*>(where) = 1;
  std::abort();
}

}  // namespace kiv::native
