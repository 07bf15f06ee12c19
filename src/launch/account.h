#pragma once
// The hub client. The sign-in and the hub's seat requests come with the account subsystem; until
// then a hub-managed server is joined directly, with a seat on the server that named the hub.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class Main;

// The hub's answer to a join.
struct SeatRecord {
  std::string base;    // the game server's base address
  std::string ticket;  // goes into the hello
  std::string job;     // shown on the loading screen
  double at = 0;       // engine ms when the seat arrived
  bool empty() const { return base.empty(); }
};

class Account : public Node {
 public:
  static constexpr double SEAT_MS = 40000;    // a seat older than this is renewed
  static constexpr double REJOIN_GAP_S = 60;  // seconds between automatic rejoins at least

  Account() : Node("Account") {}

  // Builds the account screen and reads the account file.
  void setup(Main* main);

  // Trims spaces, drops one trailing "/", and puts "http://" in front unless the address
  // begins with "http".
  static std::string clean(std::string_view address);

  // A seat for the wanted place and job on a hub-managed server; empty when none was got.
  Task<SeatRecord> join(nlohmann::json status, nlohmann::json want);
  // The seat when it arrived less than 40 s ago, else a new seat for the same job.
  Task<SeatRecord> fresh(SeatRecord seat);
  // A hub is known, the code is below 4000 or is 4001, and the last automatic rejoin
  // (KIV_REJOINED, Unix seconds) is more than 60 s ago.
  bool may_rejoin(int code) const;
  // Marks the rejoin (KIV_REJOINED, KIV_PLACE) and restarts in place to join again at once.
  void rejoin();

  // True when the next start-up is an automatic rejoin or return and must join at once.
  static bool again;

  std::string hub;         // the hub's address when the game server names one
  std::string place_name;  // the chosen place's name

 private:
  SeatRecord seat_for(const std::string& job) const;

  Main* main_ = nullptr;
  std::string job_;
};

}  // namespace kiv
