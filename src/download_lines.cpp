/*
 * Runs a group of download threads and a watchdog, and keeps under one mutex what they share: the
 * failures in a row, the hold time, the probing line and the progress rows. While no failure is
 * counted, may_try lets any line through; after one it lets a single line probe once the hold is
 * over, and success, failure or that line's idle frees the place again. Threads begin in start,
 * not in the constructor, and stop, which the destructor also calls, joins them.
 */
#include "download_lines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "download_line.h"
#include "lane.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "store_stats.h"

namespace kiv {
namespace {

// The back-off's wait as the platform prints a fraction: 0.5, 1.0, 2.0 …
std::string fraction(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s == static_cast<double>(static_cast<long long>(s)) ? "%.1f" : "%g", s);
  return buf;
}

}  // namespace

DownloadLines::DownloadLines(Hooks hooks) : hooks_(std::move(hooks)) {}

DownloadLines::~DownloadLines() { stop(); }

std::int64_t DownloadLines::now_ms() { return static_cast<std::int64_t>(Clock::ticks_usec() / 1000); }

void DownloadLines::start(int lines) {
  // Nothing sets stopping_ back, so a stopped object cannot be started again.
  if (!lines_.empty() || stopping_) return;
  // The watchdog walks lines_ without a lock, so the vector is complete before any thread starts.
  for (int i = 0; i < lines; ++i) lines_.push_back(std::make_unique<DownloadLine>(i, *this));
  for (auto& l : lines_) l->start();
  watchdog_ = std::thread([this] { watch(); });
}

void DownloadLines::stop() {
  stopping_ = true;
  { std::lock_guard lock(nap_mutex_); }
  // The empty lock above waits out a nap that has tested the flag but not yet slept, so this
  // notify cannot be missed.
  nap_cv_.notify_all();
  for (auto& l : lines_) l->abort();
  if (hooks_.net) hooks_.net->wake(static_cast<std::ptrdiff_t>(lines_.size()));
  for (auto& l : lines_) l->join();
  if (watchdog_.joinable()) watchdog_.join();
}

void DownloadLines::nap(std::int64_t ms) {
  std::unique_lock lock(nap_mutex_);
  nap_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
}

void DownloadLines::watch() {
  while (!stopping_) {
    nap(100);
    std::int64_t now = now_ms();
    for (auto& l : lines_) l->watch(now);
  }
}

bool DownloadLines::may_try(int line, std::int64_t now) {
  std::lock_guard lock(state_mutex_);
  if (fails_ == 0) return true;
  if ((prober_ < 0 || prober_ == line) && now >= hold_) {
    prober_ = line;
    return true;
  }
  return false;
}

void DownloadLines::idle(int line) {
  std::lock_guard lock(state_mutex_);
  if (prober_ == line) prober_ = -1;
}

void DownloadLines::success() {
  std::lock_guard lock(state_mutex_);
  fails_ = 0;
  prober_ = -1;
}

bool DownloadLines::failure(const std::string& reason, std::int64_t now) {
  double wait;
  bool give_up;
  {
    std::lock_guard lock(state_mutex_);
    prober_ = -1;
    // Lines that fail together count once: a first failure at 1000 ms sets the hold to 1500, and
    // another at 1200 returns here.
    if (now < hold_) return false;
    // Indexed before the count goes up: the first failure waits 0.5 s, the eighth and later ones
    // 60 s.
    wait = WAITS[static_cast<std::size_t>(std::min(fails_, 7))];
    hold_ = now + static_cast<std::int64_t>(wait * 1000);
    ++fails_;
    give_up = fails_ > GIVE_UP;
  }
  if (hooks_.stats) ++hooks_.stats->again;
  log::print("DOWNLOAD " + reason + ", again in " + fraction(wait) + " s");
  return give_up;
}

int DownloadLines::fails() const {
  std::lock_guard lock(state_mutex_);
  return fails_;
}

std::int64_t DownloadLines::hold() const {
  std::lock_guard lock(state_mutex_);
  return hold_;
}

void DownloadLines::row(int line, const std::string& label, std::int64_t got, std::int64_t total,
                        std::int64_t held, std::int64_t now) {
  std::lock_guard lock(state_mutex_);
  Transfer& t = transfers_[line];
  if (t.label != label || t.began == 0) {
    t.label = label;
    t.began = now;
    t.held = held;
    t.changed = now;
  } else if (t.got != got) {
    t.changed = now;
  }
  t.got = got;
  t.total = total;
}

void DownloadLines::clear_row(int line) {
  std::lock_guard lock(state_mutex_);
  transfers_.erase(line);
}

nlohmann::json DownloadLines::progress(std::int64_t now) const {
  nlohmann::json rows = nlohmann::json::array();
  std::lock_guard lock(state_mutex_);
  for (const auto& [line, t] : transfers_) {
    std::int64_t span = std::max<std::int64_t>(now - t.began, 1);
    // Bytes held at the start do not count as speed: 3000 got, 1000 held and 500 ms give 4000
    // bytes per second.
    double rate = static_cast<double>(t.got - t.held) * 1000.0 / static_cast<double>(span);
    // A line may stamp its row after the caller took now, so a negative gap becomes 0.
    double quiet = static_cast<double>(std::max<std::int64_t>(now - t.changed, 0)) / 1000.0;
    rows.push_back({t.label, t.got, t.total, rate, quiet});
  }
  return rows;
}

}  // namespace kiv
