#include "main_node.h"

#include "build_info.h"
#include "platform/log.h"

namespace kiv {

Main::Main(std::vector<std::string> args) : Node3D("Main"), args_(std::move(args)) {}

void Main::ready() {
  log::print("kiv " + std::string(build::version()) + " started");
}

}  // namespace kiv
