#pragma once
// Voice chat on the test server: the sessions that turned voice on hear each other. A session's
// {"t": "voice", "on": true, "deaf": [...]} joins the room and {"t": "voice", "on": false}
// leaves it; every binary voice frame (first byte 86, 8 to 408 bytes) a member sends goes to
// every other member that has not muted it, with the sender field (bytes 4 to 7) written from
// the session's own player id, so no client can speak as another. Each member is told the others'
// characters ("ent", standing beside the spawn point) and the list of players to play ("voice").
//
// With the bot on (--voice-bot), a bot player with a character of its own speaks a steady tone
// to every member through the client's own codec, 50 frames a second, in bursts of two seconds.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "sessions.h"

namespace kiv::testserver {

class VoiceRoom {
 public:
  static constexpr int BOT_PLAYER = 900;
  static constexpr int BOT_ENTITY = 5900;
  static constexpr double BOT_HZ = 440;
  static constexpr double BURST_MS = 2000;  // the bot speaks this long, then is quiet as long

  static VoiceRoom& shared();
  ~VoiceRoom();

  // A session's "voice" message; `char_id` is the entity of its own character.
  void hear(int player, int char_id, const std::weak_ptr<GameLink>& link, const nlohmann::json& message);
  // A frame from a member: relayed to the others; answers how many it went to (-1 when the
  // frame is not a voice frame, which is dropped).
  int relay(int player, std::string frame);
  void leave(int player);
  // Starts the speaking bot (once).
  void start_bot();

 private:
  struct Member {
    std::weak_ptr<GameLink> link;
    int char_id = 0;
    std::set<int> deaf;
  };
  void announce();  // under members_mutex_
  void bot_loop();

  std::mutex members_mutex_;  // guards members_
  std::map<int, Member> members_;
  std::atomic<bool> bot_on_{false};
  std::atomic<bool> bot_run_{false};
  std::thread bot_;
};

}  // namespace kiv::testserver
