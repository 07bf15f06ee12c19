#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log.h"

extern char** environ;

namespace kiv {
namespace {

std::function<bool(const std::string&)>& hook() {
  static std::function<bool(const std::string&)> h;
  return h;
}

}  // namespace

void Opener::set_hook(std::function<bool(const std::string&)> h) { hook() = std::move(h); }
void Opener::reset_hook() { hook() = nullptr; }

bool Opener::open(std::string_view url) {
  std::string address(url);
  // The opener would read an address that begins with "-" as an option of its own.
  if (address.empty() || address.front() == '-') return false;
  if (hook()) return hook()(address);
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), address.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    log::warning("the browser could not be opened: no " + program);
    return false;
  }
  // The opener hands the address to the browser and ends; a thread of its own reaps it, so it
  // never stays behind as a zombie and the main thread never waits for it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace kiv
