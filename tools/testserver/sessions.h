#pragma once
// The game sessions that are open, so that a test control can reach them: send any message to
// every session, or close every session with a chosen code. Also the switch that keeps later
// sessions from being welcomed (a server that never answers the hello).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "stream.h"
#include <string>
#include <vector>

namespace kiv::testserver {

// What a test control may ask of one game session; calls come from any thread.
class GameLink {
 public:
  virtual ~GameLink() = default;
  virtual void push(std::string data, bool text) = 0;
  virtual void kick(int code, std::string reason) = 0;
  // A message built for this session's own player: "note", "hp", "sim", "players" or "car"
  // (see session_route.h). Unknown controls are ignored.
  virtual void act(std::string what, std::map<std::string, std::string> query) = 0;
};

class Sessions {
 public:
  static Sessions& shared();

  void add(std::weak_ptr<GameLink> link);
  // Calls `fn` for every session still open; answers how many there were.
  int each(const std::function<void(GameLink&)>& fn);

  std::atomic<bool> mute{false};  // hellos go unanswered
  std::atomic<int> bots{0};       // bots in every session's welcome (--bots)
  // Seed of the replication ops every welcomed session is sent (--dm); 0 sends none.
  std::atomic<std::uint64_t> dm_seed{0};
  // Like parts of the live-parts place every welcomed session is sent (--live); 0 sends none.
  std::atomic<int> live{0};
  // Every welcomed session is sent the people of the player list (--people; people_ops.h).
  std::atomic<bool> people{false};
  // Every welcomed session is sent its players' Backpacks and Tools (--tools; tool_ops.h).
  std::atomic<bool> tools{false};
  // The hub named in the status (--hub), and the secret its tickets are made under; set before
  // the server starts serving and only read afterwards. With a hub, only a hello whose ticket
  // that hub issued is welcomed.
  std::string hub;
  std::string hub_secret;
  // The developer token every welcome grants (--dev; empty grants none) and whether the welcome
  // turns the diagnostics on (--diagnostics); set before serving starts and only read afterwards.
  // `dev_quiet` (a test control) leaves developer requests unanswered.
  std::string dev_token;
  bool diagnostics = false;
  std::atomic<bool> dev_quiet{false};
  // Pings go unanswered (a test control), as when the server stalls.
  std::atomic<bool> pings_unanswered{false};
  // The remote VM scenario every welcomed session plays (--vm); null plays none. Set before
  // serving starts and only read afterwards.
  nlohmann::json vm;
  // The streamed place every welcomed session is sent (--stream); none when it names no piece.
  // Set before serving starts and only read afterwards.
  Stream stream;
  // The boxes the own character walks against where the server walks it (the sample town's
  // buildings); set before serving starts and only read afterwards.
  std::vector<std::array<float, 6>> solids;

 private:
  std::mutex links_mutex_;  // guards links_
  std::vector<std::weak_ptr<GameLink>> links_;
};

}  // namespace kiv::testserver
