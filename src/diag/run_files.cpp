/*
 * Prepares the folder for the files of game runs, writes and reads them, and works out in look how
 * a run ended. look starts from the heartbeat record in ".json" and seeks evidence of a crash in
 * the signal file, then through search, then for a Windows run in the event log. The first source
 * that yields something wins. A report is filled in only for a crash or a kill, with the log
 * redacted and, for a crash, the play history after it.
 */
#include "diag/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "diag/play_history.h"
#include "diag/redact.h"
#include "platform/json_in.h"

namespace kiv::diag {

namespace fs = std::filesystem;

namespace {

// forget removes just these, so a new kind of run file has to be added here or it stays behind.
// ".json.new" is what a save of the ".json" file can leave when it fails halfway.
constexpr const char* SUFFIXES[] = {".json", ".log", ".sig", ".json.new", ".hist"};
constexpr const char* COPIED[] = {"build",    "base", "os",    "platform", "gpu",
                                  "computer", "mb",   "video", "in",       "job"};

fs::path with(const fs::path& run, std::string_view suffix) {
  fs::path p = run;
  // += extends the last name itself, where /= would start a new path part: "run/7" with ".sig"
  // gives "run/7.sig".
  p += std::string(suffix);
  return p;
}

// The numbers are those of Linux; SIGBUS, for one, has another number on macOS.
std::string signal_name(long n) {
  switch (n) {
    case 4:
      return "SIGILL";
    case 5:
      return "SIGTRAP";
    case 6:
      return "SIGABRT";
    case 7:
      return "SIGBUS";
    case 8:
      return "SIGFPE";
    case 11:
      return "SIGSEGV";
    default:
      return "signal " + std::to_string(n);
  }
}

std::string_view strip(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<fs::path> run_folder(const fs::path& user_dir) {
  fs::path dir = user_dir / "run";
  std::error_code ec;
  // Only the parent folders are made this way. mkdir below makes the last one, so that it never
  // exists with wider rights than 0700.
  fs::create_directories(user_dir, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;  // no link in its place
  if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
  return dir;
}

bool save(const fs::path& path, const nlohmann::ordered_json& record) {
  // The record is written beside the old one and renamed over it, so a reader finds the old text
  // or the new, not half of one. The same folder also means the same file system, which rename
  // needs.
  fs::path next = with(path, ".new");
  int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw.
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  bool ok = true;
  for (std::string_view rest = text; ok && !rest.empty();) {
    // write may take only part of the text, so the loop goes on with what is left.
    ssize_t w = ::write(fd, rest.data(), rest.size());
    ok = w > 0;
    if (ok) rest.remove_prefix(std::size_t(w));
  }
  // close stands first in the condition, so the descriptor is released after a failed write too.
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(next.c_str(), path.c_str()) == 0;
}

void forget(const fs::path& run) {
  for (const char* s : SUFFIXES) ::unlink(with(run, s).c_str());
}

std::optional<std::string> read_run_file(const fs::path& run, std::string_view suffix) {
  fs::path p = with(run, suffix);
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  // A file over the limit is refused whole before any of it is read, and looks to the caller like
  // a missing one.
  if (ec || size > RUN_FILE_MOST) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Evidence read_signal(std::string_view text) {
  text = strip(text);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  Evidence e;
  if (lines.empty()) return e;
  std::string_view first = lines[0];
  std::size_t blank = first.find(' ');
  long number = 0;
  // The number is the second word and the place runs to the next " at ": "sig 11 at main+4 at 900"
  // gives "SIGSEGV at main+4". A word that is no number reads as 0 and becomes "signal 0".
  if (blank != std::string_view::npos) {
    std::string_view word = first.substr(blank + 1);
    word = word.substr(0, word.find(' '));
    number = std::strtol(std::string(word).c_str(), nullptr, 10);
  }
  e.what = signal_name(number);
  if (std::size_t at = first.find(" at "); at != std::string_view::npos) {
    std::string_view place = first.substr(at + 4);
    e.what += " at " + std::string(place.substr(0, place.find(" at ")));
  }
  for (std::size_t i = 1; i < lines.size() && e.stack.size() < STACK_MOST; ++i) {
    if (!lines[i].empty() && lines[i].back() == '\r') lines[i].remove_suffix(1);
    e.stack.emplace_back(lines[i]);
  }
  return e;
}

Judgement look(const fs::path& run, std::int64_t pid, const std::vector<std::string>& folders, double boot,
               double now, std::string_view event_log) {
  Judgement j;
  auto text = read_run_file(run, ".json");
  std::optional<nlohmann::json> beat_record = text ? json_in::parse(*text) : std::nullopt;
  if (!beat_record || !beat_record->is_object()) return j;
  const nlohmann::json& hb = *beat_record;
  // A value of another JSON type counts as absent, so a "beat" written as a string ends the
  // judgement below.
  auto number = [&](const char* k) {
    auto it = hb.find(k);
    return it != hb.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
  };
  auto beat = number("beat");
  if (!beat || now - *beat > DAYS * 86400) return j;
  auto sig = read_run_file(run, ".sig");
  // A signal file that begins with "end " settles the matter before any evidence is sought, and no
  // report is made.
  if (sig && sig->starts_with("end ")) return j;
  std::string os = hb.contains("os") && hb["os"].is_string() ? hb["os"].get<std::string>() : "";
  double at = number("at").value_or(0);

  Evidence e;
  if (sig && !strip(*sig).empty()) e = read_signal(*sig);
  if (e.empty()) e = search(hb, pid, folders);
  if (e.empty() && os == "Windows") e = event(event_log, pid, at - 5);

  if (e.empty()) {
    // The last beat is recent and the computer has not restarted since, so it is too early to call
    // the run killed.
    if (now - *beat < WAIT && boot < *beat) {
      j.kind = "wait";
      return j;
    }
    // A restart after the last beat accounts for the silence, and for a Windows run a lack of
    // evidence is not taken as a kill.
    if (boot > *beat || os == "Windows") return j;
    j.kind = "killed";
  } else {
    j.kind = "crash";
  }

  std::vector<std::string> names;
  if (auto it = hb.find("names"); it != hb.end() && it->is_array())
    for (const auto& n : *it)
      if (n.is_string()) names.push_back(n.get<std::string>());
  std::vector<std::string> log = clean(read_run_file(run, ".log").value_or(""), names);
  if (j.kind == "crash") {
    std::vector<std::string> play = PlayHistory::read(run);
    if (!play.empty()) {
      // The play history has priority: the log gives up its oldest lines to make room, or all of
      // them when the history fills the report alone. Comparing before subtracting keeps the
      // unsigned difference from wrapping.
      std::size_t room = REPORT_LINES > play.size() ? REPORT_LINES - play.size() : 0;
      if (log.size() > room) log.erase(log.begin(), log.end() - std::ptrdiff_t(room));
      log.insert(log.end(), play.begin(), play.end());
    }
  }

  auto& r = j.report;
  r["kind"] = j.kind;
  r["what"] = j.kind == "crash" ? e.what : KILLED;
  r["stack"] = j.kind == "crash" ? e.stack : std::vector<std::string>{};
  // Whole seconds from "at" to the last beat: 400 and 1000.9 give 600. A beat earlier than "at"
  // gives 0, and the upper bound keeps the cast within range.
  r["played"] = static_cast<std::int64_t>(std::clamp(*beat - at, 0.0, 1e12));
  r["log"] = log;
  for (const char* k : COPIED) {
    auto it = hb.find(k);
    // A key the heartbeat lacks is written as null, so the report holds the same keys for every
    // run.
    r[k] = it == hb.end() ? nlohmann::json(nullptr) : *it;
  }
  return j;
}

}  // namespace kiv::diag
