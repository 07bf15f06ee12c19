/*
 * Turns a LoadingFacts record into the lines of the loading report. lines appends its sections in
 * a fixed order: heading, server and job, step table, connection, assets, store and log, with the
 * settle figures added during the "around" step. Outside text is reduced on the way by host and
 * job or masked by LogMask. Nothing is kept between calls, so the result depends on the record and
 * on the constants of Launch; text joins the lines for copying.
 */
#include "launch/loading_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launch/launch.h"
#include "launch/log_mask.h"

namespace kiv {

namespace {

template <class... A>
std::string f(const char* format, A... a) {
  // Output stops at 511 bytes plus the terminator. The arguments go through C varargs, so strings
  // must be passed as c_str().
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a...);
  return buf;
}

std::string count(long long n) { return n < 0 ? std::string("-") : std::to_string(n); }

bool identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// "HH:MM:SS" of a Unix time shifted by the zone.
std::string time_of_day(double unix_s, std::int64_t zone) {
  long long t = static_cast<long long>(std::floor(unix_s)) + zone;
  // The second remainder brings negative times into 0 to 86399: Unix time 0 with a zone of -3600
  // gives 82800, shown as 23:00:00.
  long long day = ((t % 86400) + 86400) % 86400;
  return f("%02lld:%02lld:%02lld", day / 3600, day / 60 % 60, day % 60);
}

bool ours(std::string_view from) { return from == "client" || from == "scripts" || from == "tools"; }

}  // namespace

std::string LoadingReport::host(std::string_view s) {
  if (auto at = s.find("://"); at != std::string_view::npos) s.remove_prefix(at + 3);
  // The path is cut before the search for "@", so one in the path cannot be taken for the end of
  // the user part: "a@b/c@d" gives "b", not "d".
  s = s.substr(0, s.find_first_of("/?#"));
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  return std::string(s);
}

std::string LoadingReport::job(std::string_view j) {
  if (j.empty() || LogMask::is_private(j)) return "-";
  std::string bare;
  for (char c : j)
    if (c != '-') bare += c;
  // The added "j" lets an id that starts with a digit pass identifier: "12ab-34" is tested as
  // "j12ab34" and returned with its dash, while "12 ab" gives "-".
  return identifier("j" + bare) ? std::string(j) : std::string("-");
}

std::string LoadingReport::bytes(double n) {
  if (n < 1000) return f("%d B", static_cast<int>(n));
  if (n < 1e6) return f("%.1f KB", n / 1e3);
  return f("%.1f MB", n / 1e6);
}

std::vector<LoadingLine> LoadingReport::lines(const LoadingFacts& x, bool full) {
  std::vector<LoadingLine> out;
  auto put = [&](std::string text) { out.push_back({std::move(text), false}); };
  // Times count from the lowest step that has a start; with no steps yet, the start is now and the
  // heading shows 0.0 s.
  const double start = x.times.empty() ? x.now : x.times.begin()->second;
  put(f("Kiv %s    Loading %.1f s    F9 Close    Ctrl+C Copy all", x.build.c_str(), (x.now - start) / 1000));
  const std::string place = x.place == 0 ? "-" : std::to_string(x.place);
  put(f("%s://%s    Place %s    Job %s", x.server.starts_with("https:") ? "https" : "http",
        host(x.server).c_str(), place.c_str(), job(x.job).c_str()));
  put("");
  put("Step              Start      Time   Remaining");
  const auto& steps = Launch::STEPS;
  for (int i = 0; i < int(steps.size()); ++i) {
    std::string name(Launch::NAMES[static_cast<std::size_t>(i)]);
    name.resize(std::max<std::size_t>(name.size(), 13), ' ');
    auto it = x.times.find(i);
    if (it == x.times.end()) {
      // A step without a start counts as skipped when the current step is past it. With at at -1
      // such steps are all waiting.
      put(name + (i < x.at ? "  skipped" : "  waiting"));
      continue;
    }
    // A step ends where the next recorded one starts, even if indexes lie between. With starts 0
    // at 1000 and 2 at 4000, and now at 5500, step 0 took 3.00 s and step 2 has run for 1.50 s.
    auto next = std::next(it);
    const double end = next == x.times.end() ? x.now : next->second;
    std::string line = name + f("  %6.2f s  %6.2f s", (it->second - start) / 1000, (end - it->second) / 1000);
    if (i == x.at) {
      const std::string_view step = steps[static_cast<std::size_t>(i)];
      const char* unit = step == "files"    ? "bytes"
                         : step == "map"    ? "cells"
                         : step == "around" ? "items"
                                            : "";
      if (x.far.size() == 2 && *unit)
        line += f("   %lld %s left", static_cast<long long>(x.far[1] - x.far[0]), unit);
      else
        line += "   loading";
    }
    put(line);
  }
  // The test for -1 must come first, since the cast would turn it into a huge index.
  if (x.at >= 0 && steps[static_cast<std::size_t>(x.at)] == "around") {
    put(f("Interface %d   Cells %d   Things %d   %.1f / %.1f s", x.own, x.cells, x.near, x.since,
          Launch::LIMIT));
    put(f("Still %.1f / %.1f s   Calm %d / 5 frames   Rough %.1f / %.1f s", x.still, Launch::STILL, x.calm,
          x.rough, Launch::CALM));
  }
  put("");
  put(f("WebSocket %s   QUIC %s   Ping %s", x.socket.c_str(), x.quic.c_str(),
        x.ping > 0 ? f("%.0f ms", x.ping).c_str() : "-"));
  put(f("Received %llu B (%llu QUIC)   Sent %llu B",
        static_cast<unsigned long long>(x.received + x.quic_received),
        static_cast<unsigned long long>(x.quic_received), static_cast<unsigned long long>(x.sent)));
  put(f("%d FPS   Frame %.1f ms   Memory %lld MiB", static_cast<int>(std::lround(x.fps)), x.frame_ms,
        static_cast<long long>(x.memory)));
  put("");
  put("Assets   " + count(x.pending) + " pending   " + count(x.unpacking) + " unpacking   " +
      count(x.queued) + " queued   " + count(x.lost) + " lost   " + count(x.failed) + " failed reads");
  if (x.store) {
    const auto& s = *x.store;
    // Queued entries are taken off the active count, and the max keeps the result from going below
    // zero.
    put(f("Store    %lld active   %lld queued   %lld missing   %lld damaged   %lld retries",
          std::max(0LL, s.active - s.queued), s.queued, s.missing, s.damaged, s.retries));
    for (const auto& t : s.transfers)
      put(f("%s   %lld / %s B   %s/s   idle %.1f s", LogMask::clean(t.name, x.people).c_str(), t.got,
            t.total < 0 ? "?" : std::to_string(t.total).c_str(), bytes(t.rate).c_str(), t.idle));
  }
  put("");
  put(full ? "Log" : "Log    Newest first");

  auto log_line = [&](const ClientLogLine& l) {
    // In the full copy the stack follows the text and is masked with it, as one text.
    std::string text = l.text;
    if (full && !l.stack.empty()) text += "\n" + l.stack;
    // A line from another source loses its whole text, stack included; its time, level and repeat
    // count still show.
    text = ours(l.from) ? LogMask::clean(text, x.people) : "[private]";
    std::string head = time_of_day(l.time, x.zone) + "  " + l.level;
    if (l.count > 1) head += f(" x%lld", static_cast<long long>(l.count));
    // Joined with + and not through f, whose buffer would cut a long message or stack.
    out.push_back({head + "  " + text, l.level == "error"});
  };
  if (full) {
    for (const auto& l : x.log) log_line(l);
  } else {
    std::size_t shown = 0;
    // The log is stored oldest first, so walking it backwards gives the newest lines and stops
    // after SHOWN of them.
    for (auto it = x.log.rbegin(); it != x.log.rend() && shown < SHOWN; ++it, ++shown) log_line(*it);
  }
  return out;
}

std::string LoadingReport::text(const std::vector<LoadingLine>& lines) {
  std::string out;
  for (const auto& l : lines) {
    // The newline goes before a line, not after it, so the copied text does not end in an extra
    // one.
    if (!out.empty()) out += '\n';
    out += l.text;
  }
  return out;
}

}  // namespace kiv
