// The phone profile's diagnostic entry: switches that turn parts of the picture or the client off
// and on, followed by a measurement, and queries answered from the client's own state.
#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "assets.h"
#include "core/fingers.h"
#include "core/insets.h"
#include "core/settings.h"
#include "core/ui.h"
#include "main_node.h"
#include "phone.h"
#include "phone_split.h"
#include "place/game_vm.h"
#include "place/prompts.h"
#include "platform/engine.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/lamps.h"
#include "scene/tree_.h"
#include "world/env.h"
#include "world/near.h"
#include "world/world.h"

namespace kiv {

namespace {

using json = nlohmann::json;

double tenth(double v) { return std::round(v * 10) / 10; }

// Commands may carry switches as text. Only "true" and "1" count as on among strings, so "on" or
// "True" is off, as are null, arrays and objects.
bool truthy(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return v.get<std::string>() == "true" || v.get<std::string>() == "1";
  return false;
}

// Text must be a number to its very end: "1.5" gives 1.5, while "1.5x", "inf" and "nan" give 0,
// like every other kind of value.
double number(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    char* end = nullptr;
    const std::string& s = v.get_ref<const std::string&>();
    const double d = std::strtod(s.c_str(), &end);
    if (end && *end == '\0' && std::isfinite(d)) return d;
  }
  return 0;
}

// A node's class as written in the source, without the namespace: the name of what it runs.
std::string kind_of(const Node& n) {
  // Node is polymorphic, so this names the object's real class and not the type of the reference.
  const char* raw = typeid(n).name();
  int status = 0;
  // The demangler returns memory from malloc, hence `free` as the deleter. If it fails, the raw
  // name is used.
  std::unique_ptr<char, void (*)(void*)> named(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                               std::free);
  std::string out = status == 0 && named ? named.get() : raw;
  // Cuts after the last "::", so "kiv::Split" becomes "Split".
  if (const auto at = out.rfind("::"); at != std::string::npos) out.erase(0, at + 2);
  return out;
}

// Waits for `count` frame signals. The tree is asked for again each round because the main node
// may have left it during the wait; false means that it has.
Task<bool> frames(Main& m, int count) {
  for (int i = 0; i < count; ++i) {
    SceneTree* t = m.tree();
    if (!t) co_return false;
    co_await t->process_frame.next();
  }
  co_return m.tree() != nullptr;
}

// Rounds down: one byte short of a MiB counts as 0.
long long mib(std::uint64_t bytes) { return static_cast<long long>(bytes / 1048576); }

// The three frames let a switch just made take effect before the clock and the frame counter are
// read. Each wait is followed by a check that the main node is still in a tree, and an error text
// is the answer if not.
Task<json> measure(Main& m) {
  if (!co_await frames(m, 3)) co_return json("ERROR the client left");
  RenderServer* rs = Engine::render();
  const double began = Main::ms();
  const std::uint64_t drawn = rs ? rs->stats().frames : 0;
  SceneTree* t = m.tree();
  if (!t) co_return json("ERROR the client left");
  co_await t->wait(Phone::measure_s);
  if (!m.tree()) co_return json("ERROR the client left");
  // Fetched again, since the pointer from before the wait may no longer be the current renderer.
  rs = Engine::render();
  const double elapsed = Main::ms() - began;
  const FrameStats none;
  const FrameStats& s = rs ? rs->stats() : none;
  // The counters are unsigned: if the count now is lower than at the start, say 20 after 500, the
  // minimum makes the difference 0 instead of a huge number.
  const double frames_drawn = rs ? double(s.frames - std::min(drawn, s.frames)) : 0;
  // 180 frames in 3000 ms give 16.7. With no frame drawn the divisor is 1, so the whole elapsed
  // time stands here.
  co_return json{{"ms per frame", tenth(elapsed / std::max(frames_drawn, 1.0))},
                 {"graphics", tenth(s.gpu_ms)},
                 {"drawing on the processor", tenth(s.cpu_render_ms + s.cpu_build_ms)},
                 // The engine does not time the per-frame callbacks.
                 {"scripts", 0.0},
                 {"scale", rs ? rs->viewport_render_scale(rs->main_viewport()) : 1.0f},
                 {"level", Settings::level_index(Settings::text("quality"))},
                 {"draws", s.counters.draw_calls},
                 {"triangles", s.counters.triangles},
                 {"video MB", mib(s.texture_bytes + s.mesh_bytes + s.batch_bytes)},
                 {"textures MB", mib(s.texture_bytes)},
                 {"buffers MB", mib(s.mesh_bytes + s.batch_bytes)}};
}

// Changes one environment field of the main world as the renderer holds it.
template <class F>
void environment(F&& change) {
  RenderServer* rs = Engine::render();
  if (!rs) return;
  const Environment* now = rs->world_environment(rs->main_world());
  if (!now) return;
  // The renderer hands out a read-only view, so the change is made on a copy that is then set
  // whole; the other fields keep their values.
  Environment e = *now;
  change(e);
  rs->world_set_environment(rs->main_world(), e);
}

// Reads the main viewport's quality, lets `change` edit it and writes all of it back, so one
// switch leaves the other quality fields alone.
void view_quality(const std::function<void(ViewQuality&)>& change) {
  RenderServer* rs = Engine::render();
  if (!rs) return;
  ViewQuality q = rs->viewport_quality(rs->main_viewport());
  change(q);
  rs->viewport_set_quality(rs->main_viewport(), q);
}

// Takes a setting's index, not a sample count: 2 means x4, and 4 falls through to off.
Msaa msaa_of(int setting) {
  switch (setting) {
    case 1:
      return Msaa::x2;
    case 2:
      return Msaa::x4;
    case 3:
      return Msaa::x8;
    default:
      return Msaa::off;
  }
}

// A switch by name; false for a name that is none.
bool toggle(Main& m, const std::string& action, const json& value) {
  // A known name answers true even when its target is absent, such as no renderer or no world;
  // `step` then measures an unchanged picture.
  RenderServer* rs = Engine::render();
  const bool on = truthy(value);
  if (action == "shadow") {
    Env* env = m.world ? m.world->environment() : nullptr;
    if (rs && env)
      if (const Light* sun = rs->light(env->sun)) {
        // Works on a copy of the light, so only its shadow flag changes.
        Light l = *sun;
        l.shadows = on;
        rs->light_set(env->sun, l);
      }
  } else if (action == "glow") {
    view_quality([on](ViewQuality& q) { q.glow = on; });
  } else if (action == "scale") {
    const double k = number(value);
    // The setting holds whole percent as text: 0.75 is stored as "75", while the renderer gets the
    // factor itself.
    Settings::v["resolution"] = std::to_string(static_cast<long long>(std::lround(k * 100)));
    if (rs) rs->viewport_set_render_scale(rs->main_viewport(), float(k));
  } else if (action == "msaa") {
    view_quality([n = int(number(value))](ViewQuality& q) { q.msaa = msaa_of(n); });
  } else if (action == "flat") {
    // Inverted: turning "flat" on stops the main viewport.
    if (rs) rs->viewport_set_active(rs->main_viewport(), !on);
  } else if (action == "lamps") {
    for (Node* n : Phone::all(m))
      if (auto* lamp = dynamic_cast<LampLight*>(n)) lamp->set_visible(on);
  } else if (action == "hud") {
    if (m.ui) m.ui->visible = on;
  } else if (action == "glass") {
    if (SceneTree* t = m.tree())
      for (Node* n : t->group("glass")) {
        // Members of the group may be 3D nodes or controls, so both kinds are tried.
        if (auto* n3 = dynamic_cast<Node3D*>(n)) n3->set_visible(on);
        if (Control* c = n->as_control()) c->set_visible(on);
      }
  } else if (action == "compositor") {
    // The main camera draws no compositor effects in this client: nothing to remove.
  } else if (action == "sky") {
    environment([on](Environment& e) { e.background = on ? Background::sky : Background::clear_colour; });
  } else if (action == "fog") {
    environment([on](Environment& e) { e.fog = on; });
  } else if (action == "adjust") {
    environment([on](Environment& e) { e.adjustments = on; });
  } else if (action == "draw") {
    if (rs) rs->set_picture(int(number(value)));
  } else if (action == "vsync") {
    // The platform window offers no switch for vertical sync.
  } else if (action == "lut") {
    // The value is not read: this switch only takes the table away.
    environment([](Environment& e) { e.colour_correction = TextureId::none; });
  } else if (action == "see") {
    if (m.world) m.world->see(float(number(value)));
  } else if (action == "off" || action == "on") {
    // Here the value is a class name as `who` lists it, and the action is the direction. The match
    // is on the exact class, so nodes of a derived class are left as they are; a value that is not
    // text matches nothing.
    const std::string name = value.is_string() ? value.get<std::string>() : "";
    for (Node* n : Phone::all(m))
      if (kind_of(*n) == name) {
        // Both callbacks are set together, so "on" also starts one that was not running before.
        n->set_process(action == "on");
        n->set_physics_process(action == "on");
      }
  } else {
    return false;
  }
  return true;
}

// Counts by class the nodes that have a per-frame or a physics callback running; one with both
// counts once.
json who(Main& m) {
  json out = json::object();
  for (Node* n : Phone::all(m))
    if (n->processing() || n->physics_processing()) {
      // The first lookup creates a null entry, which is not a number and so becomes 1; later nodes
      // of the class add to it.
      json& count = out[kind_of(*n)];
      count = count.is_number() ? count.get<int>() + 1 : 1;
    }
  return out;
}

// The rectangle, as x, y, width and height, of the first card in order that is really on screen;
// null when there is none.
json prompt(Main& m) {
  if (!m.prompts) return nullptr;
  for (std::int64_t id : m.prompts->order) {
    auto it = m.prompts->shown.find(id);
    // An id in the order may have no card, so it is looked up and skipped if missing.
    if (it == m.prompts->shown.end()) continue;
    const Prompts::Card& c = it->second;
    if (c.going || !c.drawn || !c.back || !c.back->visible_in_tree()) continue;
    return json::array({c.rect.x, c.rect.y, c.rect.w, c.rect.h});
  }
  return nullptr;
}

// The keys are the same with or without a VM. Only "vm" and "parts" are ever filled in; the others
// stay 0.
json cpu(Main& m) {
  json out = {{"vm", 0.0},      {"parts", json::object()}, {"bodies", 0.0},
              {"process", 0.0}, {"physics", 0.0},          {"ms", 0.0}};
  if (m.vm) {
    out["vm"] = m.vm->took;
    for (const auto& [k, v] : m.vm->parts) out["parts"][k] = v;
  }
  return out;
}

json mem(Main& m) {
  int meshes = 0, textures = 0, sounds = 0;
  // Assets are sorted by the first letter of their key; keys with another letter are held but not
  // counted.
  for (const auto& [key, held] : Assets::loaded) {
    if (key.empty()) continue;
    const char c = key[0];
    if (c == 'm') ++meshes;
    if (c == 't' || c == 'w' || c == 'o') ++textures;
    if (c == 'a') ++sounds;
  }
  // The cast gives null both for no world and for a world of another class; "squares" is then an
  // empty object.
  auto* near = dynamic_cast<Near*>(m.world);
  const SceneTree* t = m.tree();
  const long long nodes = t ? static_cast<long long>(t->node_count()) : 0;
  return json{{"squares", near ? near->state() : json::object()},
              // The process's resident memory, 0 where the status file is missing.
              {"static MB", std::max(Phone::status_mib({"VmRSS:"}), 0LL)},
              {"pictures MB", Phone::pictures.load() >> 20},
              {"meshes", meshes},
              {"textures", textures},
              {"sounds", sounds},
              // The platform counts no objects beside its nodes.
              {"objects", 0},
              {"nodes", nodes},
              {"vm MB", 0},
              {"instances", m.dm ? m.dm->all.size() : 0},
              {"batches", m.world ? m.world->drawn.value("batches", 0) : 0}};
}

Task<json> keyboard(Main& m, json command) {
  // The pretended keyboard height stays set after the answer. Without a value the present state is
  // only read.
  if (command.size() > 2) Fingers::fake_keys = float(number(command[2]));
  // Gives the interface two frames to react to the new height before its offset is read.
  if (!co_await frames(m, 2)) co_return json("ERROR the client left");
  const float keys = Fingers::keys();
  // With a view 800 high and keys of 300 the top is at 500; 0 means no keyboard. An upward shift
  // is a negative offset, so the sign is turned: −120 is reported as 120.
  co_return json{{"top", keys > 0 ? double(Insets::size.y - keys) : 0.0},
                 {"lifted", m.ui ? double(-m.ui->offset.y) : 0.0}};
}

}  // namespace

// Switches are tried before queries, and only with a value. A command that is no array, is too
// short or has no text as its action gets an empty name and ends in the plain measurement.
Task<nlohmann::json> Phone::step(Main& m, nlohmann::json command) {
  const std::string action =
      command.is_array() && command.size() > 1 && command[1].is_string() ? command[1].get<std::string>() : "";
  // Presence is what counts: a null in third place is still a value, and on/off switches read it
  // as off.
  const bool valued = command.is_array() && command.size() > 2;
  // "keyboard" may carry a value too; `toggle` does not know that name, so the command goes on to
  // the queries below.
  if (valued && toggle(m, action, command[2])) {
    auto job = measure(m);
    co_return co_await job;
  }
  if (action == "cam") co_return json{{"yaw", m.rig.yaw}, {"pitch", m.rig.pitch}, {"zoom", m.rig.zoom}};
  if (action == "keyboard") {
    auto job = keyboard(m, std::move(command));
    co_return co_await job;
  }
  if (action == "prompt") co_return prompt(m);
  if (action == "cars") co_return json(m.car_names);
  if (action == "back") {
    m.back();
    co_return true;
  }
  if (action == "again") {
    m.return_();
    co_return true;
  }
  if (action == "who") co_return who(m);
  if (action == "split") {
    // The timer node is added under the main node itself and removed when the run ends.
    auto job = Split::run(m);
    co_return co_await job;
  }
  if (action == "cpu") co_return cpu(m);
  if (action == "mem") co_return mem(m);
  // Reached by unknown names and by switch names without a value, so "glow" alone measures the
  // picture as it is.
  auto job = measure(m);
  co_return co_await job;
}

}  // namespace kiv
