// Starts the scene tree with the main node.
#include <memory>

#include "main_node.h"
#include "platform/engine.h"

int main(int argc, char** argv) {
  kiv::Engine::set_options(kiv::Engine::parse(argc, argv));
  kiv::SceneTree tree;
  tree.set_scene([] { return std::make_unique<kiv::Main>(kiv::Engine::options().user_args); });
  return kiv::Engine::run(tree);
}
