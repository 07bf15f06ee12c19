/*
 * Keeps log lines in a deque and folds back-to-back repeats into one entry. Lines arrive with a
 * level through `add`, or as raw text through `hear` and the log hook, where `hear_into` trims
 * them and picks the level. Both ways end in `State::add`, the one place that counts and appends.
 * The hook captures the state and not the ring, so the ring's address is never used from another
 * thread's log call.
 */
#include "dev/log_ring.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace kiv {

struct LogRing::State {
  std::mutex lines_mutex;  // guards lines, total, errors and now
  std::deque<ClientLogLine> lines;
  std::uint64_t total = 0;
  std::uint64_t errors = 0;
  std::function<double()> now;

  void add(std::string_view level, std::string_view text, std::string_view from, std::string_view stack,
           std::int64_t n, double at);
};

namespace {

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `substr` stops at the end of a shorter `s`, so no length test is needed.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void hear_into(LogRing::State& s, log::Level level, std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 &&
         (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\n' || line[end - 1] == '\r'))
    --end;
  line = line.substr(0, end);
  if (line.empty()) return;
  // The engine's error level wins over the text, so an error containing "missing: " stays an
  // error. "DOWNLOAD a\r\n" at a plain level is stored as "DOWNLOAD a" with "warn".
  std::string_view kind = "print";
  if (level == log::Level::error)
    kind = "error";
  else if (level == log::Level::warning || line.find("missing: ") != std::string_view::npos ||
           starts_with(line, "DOWNLOAD") || starts_with(line, "HITCH"))
    kind = "warn";
  s.add(kind, line, "client", "", 1, 0);
}

}  // namespace

void LogRing::State::add(std::string_view level, std::string_view text, std::string_view from,
                         std::string_view stack, std::int64_t n, double at) {
  // Keeps the casts to unsigned below from wrapping on a negative count.
  if (n < 1) return;
  std::lock_guard lock(lines_mutex);
  // The clock runs while the mutex is held, so a clock set by `set_clock` must not call back into
  // the ring: it would lock the same mutex twice.
  const double when = at != 0 ? at : now ? now() : unix_now();
  total += static_cast<std::uint64_t>(n);
  if (level == "error") errors += static_cast<std::uint64_t>(n);
  // Only the newest entry is compared, so A, B, A makes three entries. The level is not compared,
  // and `errors` above has already counted by the incoming one.
  if (!lines.empty() && lines.back().text == text && lines.back().from == from) {
    // A repeat keeps the level and stack of its first coming.
    lines.back().count += n;
    lines.back().time = when;
    return;
  }
  lines.push_back({std::string(level), std::string(text), n, when, std::string(from), std::string(stack)});
  // The push that makes 1701 lines drops the oldest 201 and leaves 1500.
  if (lines.size() > MAX + SLACK) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(MAX));
}

LogRing::LogRing() : s_(std::make_shared<State>()) {}

LogRing::~LogRing() { unhook(); }

void LogRing::add(std::string_view level, std::string_view text, std::string_view from,
                  std::string_view stack, std::int64_t n, double at) {
  s_->add(level, text, from, stack, n, at);
}

void LogRing::hear(log::Level level, std::string_view line) { hear_into(*s_, level, line); }

std::vector<ClientLogLine> LogRing::copy() const {
  std::lock_guard lock(s_->lines_mutex);
  return {s_->lines.begin(), s_->lines.end()};
}

std::optional<ClientLogLine> LogRing::newest() const {
  std::lock_guard lock(s_->lines_mutex);
  if (s_->lines.empty()) return std::nullopt;
  return s_->lines.back();
}

std::uint64_t LogRing::total() const {
  std::lock_guard lock(s_->lines_mutex);
  return s_->total;
}

std::uint64_t LogRing::errors() const {
  std::lock_guard lock(s_->lines_mutex);
  return s_->errors;
}

// With no newest line left, a repeat of the last one starts a fresh entry.
void LogRing::clear() {
  std::lock_guard lock(s_->lines_mutex);
  s_->lines.clear();
  s_->errors = 0;
}

void LogRing::set_clock(std::function<double()> now) {
  std::lock_guard lock(s_->lines_mutex);
  s_->now = std::move(now);
}

void LogRing::hook() {
  // -1 means not installed. A second call does nothing, so no line is heard twice.
  if (hook_ >= 0) return;
  hook_ = log::add_hook([s = s_](log::Level level, std::string_view line) { hear_into(*s, level, line); });
}

void LogRing::unhook() {
  if (hook_ < 0) return;
  log::remove_hook(hook_);
  hook_ = -1;
}

}  // namespace kiv
