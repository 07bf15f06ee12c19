/*
 * Runs the branch servers as child processes and tracks each through its states. Requests only
 * mark a branch and wake the loop in run, which does the spawning, signalling and deadlines. A
 * detached read thread per process then moves the branch to running when its address is known, and
 * to stopped or failed once the process has been reaped. All of them meet in branches_ under one
 * mutex, which is released during fetches so that requests can go on. setup must come before any
 * order, as it fills the map and starts the loop.
 */
#include "keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "../testserver/output.h"
#include "platform/crypto.h"

extern char** environ;

namespace kiv::testhub {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;
using testserver::out_line;

constexpr std::string_view kListening = "listening on ";

// A GET of `path` at a server of this computer ("http://127.0.0.1:PORT"), within a second or two;
// the body on 200, else nothing.
std::optional<std::string> fetch(const std::string& base, const std::string& path) {
  constexpr std::string_view head = "http://127.0.0.1:";
  if (!base.starts_with(head)) return std::nullopt;
  unsigned short port = 0;
  const char* first = base.data() + head.size();
  // The port must reach the end of the string, so a base with a path after it, or with port 0,
  // gives nothing.
  auto [end, ec] = std::from_chars(first, base.data() + base.size(), port);
  if (ec != std::errc() || end != base.data() + base.size() || port == 0) return std::nullopt;
  beast::error_code err;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(2));
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), err);
  if (err) return std::nullopt;
  http::request<http::empty_body> req{http::verb::get, path, 11};
  req.set(http::field::host, base.substr(7));
  http::write(stream, req, err);
  if (err) return std::nullopt;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  http::read(stream, buffer, parser, err);
  if (err || parser.get().result() != http::status::ok) return std::nullopt;
  return parser.get().body();
}

}  // namespace

const std::map<std::string, Keeper::Known>& Keeper::known() {
  static const std::map<std::string, Known> k = {{"beta", {"beta", true}}, {"old-one", {"main", false}}};
  return k;
}

void Keeper::setup(std::string program, std::string hub, std::string secret) {
  // These are set before the keeper thread starts, so spawn can read them without further care.
  program_ = std::move(program);
  hub_ = std::move(hub);
  secret_ = std::move(secret);
  {
    std::lock_guard lock(branches_mutex_);
    for (const auto& [name, k] : known()) {
      branches_[name] = Branch{};
      if (k.at_start) {
        branches_[name].state = "starting";
        branches_[name].start_asked = true;
      }
    }
  }
  // It runs as long as the hub does, which ends by a signal.
  std::thread([this] { run(); }).detach();
}

// An order not yet carried out counts too, so quick orders in a row cannot pass MOST. Three live
// processes and one waiting start make four, and the next start is refused. A stopping server
// counts until it is reaped.
int Keeper::running() const {
  int n = 0;
  for (const auto& [name, b] : branches_) n += b.pid > 0 || b.start_asked ? 1 : 0;
  return n;
}

int Keeper::order(const std::string& name, bool start, std::string& why) {
  std::lock_guard lock(branches_mutex_);
  auto it = branches_.find(name);
  if (it == branches_.end()) {
    why = "No such branch";
    return 404;
  }
  Branch& b = it->second;
  // A stopping branch fits neither order: it can be started again only after read has marked it
  // stopped.
  const bool fits_state = start ? b.state == "stopped" || b.state == "failed"
                                : b.state == "running" || b.state == "starting";
  if (!fits_state) {
    why = "The branch is " + b.state;
    return 409;
  }
  // `why` is left as it came; when it is empty, the router sends the 409 with an empty object.
  if (start && running() >= MOST) return 409;
  b.state = start ? "starting" : "stopping";
  // A reason left from an earlier failure must go, since read keeps any reason it finds when the
  // process ends.
  if (start) b.why.clear();
  (start ? b.start_asked : b.stop_asked) = true;
  wake_.notify_all();
  return 202;
}

json Keeper::list(bool bad_digest) {
  std::lock_guard lock(branches_mutex_);
  json list = json::array();
  for (const auto& [name, b] : branches_) {
    // The lookup in known() cannot fail, because setup fills branches_ from the same names.
    json e = {{"name", name},
              {"branch", known().at(name).code},
              {"sha", "0123456789abcdef"},
              {"state", b.state},
              {"players", b.players},
              {"max", 8},
              {"base", b.base},
              {"windows", true},
              {"macos", false},
              {"linux", true}};
    if (!b.why.empty()) e["why"] = b.why;
    // If the manifest could not be fetched the digest is empty, and the branch is listed as
    // running without a manifest.
    if (b.state == "running" && !b.digest.empty()) {
      // In upper case: the client compares digests without regard to case.
      std::string digest = bad_digest ? std::string(64, '0') : b.digest;
      for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      e["manifest"] = {{"url", b.base + "/release/manifest.json"}, {"sha256", digest}};
    }
    list.push_back(std::move(e));
  }
  return {{"keeper", true},
          {"room",
           {{"fits", running() < MOST}, {"servers", branches_.size()}, {"used_mb", 1536}, {"max_mb", 10240}}},
          {"branches", list}};
}

std::string Keeper::base_of(const std::string& name) {
  std::lock_guard lock(branches_mutex_);
  auto it = branches_.find(name);
  // The base stays set while a server is stopping, so the state is checked too and no new seat is
  // given there.
  return it != branches_.end() && it->second.state == "running" ? it->second.base : "";
}

json Keeper::pids() {
  std::lock_guard lock(branches_mutex_);
  json out = json::object();
  // Starting and stopping servers have a process id as well, not only running ones.
  for (const auto& [name, b] : branches_) out[name] = b.pid > 0 ? b.pid : -1;
  return out;
}

void Keeper::run() {
  auto polled = std::chrono::steady_clock::now();
  std::unique_lock lock(branches_mutex_);
  for (;;) {
    // The wait releases the lock, and its timeout makes deadlines and polling go on without any
    // order. A wake without cause is harmless, as the flags tell what to do.
    wake_.wait_for(lock, std::chrono::milliseconds(200));
    const auto now = std::chrono::steady_clock::now();
    for (auto& [name, b] : branches_) {
      // A stop can arrive before a waiting start is carried out. Handling the start first gives
      // the stop a process to signal; in the other order the new server would miss its SIGTERM.
      if (b.start_asked) {
        b.start_asked = false;
        spawn(name);
      }
      if (b.stop_asked) {
        b.stop_asked = false;
        if (b.pid > 0) ::kill(b.pid, SIGTERM);
        b.limit = now + STOP_LIMIT;
      }
      // The reason is set before the kill so that read finds it. Moving the limit on keeps the
      // signal from being repeated at each pass while the process is being reaped.
      if ((b.state == "starting" || b.state == "stopping") && b.pid > 0 && now > b.limit) {
        if (b.state == "starting") b.why = "The server did not start in time";
        ::kill(b.pid, SIGKILL);
        b.limit = now + STOP_LIMIT;
      }
    }
    if (now - polled >= std::chrono::seconds(1)) {
      polled = now;
      // poll_players takes the same mutex itself and waits on the network, so it must not be
      // called with the lock held.
      lock.unlock();
      poll_players();
      lock.lock();
    }
  }
}

// The caller holds the lock.
void Keeper::spawn(const std::string& name) {
  Branch& b = branches_[name];
  int fds[2];
  // Close-on-exec keeps this pipe out of programs started elsewhere in the hub; a stray copy of
  // the write end would hide the end of the server's output.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    b.state = "failed";
    b.why = "The server could not be started";
    return;
  }
  std::vector<std::string> args = {program_, "--port", "0",        "--parent", std::to_string(::getpid()),
                                   "--hub",  hub_,     "--branch", name};
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn. The same holds for envp and env.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The ticket secret goes through the environment, not onto a command line others can read.
  std::vector<std::string> env;
  // An inherited value is left out, so the variable appears once, with this hub's secret.
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("KIV_TEST_HUB_SECRET=")) env.emplace_back(*e);
  env.push_back("KIV_TEST_HUB_SECRET=" + secret_);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy; the hub's sockets stay behind.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // File actions run in order: the write end must still be open for the dup2, and only then is
  // everything above stderr closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The hub's own write end is closed next, or read would never see end of file after the server
  // is gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    b.state = "failed";
    b.why = "The server could not be started";
    out_line("branch " + name + " did not start");
    return;
  }
  b.pid = pid;
  b.limit = std::chrono::steady_clock::now() + START_LIMIT;
  out_line("branch " + name + " started");
  // The lock is still held and pid is already stored, so the reader cannot find the branch without
  // it. The read end now belongs to that thread, which closes it.
  std::thread([this, name, fd = fds[0], pid] { read(name, fd, pid); }).detach();
}

void Keeper::read(std::string name, int fd, pid_t pid) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // One read may bring several lines or part of one: "a\nb" relays "a" and keeps "b" for later.
    // The erase sits in the loop header so that `continue` drops the handled line too.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
      out_line("branch " + name + ": " + line);
      if (!line.starts_with(kListening)) continue;
      const std::string base = line.substr(kListening.size());
      auto manifest = fetch(base, "/release/manifest.json");
      std::lock_guard lock(branches_mutex_);
      Branch& b = branches_[name];
      // The fetch ran without the lock, so a stop may have been ordered meanwhile; such a branch
      // must not be turned back to running.
      if (b.pid != pid || b.state != "starting") continue;
      b.base = base;
      b.digest = manifest ? Crypto::sha256_hex(*manifest) : "";
      b.state = "running";
    }
  }
  ::close(fd);
  int status = 0;
  // Reaping comes before the state change, so a new start cannot be accepted while the old process
  // still exists.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(branches_mutex_);
    Branch& b = branches_[name];
    if (b.pid == pid) {
      // How the process ended does not matter: even one killed at the stop limit counts as stopped
      // if a stop was asked. Otherwise an earlier reason, such as the missed start, is kept.
      const bool asked = b.state == "stopping";
      b.state = asked ? "stopped" : "failed";
      if (asked)
        b.why.clear();
      else if (b.why.empty())
        b.why = "The server ended";
      b.pid = -1;
      b.base.clear();
      b.digest.clear();
      b.players = 0;
    }
  }
  out_line("branch " + name + " ended");
}

void Keeper::poll_players() {
  // The addresses are copied so that the fetches can run without the lock.
  std::map<std::string, std::pair<pid_t, std::string>> bases;
  {
    std::lock_guard lock(branches_mutex_);
    for (const auto& [name, b] : branches_)
      if (b.state == "running") bases[name] = {b.pid, b.base};
  }
  for (const auto& [name, at] : bases) {
    auto status = fetch(at.second, "/status");
    auto parsed = status ? json::parse(*status, nullptr, false) : json();
    // A missing or non-integer count leaves the last known one in place.
    if (!parsed.is_object() || !parsed.value("players", json()).is_number_integer()) continue;
    std::lock_guard lock(branches_mutex_);
    Branch& b = branches_[name];
    // The server may have ended or been replaced during the fetch; comparing process ids keeps its
    // old count off the branch.
    if (b.pid == at.first) b.players = parsed["players"].get<int>();
  }
}

}  // namespace kiv::testhub
