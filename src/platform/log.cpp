/*
 * Writes lines to the standard streams and to registered hooks, folding floods of one kind into
 * summaries. Both write and limited collect ended windows under repeats_mutex, release it and only
 * then emit, which copies the hook list under hooks_mutex and calls the hooks with neither lock
 * held, so a hook can call back in here without deadlock. No timer runs: a summary appears only
 * when a later write, limited or flush_repeats finds its window over.
 */
#include "platform/log.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::log {
namespace {

struct Hooks {
  std::mutex hooks_mutex;  // guards list, next_id and quiet
  std::vector<std::pair<int, Hook>> list;
  int next_id = 1;
  bool quiet = false;
};

// Both tables outlive every static destructor: threads of other parts (download lines, workers)
// may still write lines while the process exits.
Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

struct Window {
  std::int64_t start = 0;
  long held = 0;
  Level level = Level::warning;
  std::string last;  // the last line held back
};

struct Repeats {
  std::mutex repeats_mutex;  // guards clock and windows
  // Called with repeats_mutex held, so it must not log. When empty, the steady clock is used.
  std::function<std::int64_t()> clock;
  // The transparent comparator lets limited look up a string_view without building a string.
  std::map<std::string, Window, std::less<>> windows;
};

Repeats& repeats() {
  static Repeats* r = new Repeats;
  return *r;
}

std::int64_t now_ms(const Repeats& r) {
  if (r.clock) return r.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Told {
  Level level;
  std::string line;
};

Told summary(const Window& w) {
  return {w.level, "\u2026 " + std::to_string(w.held) + " more like this: " + w.last};
}

// Under the lock: the summaries of every window that has ended, which are forgotten.
void take_ended(Repeats& r, std::int64_t now, std::vector<Told>& out) {
  for (auto it = r.windows.begin(); it != r.windows.end();) {
    if (now - it->second.start >= REPEAT_MS) {
      if (it->second.held > 0) out.push_back(summary(it->second));
      it = r.windows.erase(it);
    } else {
      ++it;
    }
  }
}

// The length of the well-formed UTF-8 character at the front of s that is no C1 control, or 0.
std::size_t plain_character(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = at(0);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((at(i) & 0xC0) != 0x80) return 0;
  if (n == 2 && c == 0xC2 && at(1) < 0xA0) return 0;  // U+0080 … U+009F
  if (n == 3 && ((c == 0xE0 && at(1) < 0xA0) || (c == 0xED && at(1) >= 0xA0)))
    return 0;  // overlong, surrogates
  if (n == 4 && ((c == 0xF0 && at(1) < 0x90) || (c == 0xF4 && at(1) >= 0x90)))
    return 0;  // overlong, too large
  return n;
}

bool needs_escape(std::string_view line) {
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x7F up also go through escaped, which keeps well-formed characters such as é as
    // they are.
    if (c < 0x20 || c >= 0x7F) return true;
  }
  return false;
}

void emit(Level level, std::string_view raw) {
  std::string kept;
  if (needs_escape(raw)) kept = escaped(raw);
  // An escaped line is never empty, so an empty `kept` means that nothing needed escaping and the
  // raw view is used without a copy.
  std::string_view line = kept.empty() ? raw : std::string_view(kept);
  auto& h = hooks();
  std::vector<std::pair<int, Hook>> copy;
  bool quiet;
  {
    std::lock_guard lock(h.hooks_mutex);
    // The hooks run from this copy after the lock is released, so one removed on another thread in
    // the meantime may still get this line.
    copy = h.list;
    quiet = h.quiet;
  }
  // Quiet silences only the streams; the hooks below still get the line.
  if (!quiet) {
    FILE* out = level == Level::print ? stdout : stderr;
    const char* prefix = level == Level::warning ? "WARNING: " : level == Level::error ? "ERROR: " : "";
    // The precision bounds the read, since a string_view need not end in a null byte.
    std::fprintf(out, "%s%.*s\n", prefix, static_cast<int>(line.size()), line.data());
    std::fflush(out);
  }
  for (auto& [id, hook] : copy) hook(level, line);
}

void emit_all(const std::vector<Told>& lines) {
  for (const auto& t : lines) emit(t.level, t.line);
}

}  // namespace

// Copies printable ASCII and accepted UTF-8 characters and turns the rest into visible escapes, so
// that a line break inside a message cannot start a new output line. The byte 0x1B becomes the
// four characters \x1b. A backslash is copied as it stands, so the result cannot be reliably
// turned back.
std::string escaped(std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t n = plain_character(line.substr(i))) {
        out.append(line.substr(i, n));
        i += n;
        continue;
      }
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0xC2 && i + 1 < line.size() && (static_cast<unsigned char>(line[i + 1]) & 0xE0) == 0x80) {
      // A C1 control written in UTF-8: shown by its code point.
      const auto d = static_cast<unsigned char>(line[i + 1]);
      out += "\\u00";
      out += kHex[d >> 4];
      out += kHex[d & 15];
      i += 2;
      continue;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    ++i;
  }
  return out;
}

// Cuts to at most `most` bytes, stepping back while the first byte left out is a UTF-8
// continuation byte. With most = 2, "aé" (61 C3 A9) steps from 2 to 1 and gives "a…". The ellipsis
// comes on top of the limit.
std::string outside(std::string_view text, std::size_t most) {
  if (text.size() <= most) return std::string(text);
  std::size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "\u2026";
}

void write(Level level, std::string_view line) {
  auto& r = repeats();
  std::vector<Told> ended;
  {
    std::lock_guard lock(r.repeats_mutex);
    if (!r.windows.empty()) take_ended(r, now_ms(r), ended);
  }
  emit_all(ended);
  emit(level, line);
}

// The first line of a kind is written and opens a window; those that follow within REPEAT_MS are
// only counted. Five lines in one window give the first at once and later a summary of 4 more,
// quoting the fifth.
void limited(Level level, std::string_view kind, std::string_view line) {
  auto& r = repeats();
  std::vector<Told> out;
  bool write_line = false;
  {
    std::lock_guard lock(r.repeats_mutex);
    std::int64_t now = now_ms(r);
    auto it = r.windows.find(kind);
    if (it == r.windows.end() || (now - it->second.start >= REPEAT_MS && it->second.held == 0)) {
      r.windows[std::string(kind)] = Window{now, 0, level, {}};
      write_line = true;
    } else if (now - it->second.start < REPEAT_MS) {
      ++it->second.held;
      it->second.last = line;
    } else {
      // A flood that goes on: its window is told, and this line opens the next one.
      out.push_back(summary(it->second));
      // The count starts at 1 because this line is not written now; it shows up in the next
      // summary instead.
      it->second = Window{now, 1, level, std::string(line)};
    }
    // This kind's window is new or still running by now, so the sweep ends only those of other
    // kinds.
    take_ended(r, now, out);
  }
  emit_all(out);
  if (write_line) emit(level, line);
}

// Tells only the windows that have already ended; one still running keeps its count.
void flush_repeats() {
  auto& r = repeats();
  std::vector<Told> ended;
  {
    std::lock_guard lock(r.repeats_mutex);
    if (!r.windows.empty()) take_ended(r, now_ms(r), ended);
  }
  emit_all(ended);
}

void set_clock(std::function<std::int64_t()> now) {
  auto& r = repeats();
  std::lock_guard lock(r.repeats_mutex);
  r.clock = std::move(now);
  // Open windows go without a summary, since their start times were read from the previous clock
  // and cannot be compared with the new one.
  r.windows.clear();
}

void print(std::string_view line) { write(Level::print, line); }
void warning(std::string_view line) { write(Level::warning, line); }
void error(std::string_view line) { write(Level::error, line); }

int add_hook(Hook hook) {
  auto& h = hooks();
  std::lock_guard lock(h.hooks_mutex);
  // Ids count up and are not handed out again, so a late remove_hook with an old id cannot take
  // out a newer hook.
  int id = h.next_id++;
  h.list.emplace_back(id, std::move(hook));
  return id;
}

void remove_hook(int id) {
  auto& h = hooks();
  std::lock_guard lock(h.hooks_mutex);
  std::erase_if(h.list, [id](auto& p) { return p.first == id; });
}

void set_quiet(bool quiet) {
  auto& h = hooks();
  std::lock_guard lock(h.hooks_mutex);
  h.quiet = quiet;
}

}  // namespace kiv::log
