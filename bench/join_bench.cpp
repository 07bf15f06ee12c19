// Joining the sample town from a cold cache, beside its limits measured in the same run: the
// client (kiv, in a process of its own, as a user starts it) joins kiv-testserver and the time
// runs until its loading screen ends (the "LOADING around" line: the own character stands in
// surroundings that have settled, and the game takes the input). Beside it: one plain curl
// transfer of as many bytes as the client's batched file answers held by then, and for the GL
// run the client's own GL start-up (from its start to its "engine: drawing" line).
//
// BM_JoinHeadless: "join_ms" from the client's start; "from_join_ms" from the end of its
// start-up (the "kiv ... started" line, right before an automatic join takes its first loading
// step); "ratio" is join_ms over "curl_ms", a curl process moving the same bytes (from its start
// to its end, as the join's time counts from the client's start), "goal" the most it may be (5);
// "ratio_to_transfer" is join_ms over the same transfer inside this process.
// BM_JoinOffscreenGl: the same without --headless and without a display, so the client draws
// offscreen through Mesa; "ratio" is join_ms over (gl_ms + the transfer's time), goal 2.
// Times are medians of the iterations. KIV_BENCH_CLIENT may name another client build to time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A process whose output comes line by line through a terminal (so nothing sits in a buffer).
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, master_);
    started_ = Clock::now();
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
  }
  ~Child() {
    stop();
    if (master_ >= 0) ::close(master_);
  }
  // Ends the process; a reader of its lines then sees the end.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line and when it came (ms since the start); nothing at the end or after `ms`.
  std::optional<std::pair<std::string, double>> line(double ms) {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return std::make_pair(l, Ms(Clock::now() - started_).count());
      }
      if (pid_ <= 0 || Ms(Clock::now() - started_).count() > ms) return std::nullopt;
      char b[4096];
      ssize_t n = ::read(master_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string buf_;
  Clock::time_point started_;
};

struct Server {
  Server() : child({KIV_TESTSERVER_BIN, "--port", "0"}, env()) {
    auto l = child.line(5000);
    if (l && l->first.starts_with("listening on http://")) url = l->first.substr(l->first.find("http"));
    // The server prints a line per request: drained so that it never blocks.
    drain = std::thread([this] {
      while (child.line(1e12)) {
      }
    });
  }
  ~Server() {
    child.stop();
    if (drain.joinable()) drain.join();
  }
  static std::vector<std::string> env() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
  }
  std::int64_t answered() {
    HttpRequest r;
    r.url = url + "/test/files/count";
    auto j = nlohmann::json::parse(Http::perform(r).body, nullptr, false);
    return j.is_object() ? j.value("bytes", std::int64_t{0}) : 0;
  }
  Child child;
  std::string url;
  std::thread drain;
};

Server& server() {
  static Server s;
  return s;
}

struct Run {
  double join_ms = 0, from_join_ms = 0, gl_ms = 0;
  std::int64_t bytes = 0;
  bool ok = false;
};

Run join_once(bool headless) {
  Run r;
  fs::path user = fs::temp_directory_path() / ("kiv-join-bench-" + std::to_string(::getpid()));
  fs::remove_all(user);
  fs::create_directories(user);
  std::vector<std::string> env;
  for (auto& e : Server::env())
    if (!e.starts_with("DISPLAY=") && !e.starts_with("WAYLAND_DISPLAY=") && !e.starts_with("KIV_USER_DIR="))
      env.push_back(e);
  env.push_back("KIV_USER_DIR=" + user.string());
  // KIV_BENCH_CLIENT names another client build to time (an earlier one, to compare).
  const char* other = std::getenv("KIV_BENCH_CLIENT");
  std::vector<std::string> args{
      other && *other ? other : KIV_CLIENT_BIN, "--server", server().url, "--auto", "--quit-after", "120"};
  if (headless) args.push_back("--headless");
  const std::int64_t before = server().answered();
  {
    Child kiv(args, env);
    double loading = -1;
    while (auto l = kiv.line(120000)) {
      if (l->first.starts_with("engine: drawing with")) r.gl_ms = l->second;
      if (loading < 0 && l->first.starts_with("kiv ") && l->first.ends_with(" started")) loading = l->second;
      if (l->first.starts_with("LOADING around")) {
        r.join_ms = l->second;
        r.from_join_ms = loading >= 0 ? l->second - loading : l->second;
        r.bytes = server().answered() - before;
        r.ok = true;
        break;
      }
    }
  }
  fs::remove_all(user);
  return r;
}

double transfer_ms(std::int64_t bytes) {
  HttpRequest r;
  r.url = server().url + "/test/files/blob?bytes=" + std::to_string(bytes);
  r.accept_gzip = false;
  r.timeout_ms = 60000;
  auto t0 = Clock::now();
  auto res = Http::perform(r);
  double ms = Ms(Clock::now() - t0).count();
  return res.body.size() == static_cast<std::size_t>(bytes) ? ms : -1;
}

// The floor the join is held to: a curl process of its own (started, connected, the bytes moved,
// ended), as a user would fetch the same bytes; -1 when curl is missing or the transfer failed.
double curl_ms(std::int64_t bytes) {
  const std::string url = server().url + "/test/files/blob?bytes=" + std::to_string(bytes);
  std::vector<std::string> a{"curl", "-s", "-f", "-o", "/dev/null", url};
  std::vector<char*> argv;
  for (auto& x : a) argv.push_back(x.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  const double ms = Ms(Clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void BM_Join(benchmark::State& state, bool headless) {
  if (server().url.empty()) return state.SkipWithError("kiv-testserver did not start");
  std::vector<double> join, from_join, gl, plain, curl, bytes;
  for (auto _ : state) {
    Run r = join_once(headless);
    if (!r.ok) return state.SkipWithError("the client's loading screen did not end");
    join.push_back(r.join_ms);
    from_join.push_back(r.from_join_ms);
    gl.push_back(r.gl_ms);
    bytes.push_back(static_cast<double>(r.bytes));
    double t = transfer_ms(r.bytes);
    if (t < 0) return state.SkipWithError("the plain transfer failed");
    plain.push_back(t);
    curl.push_back(curl_ms(r.bytes));
  }
  state.counters["join_ms"] = median(join);
  state.counters["from_join_ms"] = median(from_join);
  state.counters["transfer_ms"] = median(plain);
  state.counters["bytes"] = median(bytes);
  const double by_curl = median(curl);
  state.counters["curl_ms"] = by_curl;
  if (headless) {
    // Held to the curl process; beside it the same transfer inside this process.
    state.counters["ratio"] = by_curl > 0 ? median(join) / by_curl : 0;
    state.counters["ratio_to_transfer"] = median(join) / median(plain);
    state.counters["goal"] = 5;
  } else {
    state.counters["gl_ms"] = median(gl);
    state.counters["ratio"] = median(join) / (median(gl) + median(plain));
    state.counters["goal"] = 2;
  }
}
void BM_JoinHeadless(benchmark::State& state) { BM_Join(state, true); }
void BM_JoinOffscreenGl(benchmark::State& state) { BM_Join(state, false); }
BENCHMARK(BM_JoinHeadless)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JoinOffscreenGl)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kiv
