// Starts the scene tree with the main node.
#include <iostream>
#include <memory>

#include "dev/check.h"
#include "main_node.h"
#include "platform/engine.h"
#include "usage.h"

int main(int argc, char** argv) {
  kiv::EngineOptions options = kiv::Engine::parse(argc, argv);
  // The developer tools' self-check runs in place of the client, without a window.
  if (const auto check = kiv::DevCheck::asked(options.user_args); check.run) {
    if (!check.error.empty()) {
      std::cerr << check.error << "\n";
      return 2;
    }
    options.headless = true;
    kiv::Engine::set_options(std::move(options));
    kiv::SceneTree tree;
    tree.set_scene([fault = check.layout_fault] { return std::make_unique<kiv::DevCheck>(fault); });
    return kiv::Engine::run(tree);
  }
  // --help and options nobody knows end here, before a window or a session is opened.
  if (auto code = kiv::usage::check(options.user_args, std::cout, std::cerr)) return *code;
  options.watch_exit = true;
  kiv::Engine::set_options(std::move(options));
  kiv::SceneTree tree;
  tree.set_scene([] { return std::make_unique<kiv::Main>(kiv::Engine::options().user_args); });
  return kiv::Engine::run(tree);
}
