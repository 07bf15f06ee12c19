#pragma once
// The purchases a developer looks into through the client's Shop panel ("shop" requests): people,
// what they own on Roblox and as changed here, the goods, purchases and receipts, from the place
// folder's dev_shop.json, held in memory. "set" and "reset" change what is owned here; "refund"
// and "again" change an order's or a receipt's state.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace kiv::testserver {

class DevShop {
 public:
  static DevShop& shared();
  // Reads `dir`/dev_shop.json, or `fallback`/dev_shop.json when the first has none.
  void load(const std::string& dir, const std::string& fallback);
  // A "shop" request: fills `r` and answers an empty text, or answers why it was refused.
  std::string request(const nlohmann::json& msg, nlohmann::json& r);

 private:
  std::mutex mutex_;
  nlohmann::json file_ = nlohmann::json::object();
  std::map<std::string, nlohmann::json> here_;  // "user kind id" → the change here
};

}  // namespace kiv::testserver
