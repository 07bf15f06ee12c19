#pragma once
// The content layer: turns downloaded content into ready engine objects and keeps them.
#include <atomic>
#include <string>

#include "platform/math.h"
#include "platform/task.h"

namespace kiv {

class SceneTree;

class Assets {
 public:
  static SceneTree* tree;  // drives the per-frame pump
  static bool shut;        // the client is leaving: work bound to scene nodes is skipped
  static bool hurry;       // the loading phase, with larger budgets
  static std::string host; // the game server's base address for downloads
  static int ok;           // store reads that gave bytes
  static int failed;       // store reads that gave none
  // The program is stopping: set by the content store so that workers stop waiting for upload
  // credit. Read from worker threads.
  static std::atomic<bool> leaving;

  // Sets `shut` and answers once no running worker job is bound to a scene node.
  static Pending<void> still();

  // Adopts the server's file list of that version at `host` and asks at once, most urgently,
  // for the map head, the map rows, the car list and the hulls; false when the list fails.
  static Task<bool> open(std::string version);
  // A server file by its path ("/data/world.json"): its bytes, empty on failure.
  static Task<std::string> file(std::string path);

  static Vec3 eye;     // where the player looks from: nearer work goes first
  static Vec3 ahead_;  // the camera's forward direction
};

}  // namespace kiv
