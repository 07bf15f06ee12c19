#include "assets.h"

#include "store.h"

namespace kiv {

SceneTree* Assets::tree = nullptr;
bool Assets::shut = false;
bool Assets::hurry = true;
std::string Assets::host;
int Assets::ok = 0;
int Assets::failed = 0;
std::atomic<bool> Assets::leaving{false};
Vec3 Assets::eye;
Vec3 Assets::ahead_{0, 0, -1};

Pending<void> Assets::still() {
  shut = true;
  return ready_pending<void>();
}

Task<bool> Assets::open(std::string version) {
  if (!co_await Store::open(host, version)) co_return false;
  for (const char* name : {"data/world.json", "data/world.bin", "cars.json", "hulls.bin"})
    if (version.empty() || Store::list.find(name)) Store::want(name, 0, true);
  co_return true;
}

Task<std::string> Assets::file(std::string path) {
  std::string name = path.starts_with('/') ? path.substr(1) : path;
  int level = path.starts_with("/data/") || path.starts_with("/hulls") || path == "/cars.json" ? 0 : 1;
  std::string bytes = co_await Store::bytes(name, level, true);
  if (bytes.empty())
    ++failed;
  else
    ++ok;
  co_return bytes;
}

}  // namespace kiv
