#include "phone_split.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "main_node.h"
#include "platform/engine.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"

namespace kiv {

Split::Split() : Node("Split") { process_priority = PRIORITY; }

void Split::mark(std::string_view name) {
  const double now = Main::ms();
  auto it = lists.find(name);
  if (it == lists.end()) it = lists.emplace(std::string(name), std::vector<double>{}).first;
  it->second.push_back(last_ ? now - *last_ : 0.0);
  last_ = now;
}

double Split::median(std::vector<double> list) {
  if (list.empty()) return 0;
  std::sort(list.begin(), list.end());
  return std::round(list[list.size() / 2] * 100) / 100;
}

nlohmann::json Split::medians() const {
  nlohmann::json out = nlohmann::json::object();
  for (std::string_view n : NAMES) out[std::string(n)] = 0.0;
  for (const auto& [name, list] : lists) out[name] = median(list);
  return out;
}

namespace {

// Counts post-draw callbacks and re-arms itself after each while the timer lives; resolves the
// wait at the last one.
struct DrawCount {
  RenderServer* rs = nullptr;
  Split* split = nullptr;
  LifetimeRef life;
  int left = Split::DRAWS;
  Resolver<bool> done;

  static void arm(const std::shared_ptr<DrawCount>& c) {
    c->rs->after_draw([c] {
      if (c->life.expired()) return;
      c->split->mark("drawing");
      if (--c->left <= 0) {
        c->done.resolve(true);
        return;
      }
      arm(c);
    });
  }
};

}  // namespace

Task<nlohmann::json> Split::run(Node& parent, RenderServer* rs) {
  SceneTree* tree = parent.tree();
  if (!rs) rs = Engine::render();
  if (!tree) co_return nlohmann::json::object();
  // Whatever ends the wait (the answer, the caller's task cancelled), the timer goes with it.
  struct Held {
    Split* split = nullptr;
    LifetimeRef life;
    RenderServer* rs = nullptr;
    RenderServer::HookId pre = 0;
    Connection frame;
    ~Held() {
      frame.disconnect();
      if (life.expired()) return;
      if (rs && pre) rs->pre_draw_remove(pre);
      split->queue_free();
    }
  } held;
  held.split = static_cast<Split*>(parent.add_child(std::make_unique<Split>()));
  held.life = held.split->lifetime();
  Split* split = held.split;
  const LifetimeRef life = held.life;
  held.frame = tree->process_frame.connect([split](double) { split->mark("loop and physics"); }, life);
  auto [drawn, resolver] = make_pending<bool>();
  if (rs) {
    held.rs = rs;
    held.pre = rs->pre_draw_add([split, life] {
      if (!life.expired()) split->mark("put off");
    });
    auto count = std::make_shared<DrawCount>();
    count->rs = rs;
    count->split = split;
    count->life = life;
    count->done = resolver;
    DrawCount::arm(count);
  }
  // A renderer that never draws (or none at all) ends the wait at the limit instead.
  tree->after(
      wait_most_s, [r = resolver] { r.resolve(false); }, life);
  // Only the callbacks hold the wait now: a timer freed with its parent ends this task.
  resolver.reset();
  co_await drawn;
  if (life.expired()) co_return nlohmann::json::object();
  co_return split->medians();
}

}  // namespace kiv
