#pragma once
// The developer edits a game session answers: "set" (a property), "att" (an attribute), "tag"
// and "get" (tags), "del". They apply only to instances the sessions have replicated; every
// change goes back to every client as a replication op, so the sender sees its edit only once
// the server has made it. Tags live here only: the replication stream carries none.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace kiv::testserver {

class DevEdits {
 public:
  static DevEdits& shared();
  // Whether `what` is one of the edits answered here.
  static bool is_edit(const std::string& what);

  // Notes the instances made and removed by ops sent to a client.
  void note(const nlohmann::json& ops);
  // Applies one edit request. On success fills `r` and `ops` (the replication ops for every
  // client) and answers an empty text; otherwise answers why it was refused.
  std::string edit(const nlohmann::json& msg, nlohmann::json& r, nlohmann::json& ops);

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::set<std::string>> known_;  // replicated id -> its tags
};

// Notes a list of ops about to be sent, and gives it back.
inline nlohmann::json noted(nlohmann::json ops) {
  DevEdits::shared().note(ops);
  return ops;
}

}  // namespace kiv::testserver
