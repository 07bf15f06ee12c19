#pragma once
// The boot loader's side of the client. Installed copies are started by a boot loader that
// keeps builds in the user data folder and restarts the client; while the client runs
// installed, it stands at the root of the scene tree as a node named "Boot". The client works
// without it: callers look for the node and take their own path when it is absent. No loader is
// built here, so in this build `find` answers nothing and the restart reloads the scene.
#include <string>
#include <vector>

#include "platform/node.h"

namespace kiv {

class SceneTree;

class Boot : public Node {
 public:
  Boot() : Node("Boot") {}

  // The command line for the next start; `restart` starts the client again with it.
  std::vector<std::string> args;
  virtual void restart() = 0;
  // Called by the branch list just before it starts another client process.
  virtual void close_door() {}

  // The loader's node at the root, or nothing when the client does not run installed.
  static Boot* find(SceneTree* tree);
  // The user arguments without "--auto", followed by "--auto".
  static std::vector<std::string> relaunch(const std::vector<std::string>& args);
};

}  // namespace kiv
