/*
 * Answers shop requests from two stores: the loaded file and a map of changes laid over it.
 * Ownership in the file is never edited; changes go into the map and are merged in when a person
 * is shown, whereas refunds and reopened receipts are written into the loaded copy itself. One
 * mutex guards both stores, and loading again replaces the first and empties the second.
 */
#include "dev_shop.h"

#include <fstream>
#include <sstream>

namespace kiv::testserver {

using nlohmann::json;

DevShop& DevShop::shared() {
  static DevShop shop;
  return shop;
}

void DevShop::load(const std::string& dir, const std::string& fallback) {
  std::ifstream in(dir + "/dev_shop.json");
  if (!in) in = std::ifstream(fallback + "/dev_shop.json");
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, bad or empty text parses to a discarded value, which is no object and so
  // ends as an empty one below. Reading and parsing happen before the lock is taken, so requests
  // wait only for the swap.
  json file = json::parse(ss.str(), nullptr, false);
  std::lock_guard lock(mutex_);
  file_ = file.is_object() ? std::move(file) : json::object();
  here_.clear();
}

std::string DevShop::request(const json& msg, json& r) {
  std::lock_guard lock(mutex_);
  const std::string what = msg.value("what", std::string());
  const json user = msg.value("user", json(0));
  // The dumped form keeps types apart: the number 5 and the text "5" are different users.
  const std::string who = user.dump();
  auto change_key = [](const std::string& u, const json& kind, const json& id) {
    // A key looks like 5 "pass" 77. Searches use the user with the space after it, so that user 5
    // does not match the keys of user 55.
    return u + " " + kind.dump() + " " + id.dump();
  };
  r = json::object();
  if (what == "state") {
    json people = json::array();
    for (const json& p : file_.value("people", json::array())) {
      json q = p;
      std::int64_t changed = 0;
      const std::string prefix = q.value("user", json(0)).dump() + " ";
      for (const auto& [k, _] : here_) changed += k.rfind(prefix, 0) == 0 ? 1 : 0;
      q["changed"] = changed;
      people.push_back(std::move(q));
    }
    std::int64_t open = 0;
    for (const json& rc : file_.value("receipts", json::array())) open += rc.value("state", "") == "open" ? 1 : 0;
    // "sales" counts all orders, refunded ones too.
    r = {{"people", people}, {"cloud", true}, {"open", true},
         {"sales", file_.value("orders", json::array()).size()}, {"open_receipts", open}, {"refused", json::array()}};
  } else if (what == "person") {
    json rows = json::array();
    const json owns = file_.value("owns", json::object());
    for (const json& o : owns.value(who, json::array())) {
      json row = o;
      auto it = here_.find(change_key(who, o.value("kind", json()), o.value("id", json())));
      // Null means no change was made here, which differs from a change to false.
      row["here"] = it != here_.end() ? it->second : json(nullptr);
      rows.push_back(std::move(row));
    }
    // Changes here to things Roblox does not report.
    for (const auto& [k, v] : here_) {
      if (k.rfind(who + " ", 0) != 0) continue;
      bool listed = false;
      for (const json& o : owns.value(who, json::array()))
        listed = listed || k == change_key(who, o.value("kind", json()), o.value("id", json()));
      if (listed) continue;
      // Only the first two spaces split the key, so a text id may hold spaces itself.
      const auto a = k.find(' '), b = k.find(' ', a + 1);
      rows.push_back({{"kind", json::parse(k.substr(a + 1, b - a - 1), nullptr, false)},
                      {"id", json::parse(k.substr(b + 1), nullptr, false)}, {"name", ""}, {"there", false},
                      {"here", v}});
    }
    r = {{"rows", rows}};
  } else if (what == "goods") {
    r = {{"l", file_.value("goods", json::array())}};
  } else if (what == "sales") {
    r = {{"orders", file_.value("orders", json::array())}, {"receipts", file_.value("receipts", json::array())}};
  } else if (what == "set") {
    const json kind = msg.value("kind", json()), id = msg.value("id", json()), on = msg.value("on", json());
    if (!kind.is_string() || !(id.is_number_integer() || id.is_string())) return "A kind and an id are needed";
    // A null "on" takes the change back, and the person's row shows "here" as null again.
    if (on.is_null())
      here_.erase(change_key(who, kind, id));
    else
      here_[change_key(who, kind, id)] = on;
  } else if (what == "reset") {
    // Erasing returns the next entry, so the iterator is stepped only past entries that stay.
    for (auto it = here_.begin(); it != here_.end();) it = it->first.rfind(who + " ", 0) == 0 ? here_.erase(it) : ++it;
  } else if (what == "refund" || what == "again") {
    const char* list = what == "refund" ? "orders" : "receipts";
    const char* key = what == "refund" ? "n" : "id";
    const json want = msg.value(what == "refund" ? "order" : "id", json());
    bool found = false;
    // A list the file lacks is created here as null, which loops zero times and ends in the
    // refusal below.
    for (json& e : file_[list])
      if (e.value(key, json()) == want) {
        e["state"] = what == "refund" ? "refunded" : "open";
        found = true;
      }
    if (!found) return what == "refund" ? "No such purchase" : "No such receipt";
  } else {
    return "The test server does not do shop \"" + what + "\"";
  }
  return "";
}

}  // namespace kiv::testserver
