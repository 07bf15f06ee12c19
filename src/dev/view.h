#pragma once
// The panel base of the developer tools: a control the host makes, shows, ticks and hides.
#include <string>

#include "platform/control.h"
#include "platform/signal.h"

namespace kiv {

class DevHost;

class Panel_ : public Control {
 public:
  Panel_() { set_visible(false); }
  std::string id;
  std::string title;
  std::string note;
  DevHost* dev = nullptr;
  // The close key was pressed; the placement changed.
  Signal<> closed;
  Signal<> changed;
  virtual void start() {}
  virtual void opened() {}
  virtual void shut() {}
  virtual void tick(double) {}
};

}  // namespace kiv
