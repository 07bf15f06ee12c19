#pragma once
// Crash detection and crash reports.
#include "platform/node.h"

namespace kiv {

class Main;

class CrashReporter : public Node {
 public:
  CrashReporter() : Node("Crash") {}
  void setup(Main* main) { main_ = main; }

 private:
  Main* main_ = nullptr;
};

}  // namespace kiv
