#pragma once
// A fixture for end-to-end tests that run the whole client, joined at once to a test server, in a
// scene tree of their own, driving frames at the pace of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launch/account.h"
#include "launch/launch.h"
#include "core/ui.h"
#include "main_node.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/loop.h"
#include "platform/scene_tree.h"
#include "support/test_server.h"

namespace kiv {

class JoinedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test sees its own warnings: none is held back by a window an earlier test opened.
    log::set_clock({});
    Launch::stay = false;
    Launch::note = nlohmann::json::object();
    Account::again = false;
  }
  void TearDown() override {
    Launch::stay = false;
    Account::again = false;
  }

  // The main node, started with `--server <url> --auto --name <name>` and any extra options.
  Main* start(const TestServer& server, std::vector<std::string> extra = {}, std::string name = "Tess") {
    std::vector<std::string> args = {"--server", server.url(), "--auto", "--name", std::move(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    tree.set_scene([args] { return std::make_unique<Main>(args); });
    return main();
  }
  Main* main() { return static_cast<Main*>(tree.scene()); }
  // The game takes the keys once the loading screen has settled and hidden the launcher, which a
  // slow build (the sanitizers) may take seconds to do after the welcome.
  static bool playing(Main* m) { return m->hello && m->ui && m->ui->start && !m->ui->start->visible(); }

  // Runs frames at the pace of real time until `done` or the time-out; `each` after every frame.
  bool frames_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    const std::function<void()>& each = {}) {
    auto last = std::chrono::steady_clock::now();
    auto deadline = last + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Loop::wait(std::chrono::milliseconds(4));
      auto now = std::chrono::steady_clock::now();
      tree.frame(std::chrono::duration<double>(now - last).count());
      last = now;
      if (each) each();
    }
    return true;
  }
  void frames_for(std::chrono::milliseconds span, const std::function<void()>& each = {}) {
    auto end = std::chrono::steady_clock::now() + span;
    frames_until([&] { return std::chrono::steady_clock::now() > end; }, span + std::chrono::seconds(1),
                 each);
  }

  // A key pressed and released through the platform's queue, then `settle` of frames.
  void tap(int physical, std::chrono::milliseconds settle) {
    KeyEvent k;
    k.physical = physical;
    k.pressed = true;
    Engine::input().push(k);
    k.pressed = false;
    Engine::input().push(k);
    frames_for(settle);
  }

  SceneTree tree;
};

}  // namespace kiv
