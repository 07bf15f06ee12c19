#pragma once
// Test controls of the game sessions, under "/test/session/":
//   POST send[?binary=1][&times=N]  the request body goes to every open game session, as one
//                               text message (or one binary frame), N times (at most 100000)
//   GET  close?code=N&reason=R  every open game session closes with that code and reason
//   GET  mute?on=1              later hellos are not answered (on=0 answers them again)
//   GET  dev?quiet=1            developer requests are not answered (quiet=0 answers them again)
//   GET  pings?answer=0         pings get no pong (answer=1 answers them again)
//   GET  note?m=TEXT            a "note" with that text
//   GET  hp?hp=N                an "hp" for each session's own player (N a finite number)
//   GET  sim?signin=1           a "sim" whose "signin" is true (0: false)
//   GET  players                the "players" list again
//   GET  people                 teams, Player instances with leaderstats and two made-up players
//                               (people_ops.h), then the "players" list that names them
//   GET  tools                  the players' characters (unless the session has them) with a
//                               Backpack of Tools each (tool_ops.h)
//   GET  late                   a streamed place's second "place" message (stream.h)
//   GET  car?model=NAME         grants the own player a car of that model (a new car entity it
//                               drives, with speed, revolutions, gear and lights), then "players"
// Each answers how many sessions it reached, as {"sessions": n}.
#include <charconv>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sessions.h"

namespace kiv::testserver {

struct SessionAnswer {
  int status = 200;
  std::string body;
};

// Nothing when the path is not a session control.
inline std::optional<SessionAnswer> session_control(const std::string& path, bool post, std::string body,
                                                    const std::map<std::string, std::string>& query) {
  if (!path.starts_with("/test/session/")) return std::nullopt;
  std::string what = path.substr(14);
  auto arg = [&](const char* k) {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  auto& sessions = Sessions::shared();
  int n = 0;
  if (what == "send" && post) {
    bool binary = arg("binary") == "1";
    int times = 1;
    if (std::string t = arg("times"); !t.empty()) {
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), times);
      if (ec != std::errc() || end != t.data() + t.size() || times < 1 || times > 100000)
        return SessionAnswer{400, "bad times"};
    }
    n = sessions.each([&](GameLink& s) {
      for (int i = 0; i < times; ++i) s.push(body, !binary);
    });
  } else if (what == "close") {
    std::string text = arg("code");
    int code = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || end != text.data() + text.size() || code < 1000 || code > 4999)
      return SessionAnswer{400, "bad code"};
    std::string reason = arg("reason");
    n = sessions.each([&](GameLink& s) { s.kick(code, reason); });
  } else if (what == "mute") {
    sessions.mute = arg("on") != "0";
  } else if (what == "dev") {
    sessions.dev_quiet = arg("quiet") != "0";
  } else if (what == "pings") {
    sessions.pings_unanswered = arg("answer") == "0";
  } else if (what == "note" || what == "hp" || what == "sim" || what == "players" || what == "car" ||
             what == "people" || what == "tools" || what == "late") {
    if (what == "hp") {
      std::string v = arg("hp");
      double hp = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), hp);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(hp))
        return SessionAnswer{400, "bad hp"};
    }
    n = sessions.each([&](GameLink& s) { s.act(what, query); });
  } else {
    return SessionAnswer{404, "not found"};
  }
  return SessionAnswer{200, nlohmann::json{{"sessions", n}}.dump()};
}

}  // namespace kiv::testserver
