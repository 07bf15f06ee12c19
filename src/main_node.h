#pragma once
// The root of the running client: started by the engine, it creates every other part.
#include <string>
#include <vector>

#include "platform/node.h"

namespace kiv {

class Main : public Node3D {
 public:
  explicit Main(std::vector<std::string> args);
  void ready() override;

 private:
  std::vector<std::string> args_;
};

}  // namespace kiv
