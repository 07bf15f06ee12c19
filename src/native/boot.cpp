/*
 * Finds the loader's node under the tree root and builds the restart arguments.
 */
#include "native/boot.h"

#include "platform/scene_tree.h"

namespace kiv {

Boot* Boot::find(SceneTree* tree) {
  if (!tree || !tree->root()) return nullptr;
  return dynamic_cast<Boot*>(tree->root()->find("Boot"));
}

std::vector<std::string> Boot::relaunch(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  // Earlier copies are dropped, so repeated relaunches still carry exactly one.
  for (const auto& a : args)
    if (a != "--auto") out.push_back(a);
  out.push_back("--auto");
  return out;
}

}  // namespace kiv
