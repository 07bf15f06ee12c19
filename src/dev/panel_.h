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
  const std::string& note() const { return note_; }
  void set_note(std::string text) { note_ = std::move(text); }
  DevHost* dev = nullptr;
  // The close key was pressed; the placement changed.
  Signal<> closed;
  Signal<> changed;
  virtual void start() {}
  virtual void opened() {}
  virtual void shut() {}
  virtual void tick(double) {}

 private:
  std::string note_;
};

}  // namespace kiv
