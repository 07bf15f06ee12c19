/*
 * Answers automation steps for the interface: run picks a branch by the step's name, and the
 * branches either read the HUD into JSON, change a setting or a part of the interface, or push
 * synthetic input events into the engine's queue. Steps that only read or set answer at once.
 * Those that imitate a person or measure time are coroutines that wait on the scene tree through
 * frames and seconds, and stop with false when the tree is gone. Two static stores outlast single
 * steps: answers collects pressed notification captions for "state", and held keeps finger
 * positions between "finger" steps.
 */
#include "core/steps.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/bubbles.h"
#include "core/chat.h"
#include "core/glass.h"
#include "core/hints.h"
#include "core/hotbar.h"
#include "core/icons.h"
#include "core/insets.h"
#include "core/menu.h"
#include "core/notify.h"
#include "core/people.h"
#include "core/settings.h"
#include "core/tags.h"
#include "core/topbar.h"
#include "core/ui.h"
#include "core/voice.h"
#include "core/words.h"
#include "dev/control.h"
#include "dev/steps.h"
#include "launch/launch.h"
#include "main_node.h"
#include "place/prompts.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/json_in.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "scene/avatar.h"
#include "scene/tree_.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// Gives the fallback for a step that is no list, is too short or holds another type there, so
// trailing arguments may be left off. The size check has to come before the index, because reading
// past the end of a const JSON array is undefined.
std::string arg_text(const json& step, std::size_t i, std::string_view fallback = "") {
  if (!step.is_array() || i >= step.size() || !step[i].is_string()) return std::string(fallback);
  return step[i].get<std::string>();
}

double arg_number(const json& step, std::size_t i, double fallback) {
  return DevSteps::number(step, i, fallback);
}

// Only a JSON boolean counts; 1 or "true" gives the fallback.
bool arg_bool(const json& step, std::size_t i, bool fallback) {
  if (!step.is_array() || i >= step.size() || !step[i].is_boolean()) return fallback;
  return step[i].get<bool>();
}

// The chat window's configuration as the game set it, defaults filled in.
json conf(const Chat& c) {
  static const std::map<std::string_view, std::vector<std::string_view>> KEYS = {
      {"window", {"on", "w", "h", "x", "y", "px", "clear", "edgeClear"}},
      {"bar", {"on", "key", "px", "clear"}},
      {"tabs", {"on"}}};
  json out = json::object();
  for (const auto& [part, keys] : KEYS)
    for (std::string_view k : keys) out[std::string(part)][std::string(k)] = c.get_(part, k);
  return out;
}

json area(std::string_view kind) {
  const auto a = Insets::area(kind);
  return json::array({a[0], a[1], a[2], a[3]});
}

// Waits for n process frames. The tree is fetched again on each turn because it may be gone once
// the coroutine resumes; false then tells the caller to send no more input. With n at 0 it answers
// true without looking at the tree.
Task<bool> frames(Main* main, int n) {
  for (int i = 0; i < n; ++i) {
    SceneTree* t = main ? main->tree() : nullptr;
    if (!t) co_return false;
    co_await t->process_frame.next();
  }
  co_return true;
}

// Checks the tree before the wait only; true means the time has passed, not that the tree is still
// there.
Task<bool> seconds(Main* main, double s) {
  SceneTree* t = main ? main->tree() : nullptr;
  if (!t) co_return false;
  co_await t->wait(s);
  co_return true;
}

// The first descendant of `root` by that name, depth first in child order; null when none.
const Control* named_under(const Node* root, std::string_view name) {
  if (!root) return nullptr;
  // The root itself is never compared. Nodes that are not controls cannot match, but their
  // children are still searched.
  for (const auto& child : root->children()) {
    if (const auto* c = dynamic_cast<const Control*>(child.get()); c && c->name() == name) return c;
    if (const Control* below = named_under(child.get(), name)) return below;
  }
  return nullptr;
}

Vec2 centre_of(const Control& c) {
  const Rect2 r = c.global_rect();
  return {r.x + r.w / 2, r.y + r.h / 2};
}

}  // namespace

// Callers give interface units while events carry screen pixels, hence the density factor: at
// density 2 the point (100, 40) is sent as (200, 80).
void CoreSteps::press(Vec2 point, bool down) {
  MouseButtonEvent b;
  b.button = 1;
  b.pressed = down;
  b.position = Float2{point.x * Insets::density, point.y * Insets::density};
  Engine::input().push(b);
}

void CoreSteps::move(Vec2 point) {
  MouseMotionEvent m;
  m.position = Float2{point.x * Insets::density, point.y * Insets::density};
  m.buttons = 1;
  Engine::input().push(m);
}

// Takes a snapshot without waiting. Each interface part may be absent, so it is tested before use
// and answers false, 0, null or an empty value instead; the set of keys therefore stays the same
// and a test can read them before the HUD is built.
json CoreSteps::state(Main& main) {
  UI* ui = main.ui;
  json s = json::object();
  s["signins"] = ui ? ui->asked : 0;
  s["signin"] = ui ? ui->signed_out : false;
  s["you"] = main.you;
  const Menu* m = ui ? ui->menu_ : nullptr;
  s["menu"] = m && m->is_open();
  s["page"] = m ? m->page : "";
  s["armed"] = m ? m->armed : "";
  const Chat* c = ui ? ui->chat_window : nullptr;
  s["chat"] = c && c->shows();
  s["typing"] = c && c->typing();
  s["list"] = ui && ui->people && ui->people->shown();
  const Hotbar* h = ui ? ui->hotbar : nullptr;
  const auto held_tool = h ? h->held() : std::nullopt;
  s["held"] = held_tool ? json(*held_tool) : json();
  // An empty slot is written as null rather than skipped, so a tool's index in the list stays its
  // slot index in the bar.
  json order = json::array();
  if (h)
    for (const auto& slot : h->order) order.push_back(slot ? json(*slot) : json());
  s["order"] = order;
  s["fits"] = h ? h->fits : 0;
  s["bag"] = h && h->opened;
  json pack = json::array();
  if (h && h->pack) {
    // Given as corners (left, top, right, bottom), not as a size: a pack at (10, 20) measuring 300
    // by 200 reads [10, 20, 310, 220]. Without a pack the list is empty.
    const Rect2 r = h->pack->global_rect();
    pack = {r.x, r.y, r.x + r.w, r.y + r.h};
  }
  s["pack"] = pack;
  json prompts = json::array();
  // Follows the order of p->order; an id that has no entry in shown is left out.
  if (const Prompts* p = main.prompts)
    for (std::int64_t id : p->order)
      if (auto it = p->shown.find(id); it != p->shown.end()) {
        const json& d = it->second.d;
        prompts.push_back({d.value("key", std::string("E")), d.value("object", std::string()),
                           d.value("action", std::string()), DevSteps::round_to(it->second.part, 2)});
      }
  s["prompts"] = prompts;
  s["cards"] = ui && ui->notes ? ui->notes->cards.size() : 0;
  s["queue"] = ui && ui->notes ? ui->notes->queue.size() : 0;
  s["answers"] = answers;
  // Copies what Tags::step last laid out. "part" is there only while a health bar is drawn, and a
  // tag that is fading out is still listed, with "name" or "health" already false.
  json tags = json::object();
  if (const Tags* t = ui ? ui->tags : nullptr)
    for (const auto& [key, d] : t->drawn) {
      json tag = {
          {"text", d.text}, {"name", d.name}, {"health", d.health}, {"px", d.px}, {"at", {d.at.x, d.at.y}}};
      if (d.part) tag["part"] = *d.part;
      tags[key] = std::move(tag);
    }
  s["tags"] = tags;
  s["health"] = ui && ui->topbar && ui->topbar->health && ui->topbar->health->shown;
  s["glass"] = Glass::copies;
  const Control* f = Control::focused();
  s["focus"] = f ? f->name() : "";
  json accounts = json::array();
  // A record without a uid repeats its id in the second place, so each entry has three values.
  for (const PlayerRecord& p : main.players) accounts.push_back({p.id, p.uid.value_or(p.id), p.name});
  s["accounts"] = accounts;
  return s;
}

// Answers null without a chat window, and an empty "hints" object when the window has no hints.
json CoreSteps::chat(Main& main) {
  const Chat* c = main.ui ? main.ui->chat_window : nullptr;
  if (!c) return json();
  json hints = json::object();
  if (const Hints* h = c->hints) {
    json rows = json::array();
    for (const auto& e : h->rows) {
      // At most twelve rows are copied to keep the answer short; "all" and "shown" are counted
      // from the full lists, so they may differ from the number of rows here.
      if (rows.size() >= 12) break;
      rows.push_back({e[0], e[1]});
    }
    hints = json{{"all", h->all.size()},
                 {"open", h->visible_in_tree()},
                 {"rows", rows},
                 {"sel", h->sel},
                 {"shown", std::min<std::size_t>(h->rows.size(), std::size_t(Hints::MOST))}};
  }
  json lines = json::array();
  const auto& all = c->lines();
  // Takes the last three lines, oldest first: with 10 lines it starts at index 7. The comparison
  // comes before the subtraction because the size is unsigned and 2 - 3 would wrap to a huge
  // index.
  for (std::size_t i = all.size() > 3 ? all.size() - 3 : 0; i < all.size(); ++i) lines.push_back(all[i].text);
  return json{{"hints", hints},
              {"text", c->box ? c->box->text() : ""},
              {"conf", conf(*c)},
              {"on", c->on},
              {"wanted", c->wanted},
              {"visible", c->shows()},
              {"box", c->box && c->box->visible_in_tree()},
              {"typing", c->typing()},
              {"lines", lines}};
}

// Flattens the player list to text, one string per row: a player's name followed by its stats in
// short form, a heading's own text, or the translated count of the players left out. Without a
// list both keys are still present and empty.
json CoreSteps::board(Main& main) {
  const People* p = main.ui ? main.ui->people : nullptr;
  json cols = json::array();
  json rows = json::array();
  if (!p) return json{{"cols", cols}, {"rows", rows}};
  for (const auto& c : p->cols()) cols.push_back(c);
  for (const BoardRow& r : p->rows()) {
    if (r.kind == BoardRow::Kind::more) {
      rows.push_back(Words::say("%d more", {static_cast<long long>(r.more)}));
    } else if (r.kind != BoardRow::Kind::player) {
      rows.push_back(r.head);
    } else {
      std::string line = r.name;
      for (const json& v : r.stats) line += " " + People::short_(v);
      rows.push_back(line);
    }
  }
  return json{{"cols", cols}, {"rows", rows}};
}

json CoreSteps::insets() {
  return json{{"size", {Insets::size.x, Insets::size.y}},
              {"density", Insets::density},
              {"compact", Insets::compact()},
              {"core", area("CoreUISafeInsets")},
              {"device", area("DeviceSafeInsets")},
              {"none", area("None")},
              {"topbar", area("TopbarSafeInsets")}};
}

// Fills the hot bar with the first `count` names of ITEMS and answers how many were used. The
// count is clamped to the table, so 40 gives 15 and -1 gives 0; without a bar the answer is 0.
json CoreSteps::tools(Main& main, const json& step) {
  Hotbar* h = main.ui ? main.ui->hotbar : nullptr;
  if (!h) return 0;
  const int count = std::clamp(int(arg_number(step, 2, 0)), 0, int(ITEMS.size()));
  const bool icons = arg_bool(step, 3, false);
  // Choosing a tool then only marks it in the bar: no equip request goes anywhere.
  h->equip = nullptr;
  std::vector<ToolRecord> list;
  for (int i = 0; i < count; ++i) {
    ToolRecord t;
    // Ids start at 1, one above the index in ITEMS.
    t.id = i + 1;
    t.name = std::string(ITEMS[std::size_t(i)]);
    t.tooltip = t.name;
    // With icons on, every third tool (index 2, 5, 8 and so on) stays without a picture, so the
    // bar has to show both kinds. The others cycle through the five pictures: index 6 takes 6 % 5
    // = 1, "bag".
    if (icons && i % 3 != 2) {
      const std::string_view body = Icons::body(PICTURES[std::size_t(i) % PICTURES.size()]);
      // Rendered at the pixel size of 32 interface units, so density 1.5 gives a 48 pixel image.
      t.picture = std::make_shared<const Image>(Icons::render(body, int(std::lround(32 * Insets::density))));
    }
    list.push_back(std::move(t));
  }
  h->put(list);
  return count;
}

// Expects one of the three names run sends here; whatever is neither "hum" nor "speaks" is handled
// as "icon". Failures answer a text starting with "ERROR", except "hum", which answers false when
// no player fits.
json CoreSteps::feed(Main& main, const std::string& name, const json& step) {
  UI* ui = main.ui;
  if (name == "hum") {
    const std::string who = arg_text(step, 2);
    const json fields = step.size() > 3 && step[3].is_object() ? step[3] : json::object();
    for (const PlayerRecord& p : main.players) {
      // A player whose name fits but whose character has no node yet is passed over, and the
      // search goes on to a later player of the same name.
      if (p.name != who) continue;
      const auto e = main.ents.find(p.char_);
      if (e == main.ents.end() || !e->second || !e->second->node) continue;
      // Merges the fields into the avatar's humanoid properties and leaves the other keys as they
      // were. Tags::bodies copies these properties, so a changed Health reaches the name tag on
      // its next step.
      for (const auto& [k, v] : fields.items()) e->second->node->hum[k] = v;
      return true;
    }
    return false;
  }
  if (name == "speaks") {
    if (!main.voice) return "ERROR the voice component is not running";
    main.voice->speaking.emit(int(arg_number(step, 2, 0)), arg_number(step, 3, 0));
    return true;
  }
  // "icon": a game button on the top bar, named and tipped by its id.
  if (!ui || !ui->topbar) return "ERROR the top bar is not built";
  const std::string id = arg_text(step, 2);
  ui->topbar->add(id, Topbar::Icon(arg_text(step, 3)), id);
  return true;
}

// Shows the interface in three ways in turn and compares the GPU time. The kinds alternate over
// six passes instead of running one after the other, so a slow drift of the GPU's speed touches
// all three alike.
Task<json> CoreSteps::cost(Main* main, int per_kind) {
  RenderServer* rs = Settings::view_server();
  if (!rs || !main || !main->ui) co_return json("ERROR no renderer to measure");
  const ViewportId view = rs->main_viewport();
  // The scale and both settings are saved before the first change, as the end of the method puts
  // back exactly these values.
  const float scale = rs->viewport_render_scale(view);
  const std::string resolution = Settings::text("resolution");
  const std::string quality = Settings::text("quality");
  // A fixed resolution keeps the automatic resolution off the scale while measuring.
  Settings::v["resolution"] = std::string("100");
  Settings::apply("resolution");
  rs->viewport_set_render_scale(view, 0.5f);
  // One index k ties a kind to its samples in times and its result in median; the answer below
  // relies on this order.
  static constexpr std::array<std::string_view, 3> KINDS = {"glass", "plain", "none"};
  std::array<std::vector<double>, 3> times;
  // A failed wait ends the loops through this flag rather than by returning, so the saved settings
  // and scale are still put back.
  bool alive = true;
  for (int pass = 0; pass < 6 && alive; ++pass) {
    for (std::size_t k = 0; k < KINDS.size() && alive; ++k) {
      main->ui->visible = KINDS[k] != "none";
      // The setting only, not applied: it holds off the automatic quality tuning while the
      // picture stays as drawn.
      Settings::v["quality"] = std::string(KINDS[k] == "plain" ? "low" : "high");
      // Six frames go unmeasured after each switch, so that samples do not include drawing from
      // the previous kind.
      alive = co_await frames(main, 6);
      // Each pass takes a sixth of the samples in whole numbers: 120 gives 20 per pass and 120 in
      // all, 100 gives 16 per pass and 96 in all. Below 6 none are taken.
      for (int i = 0; i < per_kind / 6 && alive; ++i) {
        alive = co_await frames(main, 1);
        if (alive) times[k].push_back(rs->stats().gpu_ms);
      }
    }
  }
  main->ui->visible = true;
  // Quality was changed only as a value and needs no apply; the resolution was applied and so is
  // applied again. The saved render scale is set last, so it is what remains whatever the apply
  // did.
  Settings::v["quality"] = quality;
  Settings::v["resolution"] = resolution;
  Settings::apply("resolution");
  rs->viewport_set_render_scale(view, scale);
  std::array<double, 3> median{};
  for (std::size_t k = 0; k < KINDS.size(); ++k) {
    auto& list = times[k];
    std::sort(list.begin(), list.end());
    // For an even count this is the upper of the two middle samples: of 120, index 60. A kind
    // without samples reads -1.
    median[k] = list.empty() ? -1.0 : DevSteps::round_to(list[list.size() / 2], 3);
  }
  // With medians of 1.8, 1.2 and 0.9 ms, "interface" is 1.8 - 0.9 = 0.9 and "glass_over_plain" is
  // 1.8 - 1.2 = 0.6.
  co_return json{{"glass", median[0]},
                 {"plain", median[1]},
                 {"none", median[2]},
                 {"interface", DevSteps::round_to(median[0] - median[2], 3)},
                 {"glass_over_plain", DevSteps::round_to(median[0] - median[1], 3)}};
}

// Arguments are the name of the part to grab, then optionally the target's name, then anything at
// all to keep the button down. An unknown part answers false before any event is sent.
Task<json> CoreSteps::hot_drag(Main* main, json step) {
  const Control* bar = main && main->ui ? main->ui->hotbar : nullptr;
  const std::string from = arg_text(step, 2);
  const Control* grabbed = named_under(bar, from);
  if (!grabbed) co_return json(false);
  const bool targeted = step.size() > 3 && step[3].is_string();
  const std::string to = targeted ? step[3].get<std::string>() : "";
  const Vec2 p = centre_of(*grabbed);
  press(p, true);
  if (!co_await frames(main, 1)) co_return json(false);
  // Walks the pointer from the grabbed centre to 15 right and 5 down, one motion a frame, so that
  // the bar sees a press that travels and not just a click.
  for (int k = 0; k < 6; ++k) {
    move(p + Vec2{3.0f * float(k), float(k)});
    if (!co_await frames(main, 1)) co_return json(false);
  }
  // The bar may have rebuilt its slots while the drag went on: look the target up again.
  bar = main->ui ? main->ui->hotbar : nullptr;
  const Control* target = targeted ? named_under(bar, to) : nullptr;
  // Without a target, or when it is not found any more, the pointer returns to where it started
  // and the drop happens there.
  const Vec2 q = target ? centre_of(*target) : p;
  move(q);
  // Held: the button stays down for a later drag or click to release.
  if (step.size() > 4) co_return json(true);
  // One frame at the target lets the bar take in the motion before the button comes up.
  if (!co_await frames(main, 1)) co_return json(false);
  press(q, false);
  co_await frames(main, 1);
  co_return json(true);
}

// Name and step are taken by value because the coroutine keeps its own copies across waits, where
// a reference could outlive what it refers to.
Task<json> CoreSteps::input(Main* main, std::string name, json step) {
  if (name == "drag") {
    // Two lists are points in interface units; a string in the third place goes to the hot bar's
    // form instead. Anything else answers false.
    if (step.size() > 3 && step[2].is_array() && step[3].is_array()) {
      const Vec2 from{float(arg_number(step[2], 0, 0)), float(arg_number(step[2], 1, 0))};
      const Vec2 to{float(arg_number(step[3], 0, 0)), float(arg_number(step[3], 1, 0))};
      move(from);
      if (!co_await frames(main, 1)) co_return json(false);
      press(from, true);
      // Six equal motions, one a frame, the last landing on `to`: from x = 0 to x = 60 they go to
      // 10, 20 and on to 60.
      for (int k = 1; k <= 6; ++k) {
        if (!co_await frames(main, 1)) co_return json(false);
        move(from + (to - from) * (float(k) / 6.0f));
      }
      if (!co_await frames(main, 1)) co_return json(false);
      press(to, false);
      co_await frames(main, 1);
      co_return json(true);
    }
    if (step.size() > 2 && step[2].is_string()) {
      auto job = hot_drag(main, std::move(step));
      json r = co_await job;
      co_return r;
    }
    co_return json(false);
  }
  if (name == "touch") {
    const std::string wanted = arg_text(step, 2);
    const json shown = Control_::texts(main ? main->ui : nullptr);
    // Taps the first entry whose name or text equals the wanted one and returns, so later
    // duplicates are not touched. The list is a copy, so changes to the interface during the waits
    // do not disturb the loop.
    for (const json& t : shown) {
      if (t.value("name", "") != wanted && t.value("text", "") != wanted) continue;
      const json& r = t["rect"];
      TouchEvent e;
      // Rectangles are left, top, width and height in interface units: [100, 40, 80, 20] at
      // density 2 is tapped at (280, 100).
      e.position = Float2{float((r[0].get<double>() + r[2].get<double>() / 2) * Insets::density),
                          float((r[1].get<double>() + r[3].get<double>() / 2) * Insets::density)};
      e.pressed = true;
      Engine::input().push(e);
      // The finger stays down for 0.05 s, and the second wait lets the release take effect before
      // the step answers.
      if (!co_await seconds(main, 0.05)) co_return json(false);
      e.pressed = false;
      Engine::input().push(e);
      co_await seconds(main, 0.05);
      co_return json(true);
    }
    co_return json(false);
  }
  // Sends a single event per step, so a test can interleave several fingers and build a pinch or a
  // two-thumb gesture from separate steps.
  if (name == "finger") {
    const int finger = int(arg_number(step, 2, 0));
    const std::string how = arg_text(step, 3);
    const Vec2 at{float(arg_number(step, 4, 0) * Insets::density),
                  float(arg_number(step, 5, 0) * Insets::density)};
    TouchEvent e;
    e.finger = finger;
    e.position = Float2{at.x, at.y};
    if (how == "move") {
      e.drag = true;
      // A finger that never went down has no motion.
      if (auto it = held.find(finger); it != held.end())
        e.relative = Float2{at.x - it->second.x, at.y - it->second.y};
    } else {
      // Any word other than "move" and "down" lifts the finger.
      e.pressed = how == "down";
    }
    Engine::input().push(e);
    // Stored after the event is built, as its motion is measured from the previous position: from
    // (100, 100) to (110, 95) is (10, -5). The entry stays when the finger lifts.
    held[finger] = at;
    co_await frames(main, 1);
    co_return json(true);
  }
  // "pad": one button pressed and released.
  const std::string which = arg_text(step, 2);
  static const std::map<std::string, int, std::less<>> BUTTONS = {{"start", UI::PAD_START},
                                                                  {"a", UI::PAD_A},
                                                                  {"b", UI::PAD_B},
                                                                  {"up", 11},
                                                                  {"down", 12},
                                                                  {"left", 13},
                                                                  {"right", 14},
                                                                  {"l1", UI::PAD_LEFT_SHOULDER},
                                                                  {"r1", UI::PAD_RIGHT_SHOULDER}};
  const auto b = BUTTONS.find(which);
  if (b == BUTTONS.end()) co_return json(false);
  PadButtonEvent e;
  e.button = b->second;
  e.pressed = true;
  Engine::input().push(e);
  // Holding for 0.04 s spans more than two frames at 60 a second, so press and release do not fall
  // in the same frame.
  if (!co_await seconds(main, 0.04)) co_return json(false);
  e.pressed = false;
  Engine::input().push(e);
  co_await seconds(main, 0.04);
  co_return json(true);
}

// Compares the name branch by branch. Branches tolerate a missing interface, and many answer true
// even when there was nothing to act on, so true means the step was taken, not that something
// changed.
Task<json> CoreSteps::run(Main* main, json step) {
  const std::string name = arg_text(step, 1);
  if (!main) co_return json("unknown core step " + name);
  UI* ui = main->ui;
  if (name == "state") co_return state(*main);
  if (name == "insets") co_return insets();
  if (name == "chat") co_return chat(*main);
  if (name == "board") co_return board(*main);
  if (name == "enabled") co_return json(ui && step.size() > 2 && ui->get_core_gui_enabled(step[2]));
  if (name == "lang") {
    // Answers the language in force after the change, not the one asked for, so the caller can see
    // what was taken.
    Settings::put("lang", arg_text(step, 2));
    co_return json(Words::lang);
  }
  if (name == "quality") {
    Settings::put("quality", arg_text(step, 2));
    co_return json(true);
  }
  if (name == "density") {
    Insets::force_density = float(arg_number(step, 2, 0));
    co_return json(true);
  }
  if (name == "notch") {
    // The old override is dropped first, so a step without a list of exactly four values just
    // clears it. Each value is wrapped in a list of its own because DevSteps::number reads by
    // index.
    Insets::force_notch.clear();
    if (step.size() > 2 && step[2].is_array() && step[2].size() == 4)
      for (const json& v : step[2])
        Insets::force_notch.push_back(float(DevSteps::number(json::array({v}), 0, 0)));
    co_return json(true);
  }
  if (name == "enable") {
    if (ui && step.size() > 2) ui->set_core_gui_enabled(step[2], arg_bool(step, 3, true));
    co_return json(true);
  }
  if (name == "hide") {
    if (ui) ui->visible = !arg_bool(step, 2, true);
    co_return json(true);
  }
  // The start screen and the HUD swap: showing one hides the other. The menu is opened only when
  // the start screen is shown.
  if (name == "start") {
    const bool show = arg_bool(step, 2, true);
    if (ui && ui->start) {
      ui->start->set_visible(show);
      if (show) ui->start->menu();
    }
    if (ui && ui->hud) ui->hud->set_visible(!show);
    co_return json(true);
  }
  if (name == "tools") co_return tools(*main, step);
  // Rectangles here are position and size, unlike the corners that "state" gives for the pack.
  if (name == "bubbles") {
    json out = json::array();
    if (ui && ui->bubbles)
      for (const Bubbles::Drawn& d : ui->bubbles->drawn)
        out.push_back({{"who", d.who},
                       {"text", d.text},
                       {"px", d.px},
                       {"font", d.font},
                       {"rect", {d.rect.x, d.rect.y, d.rect.w, d.rect.h}}});
    co_return out;
  }
  // The tree takes the operations before the interface hears of them, so handlers that look a node
  // up find it already changed.
  if (name == "ops") {
    const json ops = step.size() > 2 && step[2].is_array() ? step[2] : json::array();
    if (main->dm) main->dm->apply(ops);
    if (ui) ui->ops(ops);
    co_return json(true);
  }
  if (name == "notify") {
    if (!ui || step.size() < 3 || !step[2].is_object()) co_return json(false);
    const json& record = step[2];
    // A record that brings its own Callback keeps it; otherwise the pressed caption goes to
    // answers, where "state" reads it. The list is static, so the handler captures nothing and may
    // run long after this step has ended.
    if (record.contains("Callback")) co_return json(ui->notify(record));
    co_return json(ui->notify(record, [](const std::string& caption) { answers.push_back(caption); }));
  }
  if (name == "health") {
    if (ui) ui->health(main->you, arg_number(step, 2, 100));
    co_return json(true);
  }
  if (name == "say") {
    if (ui) ui->chat(arg_text(step, 2), arg_text(step, 3));
    co_return json(true);
  }
  if (name == "sim") {
    json record = step.size() > 2 && step[2].is_object() ? step[2] : json::object();
    // The default type is filled in before the text is made, so the length passed to deliver
    // matches the record it gets.
    if (!record.contains("t")) record["t"] = "sim";
    const std::string text = record.dump();
    main->deliver(record, text.size());
    co_return json(true);
  }
  if (name == "hum" || name == "speaks" || name == "icon") co_return feed(*main, name, step);
  if (name == "gpu") {
    auto job = cost(main, int(arg_number(step, 2, 120)));
    json r = co_await job;
    co_return r;
  }
  if (name == "drag" || name == "touch" || name == "finger" || name == "pad") {
    auto job = input(main, name, std::move(step));
    json r = co_await job;
    co_return r;
  }
  co_return json("unknown core step " + name);
}

}  // namespace kiv
