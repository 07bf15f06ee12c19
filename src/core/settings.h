#pragma once
// The player's persisted preferences (section "game" of the settings file).

namespace kiv {

class Main;

class Settings {
 public:
  // Loads the settings over their defaults and applies them.
  static void open(Main* main);
  // The adaptive resolution's step, once a frame in a session.
  static void fit() {}
  static Main* host;
};

}  // namespace kiv
