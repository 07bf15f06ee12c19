// The content store's two hot paths, each beside its physical limit measured in the same run:
// fetching 2,000 files (4 MiB and 20 MiB in all) from kiv-testserver through the store, beside
// one plain curl transfer of the same bytes as a single file over one connection; and reading
// the 2,000 cached files back through the store, beside reading them with plain read(). Times
// are medians of the iterations. The counter "speed" is the limit's time over the store's (1.0
// would be as fast as the limit), "goal" the least speed wanted: 0.7 for fetching, 0.8 for
// reading back.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "store.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kFiles = 2000;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// kiv-testserver serving a generated fixture from a folder of its own, for the whole run.
class Server {
 public:
  explicit Server(std::int64_t bytes) : bytes_(bytes) {
    dir_ = fs::temp_directory_path() /
           ("kiv-store-bench-" + std::to_string(::getpid()) + "-" + std::to_string(bytes >> 20));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "content");
    fs::create_directories(dir_ / "user");
    std::ofstream(dir_ / "content" / "status.json") << R"({"version": "dev"})";
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{KIV_TESTSERVER_BIN,
                                  "--port",
                                  "0",
                                  "--place",
                                  (dir_ / "content").string(),
                                  "--content",
                                  (dir_ / "content").string(),
                                  "--gen",
                                  std::to_string(kFiles),
                                  "--gen-bytes",
                                  std::to_string(bytes)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int rc = ::posix_spawn(&pid_, KIV_TESTSERVER_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    out_ = fds[0];  // the server prints a line per request: drained so it never blocks
    drain_ = std::thread([fd = out_] {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
    if (line.starts_with("listening on http://")) url_ = line.substr(line.find("http"));
    // The same bytes as one file, for the plain transfer.
    std::ofstream whole(dir_ / "content" / "whole.bin", std::ios::binary);
    for (int i = 1; i <= kFiles; ++i) {
      std::ifstream in(dir_ / "content" / "asset" / std::to_string(i), std::ios::binary);
      whole << in.rdbuf();
    }
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) ::close(out_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& url() const { return url_; }
  const fs::path& dir() const { return dir_; }
  std::int64_t bytes() const { return bytes_; }

 private:
  std::int64_t bytes_;
  fs::path dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread drain_;
  std::string url_;
};

// One server per total size, for the whole run.
Server& server(std::int64_t bytes) {
  static std::map<std::int64_t, std::unique_ptr<Server>> servers;
  auto& s = servers[bytes];
  if (!s) s = std::make_unique<Server>(bytes);
  return *s;
}

void drive(SceneTree& tree, const bool& done) {
  while (!done) {
    Loop::wait(std::chrono::milliseconds(1));
    tree.frame(0.001);
  }
}

template <class T>
T run(SceneTree& tree, Task<T> task) {
  T out{};
  bool done = false;
  spawn([](Task<T> t, T* out, bool* done) -> Task<void> {
    *out = co_await t;
    *done = true;
  }(std::move(task), &out, &done));
  drive(tree, done);
  return out;
}

// A store run: a fresh tree with the store, the server's list adopted. Answers the names.
std::vector<std::string> open_store(SceneTree& tree, Server& server) {
  Assets::tree = &tree;
  Store::start(&tree);
  HttpRequest ask;
  ask.url = server.url() + "/status";
  auto status = Http::perform(ask);
  auto j = nlohmann::json::parse(status.body, nullptr, false);
  std::string version = j.is_object() ? j.value("files", "") : "";
  run(tree, Store::open(server.url(), version));
  std::vector<std::string> names;
  for (const auto& [name, e] : Store::list.entries)
    if (name.starts_with("asset/")) names.push_back(name);
  return names;
}

// Every name at once, as the client asks while loading; answers the bytes received.
std::int64_t fetch_all(SceneTree& tree, const std::vector<std::string>& names) {
  std::int64_t total = 0;
  std::size_t left = names.size();
  for (const auto& n : names)
    spawn([](std::string n, std::int64_t* total, std::size_t* left) -> Task<void> {
      *total += static_cast<std::int64_t>((co_await Store::bytes(n)).size());
      --*left;
    }(n, &total, &left));
  bool done = left == 0;
  while (!done) {
    Loop::wait(std::chrono::milliseconds(1));
    tree.frame(0.001);
    done = left == 0;
  }
  return total;
}

void setup_env(Server& server) {
  ::setenv("KIV_USER_DIR", (server.dir() / "user").c_str(), 1);
  log::set_quiet(true);
  Assets::hurry = true;
}

void report(benchmark::State& state, const std::vector<double>& store_s, const std::vector<double>& plain_s,
            std::int64_t bytes, double goal) {
  const double store = median(store_s), plain = median(plain_s);
  state.counters["store_ms"] = store * 1000;
  state.counters["plain_ms"] = plain * 1000;
  state.counters["speed"] = store > 0 ? plain / store : 0;
  state.counters["goal"] = goal;
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
}

void BM_StoreFetch(benchmark::State& state) {
  Server& server = kiv::server(state.range(0) << 20);
  if (server.url().empty()) return state.SkipWithError("kiv-testserver did not start");
  setup_env(server);
  std::vector<double> store_s, plain_s;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    fs::remove_all(server.dir() / "user" / "store");
    fs::remove(server.dir() / "user" / "store.json");
    {
      SceneTree tree;
      auto names = open_store(tree, server);
      auto t0 = std::chrono::steady_clock::now();
      bytes = fetch_all(tree, names);
      store_s.push_back(Seconds(std::chrono::steady_clock::now() - t0).count());
      if (bytes != server.bytes() || Store::stats.net != kFiles + 1)
        state.SkipWithError("the store did not get every file");
    }
    HttpRequest plain;
    plain.url = server.url() + "/whole.bin";
    plain.timeout_ms = 60000;
    plain.accept_gzip = false;
    // One answer of every byte: past the default answer cap in the larger case.
    plain.max_bytes = static_cast<std::size_t>(server.bytes()) + (1u << 20);
    auto t0 = std::chrono::steady_clock::now();
    auto res = Http::perform(plain);
    plain_s.push_back(Seconds(std::chrono::steady_clock::now() - t0).count());
    if (res.body.size() != static_cast<std::size_t>(server.bytes()))
      state.SkipWithError("the plain transfer failed");
  }
  report(state, store_s, plain_s, bytes, 0.7);
}
BENCHMARK(BM_StoreFetch)->Arg(4)->Arg(20)->ArgName("MiB")->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_StoreRead(benchmark::State& state) {
  Server& server = kiv::server(state.range(0) << 20);
  if (server.url().empty()) return state.SkipWithError("kiv-testserver did not start");
  setup_env(server);
  {
    // Fills the cache once.
    SceneTree tree;
    fetch_all(tree, open_store(tree, server));
  }
  std::vector<double> store_s, plain_s;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::vector<fs::path> paths;
    {
      SceneTree tree;
      auto names = open_store(tree, server);
      for (const auto& n : names) paths.push_back(Store::it->path_of(Store::hashes(n)[0]));
      auto t0 = std::chrono::steady_clock::now();
      bytes = fetch_all(tree, names);
      store_s.push_back(Seconds(std::chrono::steady_clock::now() - t0).count());
      if (Store::stats.disk != kFiles + 1 || Store::stats.requests != 0)
        state.SkipWithError("the store did not serve every file from disk");
    }
    auto t0 = std::chrono::steady_clock::now();
    std::int64_t plain = 0;
    for (const auto& p : paths) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      ::fstat(fd, &st);
      std::string data(static_cast<std::size_t>(st.st_size), '\0');
      std::size_t at = 0;
      for (ssize_t n; at < data.size() && (n = ::read(fd, data.data() + at, data.size() - at)) > 0;)
        at += static_cast<std::size_t>(n);
      ::close(fd);
      plain += static_cast<std::int64_t>(at);
      benchmark::DoNotOptimize(data);
    }
    plain_s.push_back(Seconds(std::chrono::steady_clock::now() - t0).count());
    if (plain != bytes) state.SkipWithError("plain reads gave other bytes");
  }
  report(state, store_s, plain_s, bytes, 0.8);
}
BENCHMARK(BM_StoreRead)->Arg(4)->Arg(20)->ArgName("MiB")->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace kiv
