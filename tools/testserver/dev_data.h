#pragma once
// The data stores a developer looks into through the client's "Data" panel ("data" requests):
// a small set of stores and keys from the place folder's dev_data.json, held in memory. Each key
// has the platform's copy (as the fixture gives it) and, once edited here, a copy here; "get"
// answers both with their differences, "set" changes the copy here, "forget" drops it again, so
// the next read shows the platform's copy. Queries run as a long job (answered "later" first).
// Reads and writes here are lines of the store log, as a script's would be. A query that begins
// with "slow " never finishes, for the client's time limit and stop.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kiv::testserver {

class DevData {
 public:
  static constexpr std::size_t STORE_PAGE = 3;  // small, so that paging shows with the fixture
  static constexpr std::size_t KEY_PAGE = 50;
  static constexpr std::size_t MOST_LOG = 5000;

  static DevData& shared();
  // Reads `dir`/dev_data.json, or `fallback`/dev_data.json when the first has none; a missing
  // or broken file leaves the stores empty.
  void load(const std::string& dir, const std::string& fallback);
  // A "data" request: fills `r` and answers an empty text, or answers why it was refused.
  std::string request(const nlohmann::json& msg, nlohmann::json& r, double now_ms);

 private:
  struct Key {
    nlohmann::json cloud;  // the platform's entry with its "value"; null when it has none
    nlohmann::json here;   // the copy here ("value", "at", "gone"); null when unchanged
    std::string by;
  };
  struct Store {
    std::string kind, name, scope;
    bool used = false;
    std::map<std::string, Key> keys;
  };
  Store* find(const nlohmann::json& msg);
  nlohmann::json row(const Store& s, const std::string& name, const Key& k) const;
  std::string set(const nlohmann::json& msg, nlohmann::json& r, double now_ms);
  std::string query(const std::string& q, nlohmann::json& r);
  void log(const std::string& what, bool wrote, const Store& s, const std::string& key, double now_ms);

  std::mutex mutex_;
  std::vector<Store> stores_;
  std::vector<nlohmann::json> log_;
  std::map<std::int64_t, nlohmann::json> jobs_;  // job id → its final reply
  std::int64_t next_job_ = 1;
  std::int64_t served_ = 0;
};

}  // namespace kiv::testserver
