#include "dev/control.h"
#include "main_node.h"
#include "platform/log.h"
#include "platform/scene_tree.h"

namespace kiv {

void dev::Light::run(Main* main, std::string_view file) {
  log::warning("LIGHT the render-comparison harness is not part of this build: " + std::string(file));
  if (auto* t = main->tree()) t->quit(1);
}

}  // namespace kiv
