/*
 * Turns one developer request into a DevAnswer, which the caller sends out. The log line is set
 * first, so it is there even when no reply is. Edits, data and shop requests go to shared objects
 * that answer an empty text on success or the reason for a refusal, and that text decides the
 * shape of the reply.
 */
#include "dev_requests.h"

#include "dev_data.h"
#include "dev_edits.h"
#include "dev_shop.h"
#include "dev_stats.h"
#include "output.h"

namespace kiv::testserver {

using nlohmann::json;

DevAnswer dev_request(const json& msg, bool granted, bool quiet, double now_ms, int players) {
  DevAnswer a;
  const auto d = msg.find("do");
  const std::string what = d != msg.end() && d->is_string() ? d->get<std::string>() : "";
  a.line = "recv dev " + printable(what);
  const auto n = msg.find("n");
  if (n == msg.end() || !n->is_number_integer() || quiet) return a;
  json reply{{"t", "dev"}, {"n", *n}, {"ok", true}};
  // Access is tested before any operation, so a refused request changes no state and leaves ops
  // and subscribe unset.
  if (!granted) {
    reply = {{"t", "dev"}, {"n", *n}, {"ok", false}, {"why", "Developer access required"}};
  } else if (what == "hi" || what == "tp") {
  } else if (what == "sub") {
    const auto on = msg.find("on");
    // Anything but a true "on" counts as off. The field stays empty for other operations, so the
    // caller can tell "off" from "not a sub".
    a.subscribe = on != msg.end() && on->is_boolean() && on->get<bool>();
    if (*a.subscribe) {
      a.pushes.push_back(
          {{"t", "dev"},
           {"from", "server"},
           {"log", json::array({json::array({"info", "test server: log lines on", 1, now_ms})})},
           {"stats", server_stats(now_ms, players)}});
    }
  } else if (DevEdits::is_edit(what)) {
    json r, ops;
    if (std::string why = DevEdits::shared().edit(msg, r, ops); !why.empty()) {
      reply = {{"t", "dev"}, {"n", *n}, {"ok", false}, {"why", why}};
    } else {
      reply["r"] = std::move(r);
      // The ops travel apart from the reply because they are for every client; for "tag" and "get"
      // they are an empty array.
      a.ops = std::move(ops);
    }
  } else if (what == "data") {
    json r;
    if (std::string why = DevData::shared().request(msg, r, now_ms); !why.empty())
      reply = {{"t", "dev"}, {"n", *n}, {"ok", false}, {"why", why}};
    else
      reply["r"] = std::move(r);
  } else if (what == "shop") {
    json r;
    if (std::string why = DevShop::shared().request(msg, r); !why.empty())
      reply = {{"t", "dev"}, {"n", *n}, {"ok", false}, {"why", why}};
    else
      reply["r"] = std::move(r);
  } else if (what == "run") {
    const auto src = msg.find("src");
    // Only the length is used, in bytes; a missing or non-text "src" counts as 0.
    const std::size_t size = src != msg.end() && src->is_string() ? src->get<std::string>().size() : 0;
    reply["r"] = {{"text", "The test server runs no scripts (" + std::to_string(size) + " bytes given)"}};
  } else {
    reply = {{"t", "dev"}, {"n", *n}, {"ok", false}, {"why", "The test server does not do \"" + what + "\""}};
  }
  a.reply = std::move(reply);
  return a;
}

}  // namespace kiv::testserver
