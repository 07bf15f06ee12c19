// kiv-photos: the car photo tool. Photographs every car that a game server lists into a folder,
// one WebP picture per car named by its id, for the garage's car cards:
//   kiv-photos --server http://127.0.0.1:PORT --out DIR [--quit-after SECONDS]
// It reads the server's status for its content list, as a joining client does, and exits with 0
// when the list was read (cars whose models are missing are reported and skipped), 1 otherwise.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "assets.h"
#include "platform/engine.h"
#include "platform/http.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/node.h"
#include "platform/scene_tree.h"
#include "platform/task.h"
#include "scene/photos.h"

namespace {

using namespace kiv;

int g_status = 1;

// A direct request of the server's base address + path, as the client's own fetch makes it.
Task<std::optional<std::string>> fetch(std::string server, std::string path) {
  HttpRequest req;
  req.url = server + path;
  req.timeout_ms = 20000;
  req.follow_redirects = false;
  req.accept_gzip = true;
  HttpResponse res = co_await Http::request(std::move(req));
  if (res.failure != HttpFailure::none || res.status != 200) co_return std::nullopt;
  co_return std::move(res.body);
}

class Desk : public Node {
 public:
  Desk(std::string server, std::string out) : Node("Photos"), server_(std::move(server)), out_(std::move(out)) {}
  void enter_tree() override { spawn(go(this), this); }

 private:
  static Task<void> go(Desk* self) {
    SceneTree* tree = self->tree();
    Assets::tree = tree;
    Assets::host = self->server_;
    std::string server = self->server_;
    std::string status_path = "/status";
    auto status = co_await fetch(server, status_path);
    std::optional<nlohmann::json> s = status ? json_in::parse(*status) : std::nullopt;
    std::string files = s && s->is_object() && (*s)["files"].is_string() ? (*s)["files"].get<std::string>() : "";
    if (!s || !co_await Assets::open(files)) {
      log::error("PHOTO the server " + server + " gives no content list");
    } else {
      Photos::Source src{server, [server](std::string path) { return fetch(server, std::move(path)); }};
      std::string out = self->out_;
      const int n = co_await Photos::run(std::move(src), std::move(out), tree);
      if (n >= 0) g_status = 0;
      log::print("PHOTO " + std::to_string(n < 0 ? 0 : n) + " pictures written");
    }
    tree->quit();
  }
  std::string server_, out_;
};

}  // namespace

int main(int argc, char** argv) {
  kiv::EngineOptions options = kiv::Engine::parse(argc, argv);
  std::string server, out;
  const auto& a = options.user_args;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == "--server") server = a[i + 1];
    if (a[i] == "--out") out = a[i + 1];
  }
  if (server.empty() || out.empty()) {
    std::fprintf(stderr, "usage: kiv-photos --server URL --out DIR\n");
    return 2;
  }
  kiv::Engine::set_options(std::move(options));
  kiv::SceneTree tree;
  tree.set_scene([server, out] { return std::make_unique<Desk>(server, out); });
  const int rc = kiv::Engine::run(tree);
  return rc != 0 ? rc : g_status;
}
