/*
 * Writes the run files of the current process and, in a game, turns the files of dead processes
 * into reports for a hub. setup() names the run by process id and saves a first heartbeat;
 * process() then drives everything on a countdown, with beat() refreshing the record and report()
 * starting after a beat when no scan is running and the back-off has passed. report() is a
 * coroutine, so busy_ keeps a second scan from starting while one waits for a reply. An empty run_
 * means setup() found no folder, and process() then does nothing.
 */
#include "diag/crash_reporter.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "assets.h"
#include "diag/evidence.h"
#include "diag/redact.h"
#include "diag/report.h"
#include "diag/run_files.h"
#include "launch/account.h"
#include "main_node.h"
#include "native/crash_handler.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/ui_event.h"
#include "scene/bodies.h"

namespace kiv {

namespace fs = std::filesystem;

// Wall-clock time rather than a steady clock, because the values are saved in files and compared
// by later processes with the times in system records.
std::function<double()> CrashReporter::now = [] {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
};

namespace {

std::string os_name() {
#if defined(__ANDROID__)
  return "Android";
#elif defined(__APPLE__) && defined(TARGET_OS_IPHONE) && TARGET_OS_IPHONE
  return "iOS";
#elif defined(__APPLE__)
  return "macOS";
#elif defined(_WIN32)
  return "Windows";
#else
  return "Linux";
#endif
}

// A file that can't be opened gives an empty text, which field() answers with an empty value. The
// line limit bounds the read without asking for a size, which files under /proc don't report
// usefully.
std::string small_file(const char* path) {
  std::ifstream in(path);
  std::string text, line;
  for (int n = 0; n < 4000 && std::getline(in, line); ++n) text += line + "\n";
  return text;
}

// The value of "key: value" or key="value" lines of a system file.
std::string field(const std::string& text, std::string_view key, char sep) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view line =
        std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.starts_with(key)) continue;
    std::size_t s = line.find(sep);
    // Only blanks may stand between key and separator, so "NAME" does not match "NAME_X=1", while
    // "model name\t: X" does match "model name".
    if (s == std::string_view::npos ||
        line.substr(0, s).find_first_not_of(" \t", key.size()) != std::string_view::npos)
      continue;
    std::string_view v = line.substr(s + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '"')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '"')) v.remove_suffix(1);
    return std::string(v);
  }
  return {};
}

// Joins a system name and the kernel release, such as "Linux 6.1.0". On Linux the distribution's
// own name replaces "Linux" if os-release gives one.
std::string platform_text(const std::string& os) {
  struct utsname u {};
  std::string version = ::uname(&u) == 0 ? u.release : "";
  std::string name = os;
  if (os == "Linux")
    if (std::string distro = field(small_file("/etc/os-release"), "NAME", '='); !distro.empty())
      name = distro;
  return name + " " + std::string(diag::cut_chars(version, 20));
}

std::string computer_text() {
  std::string cpu = field(small_file("/proc/cpuinfo"), "model name", ':');
  // Both factors become double before the product, so it can't overflow a long. 4194304 pages of
  // 4096 bytes give 16. A failed sysconf returns -1: one failure makes the product negative and
  // two make it 1 byte, and both cases end as 0 GB.
  double bytes = double(::sysconf(_SC_PHYS_PAGES)) * double(::sysconf(_SC_PAGESIZE));
  long gib = bytes > 0 ? std::lround(bytes / double(1ull << 30)) : 0;
  return std::string(diag::cut_chars(cpu.empty() ? "?" : cpu, 50)) + ", " + std::to_string(gib) + " GB";
}

std::string exe_name() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.filename().string();
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means it exists but
// belongs to another user. The id must be positive, since kill() takes 0 and negative ids as
// groups.
bool alive(long pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

fs::path with(const fs::path& run, std::string_view suffix) {
  fs::path p = run;
  // Appends to the last path element instead of adding a new one: run "4242" with ".json" becomes
  // "4242.json", next to the other files of that run.
  p += std::string(suffix);
  return p;
}

// The files of an earlier process that had this process's id move to `<pid>-<n>`, where they
// wait for a scan like any other run.
void move_aside(const fs::path& dir, const fs::path& run) {
  if (!fs::exists(with(run, ".json")) && !fs::exists(with(run, ".sig")) && !fs::exists(with(run, ".log")))
    return;
  std::string base = run.filename().string();
  // Takes the first free number: "4242" becomes "4242-1", or "4242-2" if the first is still
  // waiting to be judged.
  for (int n = 1; n < 1000; ++n) {
    fs::path to = dir / (base + "-" + std::to_string(n));
    if (fs::exists(with(to, ".json")) || fs::exists(with(to, ".log"))) continue;
    for (const char* s : {".json", ".log", ".sig", ".hist"}) {
      // A run rarely has all four files, so a failed rename is ignored and the remaining suffixes
      // are still tried.
      std::error_code ec;
      fs::rename(with(run, s), with(to, s), ec);
    }
    return;
  }
}

}  // namespace

CrashReporter::~CrashReporter() = default;

void CrashReporter::setup(Main* main) {
  main_ = main;
  auto dir = diag::run_folder(Files::user_dir());
  if (!dir) return;
  dir_ = *dir;
  run_ = dir_ / std::to_string(::getpid());
  // Must come before forget() and before the handler and log are opened, since all of them use the
  // same file names as an earlier process with this id.
  move_aside(dir_, run_);
  diag::forget(run_);
  // An absolute path keeps pointing at the same file if the working directory changes later.
  std::string sig = fs::absolute(with(run_, ".sig")).string();
  ::setenv("KIV_CRASH", sig.c_str(), 1);
  native::arm_crash_handler(sig);
  tail.open(with(run_, ".log"));
  history_.attach(with(run_, ".hist"));

  double at = now();
  std::string os = os_name();
  record_ = nlohmann::ordered_json::object();
  record_["at"] = at;
  record_["build"] = std::string(Main::VERSION());
  auto base = main && main->opt.count("kiv/base") ? main->opt.at("kiv/base") : std::string();
  record_["base"] = base;
  record_["os"] = os;
  record_["platform"] = platform_text(os);
  record_["gpu"] = std::string(diag::cut_chars(Engine::gpu(), 50));
  record_["computer"] = computer_text();
  record_["exe"] = exe_name();
  record_["beat"] = at;
  record_["mb"] = 0;
  record_["video"] = 0;
  record_["in"] = false;
  record_["job"] = "";
  // Saved before the first process() call, so a crash during start already has a heartbeat to be
  // judged by. It holds no hub yet; beat() adds that.
  diag::save(with(run_, ".json"), record_);

  // Development builds: crash on purpose this many seconds into a game (after a heartbeat
  // from inside it), so that the next start's report can be tried for real.
  if (main && Main::VERSION() == "dev")
    if (auto it = main->opt.find("crash"); it != main->opt.end() && !it->second.empty())
      crash_at_ = std::max(0.0, std::atof(it->second.c_str())) * 1000;
}

void CrashReporter::exit_tree() {
  // The handler and the log let go of the run's files before those are deleted.
  native::disarm_crash_handler();
  tail.close();
  history_.restart();
  if (!run_.empty()) diag::forget(run_);
}

void CrashReporter::input(const UiEvent& e) {
  if (main_ && main_->hello) history_.count(e);
}

// report() finds runs by their .json file, so removing it hides this run from later scans if the
// system ends the process in the background.
void CrashReporter::paused(bool on) {
  if (on) {
    // A process the system ends in the background leaves no heartbeat behind.
    history_.restart();
    ::unlink(with(run_, ".hist").c_str());
    ::unlink(with(run_, ".json").c_str());
  } else {
    // Makes the next process() call beat at once and write the heartbeat file again.
    countdown_ = 0;
  }
}

diag::PlayHistory::Sample CrashReporter::sample() const {
  diag::PlayHistory::Sample s;
  Bodies* b = Bodies::it;
  s.step = diag::PlayHistory::step_class(b != nullptr, main_->phys, b ? b->took : 0);
  s.bodies = b ? int(b->on.size()) : 0;
  s.owned = b ? int(b->mine.size()) : 0;
  EntPtr me = main_->me();
  // One branch is a temporary, so the conditional yields a copy, and the const reference keeps
  // that copy alive to the end of the function.
  const auto& v = me ? me->cur.v : decltype(me->cur.v){};
  s.state = diag::PlayHistory::state_class(me != nullptr, v.size() > 15 ? v[15] : -1);
  s.speed = diag::PlayHistory::speed_class(me != nullptr, std::sqrt(v[7] * v[7] + v[8] * v[8] + v[9] * v[9]));
  s.focus = main_->here;
  s.held = main_->drag;
  return s;
}

void CrashReporter::process(double dt) {
  if (!main_ || run_.empty()) return;
  if (main_->hello) {
    history_.tick(Main::ms(), sample());
    if (crash_at_ >= 0 && !beat_in_game_) countdown_ = 0;  // the heartbeat from the game comes first
    if (crash_at_ >= 0 && beat_in_game_ && Main::ms() >= crash_at_) {
      log::print("crashing on purpose (--crash)");
      native::crash_now();
    }
  }
  countdown_ -= dt;
  if (countdown_ > 0) return;
  beat();
  bool hub = main_->account && !main_->account->hub.empty();
  if (main_->hello && hub && !busy_ && later_ <= 0) spawn(report(), this);
}

void CrashReporter::beat() {
  // The back-off is counted in beats, not measured: 300 seconds are used up after 30 beats, and a
  // beat brought forward by paused(false) also takes off its full 10.
  later_ -= BEAT_S;
  countdown_ = BEAT_S;
  for (const auto& p : main_->players)
    if (std::find(names_.begin(), names_.end(), p.name) == names_.end()) names_.push_back(p.name);
  record_["beat"] = now();
  record_["mb"] = Report::memory();
  record_["video"] = 0;  // no measure of video memory yet
  record_["in"] = main_->hello;
  auto job = main_->at.find("job");
  record_["job"] = job != main_->at.end() && job->is_string() ? job->get<std::string>() : "";
  record_["names"] = names_;
  // The hub this run plays through: its report, if it crashes, goes there and nowhere else.
  record_["hub"] = main_->account ? main_->account->hub : "";
  diag::save(with(run_, ".json"), record_);
  if (main_->hello && !beat_in_game_) {
    beat_in_game_ = true;
    // Until here crash_at_ is a delay; now it becomes a point in engine time. With a delay of 5000
    // and a first in-game beat at 42000, the crash comes at 47000. process() doesn't compare it
    // before beat_in_game_ is set.
    if (crash_at_ >= 0) crash_at_ += Main::ms();
  }
}

Task<void> CrashReporter::report() {
  busy_ = true;
  // The names are collected first because the loop below deletes files and suspends, neither of
  // which should happen in the middle of a directory walk.
  std::vector<fs::path> runs;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 5 && name.ends_with(".json")) runs.push_back(dir_ / name.substr(0, name.size() - 5));
  }
  for (const fs::path& run : runs) {
    if (run == run_) continue;
    std::string name = run.filename().string();
    // strtol stops at the dash, so "4242-1" still gives 4242. A name that doesn't start with a
    // number gives 0 and is skipped.
    long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid <= 0) continue;
    // A run moved aside ("<pid>-<n>") was moved by this very process id, so no other process
    // can still be writing it.
    bool moved = name.find('-') != std::string::npos;
#if !defined(__ANDROID__) && !(defined(TARGET_OS_IPHONE) && TARGET_OS_IPHONE)
    if (!moved && alive(pid)) continue;
#endif
    std::string event_log;
#ifdef _WIN32
    co_await Assets::work([&event_log] { event_log = diag::events(); }, {}, this, "events");
#endif
    diag::Judgement j = diag::look(run, pid, diag::folder(), diag::booted(), now(), event_log);
    // Too early to judge: the files stay for a later scan.
    if (j.kind == "wait") continue;
    if (j.kind == "crash" || j.kind == "killed") {
      auto text = diag::read_run_file(run, ".json");
      auto hb = text ? json_in::parse(*text) : std::nullopt;
      std::string hub = hb && hb->is_object() && hb->contains("hub") && (*hb)["hub"].is_string()
                            ? (*hb)["hub"].get<std::string>()
                            : "";
      // Read anew for each run, since the account may have changed while an earlier request was
      // awaited.
      std::string current = main_->account ? main_->account->hub : "";
      // Another hub's run waits for a game on its own hub; a run of no hub has nobody to tell.
      if (!hub.empty() && hub != current) continue;
      if (!hub.empty() && sent_ < SEND_MOST) {
        // Counts attempts, including those that fail and leave their run on disk.
        ++sent_;
        nlohmann::json body = nlohmann::json::parse(j.report.dump(), nullptr, false);
        HubReply reply = co_await main_->account->ask("/v1/crash", body, true, hub);
        int code = reply.is_object() && reply.contains("code") && reply["code"].is_number_integer()
                       ? reply["code"].get<int>()
                       : 0;
        // No usable answer, a refused login, too many requests or a server error may pass, so the
        // run is kept and the next scan waits. Other codes, such as 400, drop the run, as the same
        // body would meet the same answer. The rest of this scan still goes on.
        if (code == 0 || code == 401 || code == 429 || code >= 500) {
          later_ = BACK_OFF_S;
          continue;
        }
        if (j.kind == "crash" && code < 300) log::print("Crash report sent to the hub.");
      }
    }
    diag::forget(run);
  }
  busy_ = false;
}

}  // namespace kiv
