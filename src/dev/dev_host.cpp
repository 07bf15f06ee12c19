#include "dev/dev_host.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "camera_rig.h"
#include "dev/dev_type.h"
#include "dev/free_camera.h"
#include "main_node.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/scene_tree.h"

namespace kiv {

bool DevHost::perf_on = false;
std::unique_ptr<FreeCamera> DevHost::fly;

DevHost::DevHost() : Node("Dev") { log_.hook(); }

void DevHost::perf_add(std::string_view, double) {}

void DevHost::session(std::string_view token, bool stats, bool) {
  token_ = std::string(token);
  allowed = token.empty() ? "no" : "yes";
  diagnostics = !token.empty() || stats;
}

void DevHost::packet(int direction, std::size_t bytes) {
  if (direction >= 0 && direction < 3) traffic[direction] += bytes;
}

namespace {

using nlohmann::json;

json failure(std::string_view why) { return json{{"ok", false}, {"why", std::string(why)}}; }

// The toast after the character was brought.
std::string landed(Vec3 at) {
  char text[128];
  std::snprintf(text, sizeof text, "Your character is at %.0f, %.0f, %.0f", double(at.x), double(at.y),
                double(at.z));
  return text;
}

json tp_request(Vec3 at) { return json{{"do", "tp"}, {"at", {at.x, at.y, at.z}}}; }

// Pushed log text is plain text of bounded length.
constexpr std::size_t PUSHED_TEXT_MOST = 4000;

}  // namespace

void DevHost::exit_tree() {
  // The slots are the process's: a camera left in them would outlive its host.
  fly.reset();
  unlocked = false;
}

bool DevHost::keys() { return fly != nullptr || DevType::typing > 0; }

bool DevHost::grab(bool want) {
  if (fly) return fly->looks || fly->turning;
  return want && !unlocked;
}

Transform3D DevHost::eye(Main&, const Transform3D& view, double dt, double& fov) {
  if (!fly) return view;
  return fly->place(fov, dt);
}

void DevHost::flight(bool on) {
  if (on == (fly != nullptr)) return;
  if (on) {
    // The game camera as it placed itself last, before any flight took it over.
    auto camera = std::make_unique<FreeCamera>();
    camera->begin(this, main ? main->game_eye : Transform3D{}, main ? main->game_fov : CameraRig::FOV);
    // Mouse-look starts off while a developer panel is open; the panels come with the desk.
    camera->looks = true;
    fly = std::move(camera);
  } else {
    fly.reset();
  }
  if (main) main->mouse();
}

void DevHost::bring() {
  if (allowed != "yes" || !fly) return;
  spawn(bring_to(fly->at), this);
}

Task<void> DevHost::bring_to(Vec3 target) {
  json request = tp_request(target);
  const json reply = co_await ask(std::move(request));
  if (reply.value("ok", false)) {
    say(landed(target));
  } else {
    say(reply.value("why", std::string("The server did not answer")));
  }
}

void DevHost::say(std::string_view text) {
  toast = std::string(text);
  toast_until = Main::ms() + TOAST_MS;
  log_.add("info", text, "tools");
}

void DevHost::hear(const json& message) {
  if (!message.is_object()) return;
  if (auto n = message.find("n"); n != message.end()) {
    // A reply: kept only while its request waits; anything else of it is not read here.
    const auto number = json_in::integer(*n);
    if (number && waiting_.contains(*number)) answers[*number] = message;
    return;
  }
  push(message);
}

void DevHost::push(const json& message) {
  std::string side = "server";
  if (auto f = message.find("from"); f != message.end() && f->is_string() && *f == "bridge") side = "bridge";
  if (auto l = message.find("log"); l != message.end() && l->is_array()) {
    for (const json& e : *l) {
      if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) continue;
      std::string level = e[0].get<std::string>();
      if (level != "error" && level != "warn" && level != "info" && level != "print") level = "print";
      std::int64_t count = 1;
      if (e.size() > 2)
        if (auto c = json_in::integer(e[2]); c && *c >= 1) count = *c;
      double at = 0;
      if (e.size() > 3 && e[3].is_number() && std::isfinite(e[3].get<double>()) && e[3].get<double>() > 0)
        at = e[3].get<double>() / 1000;
      log_.add(level, log::outside(e[1].get<std::string>(), PUSHED_TEXT_MOST), side, "", count, at);
    }
  }
  if (auto st = message.find("stats"); st != message.end() && st->is_object())
    (side == "bridge" ? bridge : server) = *st;
  if (auto sc = message.find("scripts"); sc != message.end() && sc->is_array()) {
    for (const json& e : *sc) {
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
      json entry = e;
      entry["side"] = side;
      scripts[side + ":" + e["name"].get<std::string>()] = std::move(entry);
    }
  }
  // "prof" spans belong to the MicroProfiler, which this build does not have: dropped.
}

Task<json> DevHost::ask(json request) {
  if (allowed != "yes" || !main) co_return failure("Developer access required");
  if (!request.is_object()) co_return failure("The server did not answer");
  const auto d = request.find("do");
  const std::string what = d != request.end() && d->is_string() ? d->get<std::string>() : "";
  if (what == "set" || what == "att" || what == "tag" || what == "get" || what == "del") {
    // Edits of the client's own script VM never leave the client; they need the inspection
    // model, which this build does not have.
    if (auto id = request.find("id"); id != request.end()) {
      if (auto v = json_in::integer(*id); v && *v >= CLIENT_VM_IDS) co_return failure("No client inspector");
    }
  }
  const std::int64_t n = ++asked;
  request["t"] = "dev";
  request["n"] = n;
  waiting_.insert(n);
  main->say(request);
  const double deadline = Main::ms() + (what == "run" ? RUN_WAIT_MS : WAIT_MS);
  Main* m = main;
  while (!answers.contains(n) && Main::ms() < deadline && m->live && tree())
    co_await tree()->process_frame.next();
  waiting_.erase(n);
  auto it = answers.find(n);
  if (it == answers.end()) co_return failure("The server did not answer");
  json reply = std::move(it->second);
  answers.erase(it);
  const auto ok = reply.find("ok");
  json out{{"ok", ok != reply.end() && ok->is_boolean() && ok->get<bool>()}};
  if (auto w = reply.find("why"); w != reply.end() && w->is_string()) out["why"] = *w;
  json r = reply.value("r", json::object());
  out["r"] = r.is_object() ? r : json::object();
  co_return out;
}

}  // namespace kiv
