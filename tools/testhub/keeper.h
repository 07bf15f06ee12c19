#pragma once
// The test hub's branch servers: each branch that runs is a kiv-testserver process of its own
// (started with --branch NAME, so that it publishes the branch's release), on a free loopback
// port, whose address the hub hands out as the branch's base and as the seat of a join on that
// branch's channel.
//
// Processes are started and signalled by one keeper thread, which lives as long as the hub: a
// server learns of the hub's end through its parent-death signal, which follows the thread that
// started it, so a connection's short-lived thread must never be the one. One reader thread per
// server relays its output lines to the hub's own, each as "branch NAME: LINE", learns its
// address from its listening line and fetches its manifest to know the digest the list names.
// The server's players are polled from its "/status" every second.
//
// Bounded: only the known branch names, one process each, at most `MOST` at a time; a server
// that does not listen within `START_LIMIT` is killed (the branch fails), and one that does not
// end within `STOP_LIMIT` of being stopped is killed too. The hub's --testserver names the
// program; without it the branch service is off ("keeper" false). Calls come from any thread.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::testhub {

class Keeper {
 public:
  static constexpr int MOST = 4;
  static constexpr auto START_LIMIT = std::chrono::seconds(20);
  static constexpr auto STOP_LIMIT = std::chrono::seconds(3);

  // The branches the hub knows, each with the code branch it runs, and whether it starts with
  // the hub.
  struct Known {
    std::string code;
    bool at_start = false;
  };
  static const std::map<std::string, Known>& known();

  // Turns the service on: `program` is the kiv-testserver to run, `hub` this hub's address (the
  // servers name it in their status and check its tickets), `secret` the ticket secret, handed
  // to the servers through their environment. Starts the branches that start with the hub.
  void setup(std::string program, std::string hub, std::string secret);
  bool on() const { return !program_.empty(); }

  // 202 when the order was taken; 404 for a branch nobody knows; 409 when no more servers fit
  // or the branch is not in a state to be started (or stopped). `why` explains a refusal.
  int start(const std::string& name, std::string& why) { return order(name, true, why); }
  int stop(const std::string& name, std::string& why) { return order(name, false, why); }

  // The "/v1/branches" reply (without "code"); `bad_digest` names a wrong digest for every
  // manifest.
  nlohmann::json list(bool bad_digest);
  // The base address of a running branch; empty when it does not run.
  std::string base_of(const std::string& name);
  // {name: process id} of the servers that run (for tests: -1 when none).
  nlohmann::json pids();

 private:
  struct Branch {
    std::string state = "stopped";
    std::string why;
    pid_t pid = -1;
    std::string base;    // from its listening line
    std::string digest;  // SHA-256 of its manifest, once fetched
    int players = 0;
    bool start_asked = false, stop_asked = false;
    std::chrono::steady_clock::time_point limit{};  // start or stop deadline
  };

  int order(const std::string& name, bool start, std::string& why);
  void run();
  void spawn(const std::string& name);
  void read(std::string name, int fd, pid_t pid);
  void poll_players();
  int running() const;  // the caller holds the lock

  std::string program_, hub_, secret_;
  std::mutex branches_mutex_;  // guards branches_ and wake_
  std::condition_variable wake_;
  std::map<std::string, Branch> branches_;
};

}  // namespace kiv::testhub
