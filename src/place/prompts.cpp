/*
 * Turns the prompts near the player into ranked offers, keeps a card for each and reports what is
 * pressed. `step` drives it: at intervals `refresh` replaces the cards' data with the result of
 * `offers`, and each frame the cards fade, holds are timed and the cards are drawn. `act` and
 * `held` take input and either fire a card at once or fill `holding`, the single hold that `step`
 * then times. `shown` has the cards and `order` their sequence of arrival, so both must list the
 * same ids. The game is reached through `seams`, which `setup` binds.
 */
#include "place/prompts.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/fingers.h"
#include "core/glass.h"
#include "core/ui.h"
#include "dev/profile_zone.h"
#include "ent.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "place/prompt_card.h"
#include "platform/camera.h"
#include "platform/physics.h"
#include "scene/bodies.h"
#include "scene/tree_.h"
#include "world/batches.h"
#include "world/world.h"

namespace kiv {
namespace {

using json = nlohmann::json;

const json& field(const json& m, const char* key) {
  static const json none;
  if (!m.is_object()) return none;
  auto it = m.find(key);
  return it == m.end() ? none : *it;
}

// A finite number property within a range, else the default.
double number_prop(const Tree_::N& n, const char* key, double d, double lo, double hi) {
  const json& v = Tree_::prop(n, key);
  if (!v.is_number()) return d;
  const double x = v.get<double>();
  // A value out of range gives the default and is not clamped: a reach of -5 becomes
  // DEFAULT_REACH, not 0.
  return std::isfinite(x) && x >= lo && x <= hi ? x : d;
}
bool bool_prop(const Tree_::N& n, const char* key, bool d) {
  const json& v = Tree_::prop(n, key);
  return v.is_boolean() ? v.get<bool>() : d;
}
std::string text_prop(const Tree_::N& n, const char* key, std::string_view d) {
  const json& v = Tree_::prop(n, key);
  return v.is_string() ? v.get<std::string>() : std::string(d);
}
std::string item_prop(const Tree_::N& n, const char* key, std::string_view d) {
  const json& v = Tree_::prop(n, key);
  return v.is_null() ? std::string(d) : Tree_::name_of(v, d);
}

std::int64_t id_in(const json& d) { return d.value("id", std::int64_t{0}); }

}  // namespace

Prompts::Prompts() : Control("Prompts") {
  cover();
  mouse_filter = MouseFilter::pass;
}

// `find` compares the result with `name_of`, so both must spell a key alike: "One" becomes "1"
// here, and that digit's key is named "1" there.
std::string Prompts::label(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> KEYS = {
      {"One", "1"},        {"Two", "2"},          {"Three", "3"},           {"Four", "4"}, {"Five", "5"},
      {"Return", "Enter"}, {"LeftShift", "Shift"}, {"LeftControl", "Ctrl"}};
  auto it = KEYS.find(name);
  return it == KEYS.end() ? std::string(name) : it->second;
}

// Gives a press and its release the same name, by which `act` and `wants` pair them. An empty name
// means the event does not concern the prompts; a key's repeats get one, so holding it down does
// not count as new presses.
std::string Prompts::name_of(const UiEvent& e) {
  if (e.kind == UiEvent::Kind::key) {
    if (e.repeat) return {};
    const int s = e.physical;
    // Letters and digits have consecutive codes: 4 gives "A" and 33 gives "4". The zero follows
    // the nine and so needs its own line.
    if (s >= 4 && s <= 29) return std::string(1, char('A' + (s - 4)));
    if (s >= 30 && s <= 38) return std::string(1, char('1' + (s - 30)));
    if (s == 39) return "0";
    if (s >= 58 && s <= 69) return "F" + std::to_string(s - 57);
    switch (s) {
      case 40: return "Enter";
      case 41: return "Escape";
      case 42: return "Backspace";
      case 43: return "Tab";
      case 44: return "Space";
      case 79: return "Right";
      case 80: return "Left";
      case 81: return "Down";
      case 82: return "Up";
      case 224: case 228: return "Ctrl";
      case 225: case 229: return "Shift";
      case 226: case 230: return "Alt";
      default: return {};
    }
  }
  if (e.kind == UiEvent::Kind::pad || e.device == UiEvent::Device::pad) {
    static const char* PAD[] = {"ButtonA",      "ButtonB",      "ButtonX",  "ButtonY",  "ButtonSelect",
                                nullptr,        "ButtonStart",  "ButtonL3", "ButtonR3", "ButtonL1",
                                "ButtonR1",     "DPadUp",       "DPadDown", "DPadLeft", "DPadRight"};
    if (e.button < 0 || e.button >= int(std::size(PAD)) || !PAD[e.button]) return {};
    return PAD[e.button];
  }
  if (e.kind == UiEvent::Kind::press || e.kind == UiEvent::Kind::release) {
    // The finger's number is part of the name, so lifting one finger does not end a hold that
    // another began.
    if (e.device == UiEvent::Device::touch) return "finger " + std::to_string(e.button);
    if (e.device == UiEvent::Device::mouse && e.button == 1) return "click";
  }
  return {};
}

// The functions keep the pointer and read the camera, character and car anew at each call, so
// `main` must outlive them.
void Prompts::setup(Main* main) {
  main_ = main;
  seams.me = [main]() -> std::optional<Vec3> {
    if (EntPtr e = main->me()) return e->cur.position();
    return std::nullopt;
  };
  seams.blocked = [main] { return (main->ui && main->ui->blocking()) || main->my_car() != nullptr; };
  seams.car = [main]() -> std::optional<Car> {
    EntPtr c = main->near_car();
    if (!c) return std::nullopt;
    return Car{c->id, c->cur.position(), c->model};
  };
  auto lens = [main] {
    Camera c;
    if (main->cam) c.transform = main->cam->transform();
    c.fov = float(main->rig.fov);
    return c;
  };
  seams.eye = [lens] { return lens().position(); };
  seams.behind = [lens](Vec3 p) { return lens().is_behind(p); };
  seams.screen = [this, lens](Vec3 p) -> std::optional<Vec2> {
    auto at = lens().project(p, {size().x, size().y});
    if (!at) return std::nullopt;
    return Vec2{at->x, at->y};
  };
  seams.blocker = [main](Vec3 from, Vec3 to) -> std::optional<std::int64_t> {
    const Vec3 d = to - from;
    const float length = std::sqrt(d.dot(d));
    if (Bodies::answers) {
      std::vector<double> hit = Bodies::ray(from, to);
      // A hit within the last 0.6 units counts as the prompt's own spot: over a length of 10, a
      // hit at 9.5 is ignored and one at 9 blocks.
      if (hit.size() < 2 || hit[0] > length - 0.6) return std::nullopt;
      return std::int64_t(hit[1]);
    }
    if (!main->world || !main->world->batches) return std::nullopt;
    const Physics& space = main->world->batches->physics();
    std::vector<ShapeId> skip;
    // Each round casts again without the characters struck so far; after 12 of them the view
    // counts as free. A shape without a name comes back as 0, which is still a hit.
    for (int i = 0; i < 12; ++i) {
      auto hit = space.ray(from, to, PHYSICS_DEFAULT_LAYER, skip);
      if (!hit || hit->point.distance_to(to) <= 0.6f) return std::nullopt;
      const std::int64_t id = hit->named ? hit->tag : 0;
      if (!id || !main->dm || !main->dm->folk.count(id)) return id;
      skip.push_back(hit->shape);  // characters never block the view of a prompt
    }
    return std::nullopt;
  };
  seams.captured = [main] { return main->vm && main->vm->locked(); };
  seams.tappable = [main] { return main->pad != nullptr; };
  seams.touch = [main, this](PromptCard* card) {
    if (main->pad) main->pad->prompt(card, this);
  };
  seams.say = [main](const json& m) { main->say(m); };
  seams.news = [main](json item) {
    if (main->vm && main->vm->on && main->vm->why.empty()) main->vm->news.push_back(std::move(item));
  };
  seams.enter = [main](int car) { main->enter(car); };
}

// ---- Offers ----

void Prompts::scan(Vec3 me) {
  // The first call, or a move of more than 20 units (400 squared) from where the last full pass
  // began, visits every prompt at once. Other calls visit a limited number and go on from `spot`,
  // which spreads the cost over several refreshes.
  const bool leap = !stood || (me - *stood).dot(me - *stood) > 400;
  if (leap) stood = me;
  std::size_t budget = SCAN;
  if (tree->prompts.size() != ids.size()) {
    const long long more = (long long)tree->prompts.size() - (long long)ids.size();
    // New prompts stand at the end, so the scan starts at the first of them.
    std::set<std::int64_t> had(ids.begin(), ids.end());
    std::vector<std::int64_t> now;
    for (std::int64_t id : ids)
      if (tree->prompts.count(id)) now.push_back(id);
    std::vector<std::int64_t> added;
    for (auto& [id, rec] : tree->prompts)
      if (!had.count(id)) added.push_back(id);
    std::sort(added.begin(), added.end());
    const std::size_t first_new = now.size();
    now.insert(now.end(), added.begin(), added.end());
    ids = std::move(now);
    if (more > 0) {
      budget += std::size_t(more);
      // With 10 known and 3 new prompts this is 9, so the first visit lands on index 10, and the
      // budget raised by 3 reaches all the new ones now. With no old ones left, the last index
      // wraps round to 0.
      spot = first_new == 0 ? ids.size() - 1 : first_new - 1;  // advanced before each visit
    } else {
      spot = 0;
    }
  }
  if (leap) budget = ids.size();
  for (std::size_t step = 0; step < std::min(budget, ids.size()); ++step) {
    spot = (spot + 1) % ids.size();
    const std::int64_t id = ids[spot];
    const Tree_::N* n = tree->get(id);
    if (!n) continue;
    auto at = tree->place(n->parent);
    // The extra 40 units take a prompt into `close` before the player is in reach, as it may not
    // be visited again for a while: a reach of 10 admits those within 50. A prompt whose parent
    // has no place is left out.
    const double reach = number_prop(*n, "MaxActivationDistance", DEFAULT_REACH, 0, 1e6);
    if (at && (*at - me).dot(*at - me) < (reach + 40) * (reach + 40))
      close[id] = true;
    else
      close.erase(id);
  }
  for (auto it = close.begin(); it != close.end();)
    it = tree->prompts.count(it->first) ? std::next(it) : close.erase(it);
}

// Casts from the eye to the prompt and accepts a hit on what the prompt belongs to: its parent or
// an ancestor, anything inside its owner when that is a model, or a sibling of the parent under a
// shared model. Without a ray function every prompt counts as seen.
bool Prompts::sight(const Tree_& t, std::int64_t prompt, Vec3 at) {
  if (!seams.blocker || !seams.eye) return true;
  auto hit = seams.blocker(seams.eye(), at);
  if (!hit) return true;
  const Tree_::N* p = t.get(prompt);
  const std::int64_t parent = p ? p->parent : 0;
  // The prompt's parent or an ancestor of it was struck.
  for (const Tree_::N* n = t.get(parent); n; n = n->parent ? t.get(n->parent) : nullptr)
    if (n->id == *hit) return true;
  const Tree_::N* par = t.get(parent);
  // For a prompt on an attachment the owner is one level further up.
  const Tree_::N* owner = par && par->cls == "Attachment" ? t.get(par->parent) : par;
  if (owner && owner->cls == "Model") {
    std::size_t steps = 0;
    for (const Tree_::N* n = t.get(*hit); n && steps < 4096; n = n->parent ? t.get(n->parent) : nullptr, ++steps)
      if (n->id == owner->id) return true;
  }
  const Tree_::N* struck = t.get(*hit);
  // A handle that carries the prompt is thus not hidden by a panel beside it in the same model.
  // Parts that merely share some other kind of parent do hide each other.
  if (struck && par && struck->parent == par->parent && struck->parent) {
    const Tree_::N* common = t.get(struck->parent);
    return common && common->cls == "Model";
  }
  return false;
}

// Collects the car and the enabled prompts that are in reach, in front of the camera and in sight,
// then sorts them and settles which of them keep their key. While input is blocked the list is
// empty, which makes `refresh` fade all the cards out.
std::vector<json> Prompts::offers() {
  std::vector<json> out;
  if (!tree || !seams.me) return out;
  auto me = seams.me();
  if (!me || (seams.blocked && seams.blocked())) return out;
  scan(*me);
  if (seams.car)
    if (auto car = seams.car()) {
      const Vec3 at = car->at + Vec3{0, 1, 0};
      // The negative id marks a car: `fire` turns it back, and neither the server nor the scripts
      // are told of it. Its distance is cut by 5, so a car 7 away ranks as 2 and takes "E" from a
      // prompt 3 away.
      out.push_back({{"id", -car->id},
                     {"key", "E"},
                     {"pad", "ButtonX"},
                     {"click", true},
                     {"action", "Drive"},
                     {"object", car->model},
                     {"hold", 0},
                     {"at", {at.x, at.y, at.z}},
                     {"far", std::max(0.0f, me->distance_to(at) - 5)}});
    }
  for (auto& [id, yes] : close) {
    const Tree_::N* n = tree->get(id);
    if (!n || !bool_prop(*n, "Enabled", true)) continue;
    auto at = tree->place(n->parent);
    if (!at) continue;
    const double far = me->distance_to(*at);
    if (far > number_prop(*n, "MaxActivationDistance", DEFAULT_REACH, 0, 1e6)) continue;
    if (seams.behind && seams.behind(*at)) continue;
    // The ray comes after the cheaper tests, so it is cast only for prompts that passed them.
    if (bool_prop(*n, "RequiresLineOfSight", true) && !sight(*tree, id, *at)) continue;
    const json& offset = Tree_::prop(*n, "UIOffset");
    double lift = 0;
    if (offset.is_array() && offset.size() >= 3 && offset[2].is_number() && std::isfinite(offset[2].get<double>()))
      lift = std::clamp(offset[2].get<double>(), -1e4, 1e4);
    out.push_back({{"id", id},
                   {"key", label(item_prop(*n, "KeyboardKeyCode", "E"))},
                   {"pad", item_prop(*n, "GamepadKeyCode", "ButtonX")},
                   {"click", bool_prop(*n, "ClickablePrompt", true)},
                   {"action", text_prop(*n, "ActionText", "Interact")},
                   {"object", text_prop(*n, "ObjectText", "")},
                   // Hold times are checked before they count down: NaN, negative or absurd is none.
                   {"hold", number_prop(*n, "HoldDuration", 0, 0, 1e5)},
                   {"at", {at->x, at->y, at->z}},
                   {"far", far},
                   {"always", item_prop(*n, "Exclusivity", "OnePerButton") == "AlwaysShow"},
                   {"own", item_prop(*n, "Style", "Default") == "Custom"},
                   {"lift", lift}});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const json& a, const json& b) { return a["far"].get<double>() < b["far"].get<double>(); });
  std::set<std::string> used;
  std::vector<json> kept;
  // The nearest offer for a key keeps it. Offers that always show are kept too, yet they also use
  // up the key: one at 2 hides an ordinary one at 3 with the same key.
  for (json& o : out) {
    // A copy, because `o` may be moved away before the key is recorded.
    const std::string key = o["key"];
    if (!used.count(key) || o.value("always", false)) kept.push_back(std::move(o));
    used.insert(key);
  }
  return kept;
}

// Matches cards to offers by id. A card that was fading out is revived rather than made again, and
// scripts hear "shown" and "hidden" only on a change, not at each refresh.
void Prompts::refresh() {
  std::vector<json> now = offers();
  std::set<std::int64_t> live;
  for (json& o : now) {
    const std::int64_t id = id_in(o);
    live.insert(id);
    auto it = shown.find(id);
    if (it == shown.end()) {
      it = shown.emplace(id, Card{}).first;
      order.push_back(id);
      tell(id, "shown");
    } else if (it->second.going) {
      it->second.going = false;
      tell(id, "shown");
    }
    Card& c = it->second;
    c.d = std::move(o);
    const std::string action = c.d.value("action", ""), object = c.d.value("object", "");
    c.width = PromptCard::width_for(action, object);
  }
  for (auto& [id, c] : shown)
    if (!live.count(id) && !c.going) {
      c.going = true;
      tell(id, "hidden");
    }
  // A hold ends when its offer is gone, for example because the player walked out of reach.
  if (!holding.empty() && !live.count(holding.value("id", std::int64_t{0}))) release();
}

void Prompts::step(double dt) {
  ProfileZone::next("J21");
  if (main_) {
    hello = main_->hello;
    tree = main_->dm;
  }
  if (!hello) {
    set_visible(false);
    return;
  }
  set_visible(true);
  // A step that is negative or not a number counts as 0, so it cannot spoil the fades or the hold
  // time.
  if (!std::isfinite(dt) || dt < 0) dt = 0;
  next -= dt;
  if (next <= 0) {
    next = REFRESH;
    refresh();
  }
  // `i` moves on only when the card stays, since erasing brings the next id to the same index.
  for (std::size_t i = 0; i < order.size();) {
    const std::int64_t id = order[i];
    Card& c = shown[id];
    c.fade = c.going ? std::max(0.0, c.fade - dt / FADE) : std::min(1.0, c.fade + dt / FADE);
    if (c.going && c.fade <= 0) {
      if (c.back) {
        c.back->set_visible(false);  // gone for hit tests too, before the frame's end frees it
        c.back->queue_free();
      }
      shown.erase(id);
      order.erase(order.begin() + std::ptrdiff_t(i));
      continue;
    }
    const bool is_held = !holding.empty() && holding.value("id", std::int64_t{0}) == id;
    c.press = is_held ? std::min(1.0, c.press + 10 * dt) : std::max(0.0, c.press - 10 * dt);
    const double hold = c.d.value("hold", 0.0);
    if (is_held && hold > 0) {
      holding["t"] = holding.value("t", 0.0) + dt;
      // A hold of 2 seconds with `t` at 0.5 fills a quarter of the ring. After a release the ring
      // runs back at 6 per second rather than jumping to empty.
      c.part = std::min(holding["t"].get<double>() / hold, 1.0);
      if (c.part >= 1) {
        holding = json::object();  // a completed hold sends no "end"
        // A copy, so that the data stays valid whatever the handlers do to the card.
        const json d = c.d;
        fire(d);
        ++i;
        continue;
      }
    } else {
      c.part = std::max(0.0, c.part - 6 * dt);
    }
    draw_card(c);
    ++i;
  }
}

void Prompts::draw_card(Card& c) {
  const json& at = c.d["at"];
  const Vec3 p{at[0].get<float>(), at[1].get<float>(), at[2].get<float>()};
  std::optional<Vec2> spot_on;
  // A prompt with the custom style is never drawn but stays in `shown`: its key still works and
  // scripts still hear of it, while clicks need a drawn card.
  if (!c.d.value("own", false) && !(seams.behind && seams.behind(p)) && seams.screen) spot_on = seams.screen(p);
  c.drawn = spot_on.has_value();
  if (c.drawn) {
    // Centres the card on the projected point, where 30 is half its height; a positive lift moves
    // it up. A point at (400, 300) with a width of 150 puts the corner at (325, 270).
    const Vec2 top{std::round(spot_on->x - c.width / 2), std::round(spot_on->y - 30 - float(c.d.value("lift", 0.0)))};
    c.rect = Rect2{top, Vec2{c.width, H}};
  }
  // The controls are made at the card's first draw and reused until its fade ends, so touch is
  // hooked up once per card.
  if (!c.back) {
    c.back = add<Control>("Prompt");
    c.back->mouse_filter = MouseFilter::ignore;
    Glass::put(c.back, 20, 0.26f);
    c.face = c.back->add<PromptCard>();
    c.face->cover();
    if (seams.touch) seams.touch(c.face);
  }
  PromptCard& f = *c.face;
  f.id = id_in(c.d);
  f.key = c.d.value("key", std::string("E"));
  f.action = c.d.value("action", std::string());
  f.object = c.d.value("object", std::string());
  f.hold = c.d.value("hold", 0.0) > 0;
  f.tap = seams.tappable && seams.tappable();
  f.press = c.press;
  f.part = c.part;
  c.back->set_visible(c.drawn);
  c.back->opacity = float(c.fade);
  if (c.drawn) c.back->set_rect(c.rect);
}

void Prompts::layout() {
  for (auto& [id, c] : shown)
    if (c.back && c.drawn) c.back->set_rect(c.rect);
}

// ---- Input ----

void Prompts::tell(std::int64_t id, const char* what) {
  if (id > 0 && seams.news) seams.news(json::array({"prompt", 0, id, what}));
}

void Prompts::told_server(std::int64_t id, const char* what) {
  if (id > 0 && seams.say) seams.say({{"t", "prompt"}, {"id", id}, {"k", what}});
  tell(id, what);
}

void Prompts::fire(const json& d) {
  const std::int64_t id = id_in(d);
  if (id < 0) {
    if (seams.enter) seams.enter(int(-id));
    return;
  }
  told_server(id, "fire");
}

// There is room for one hold, so an earlier one ends first. Before another "begin" goes out, the
// last one has been closed by an "end" or a "fire".
void Prompts::begin(const Card& card, const std::string& key) {
  if (!holding.empty()) release();
  const std::int64_t id = id_in(card.d);
  holding = {{"id", id}, {"key", key}, {"t", 0.0}};
  told_server(id, "begin");
}

void Prompts::release() {
  if (holding.empty()) return;
  told_server(holding.value("id", std::int64_t{0}), "end");
  holding = json::object();
}

// Searches in order of arrival, so where cards overlap the oldest gets the click. A mouse counts
// only while it is not captured, and a pointer needs a drawn, clickable card; keys and pad buttons
// need neither. Cards that are fading out are passed over.
Prompts::Card* Prompts::find(const UiEvent& e, const std::string& name) {
  const bool key = e.kind == UiEvent::Kind::key;
  const bool pad = e.kind == UiEvent::Kind::pad || e.device == UiEvent::Device::pad;
  const bool pointer = !key && !pad &&
                       ((e.device == UiEvent::Device::mouse && !(seams.captured && seams.captured())) ||
                        e.device == UiEvent::Device::touch);
  for (std::int64_t id : order) {
    Card& c = shown[id];
    if (c.going) continue;
    if (key && c.d.value("key", "") == name) return &c;
    if (pad && c.d.value("pad", "") == name) return &c;
    if (pointer && c.drawn && c.d.value("click", false) && c.rect.contains(e.position)) return &c;
  }
  return nullptr;
}

bool Prompts::act(const UiEvent& e) {
  const std::string name = name_of(e);
  if (name.empty()) return false;
  if (!e.pressed) {
    // Only the button that began the hold ends it, and only that release is reported as used.
    if (!holding.empty() && holding.value("key", "") == name) {
      release();
      return true;
    }
    return false;
  }
  Card* c = find(e, name);
  if (!c) return false;
  if (c->d.value("hold", 0.0) > 0) {
    begin(*c, name);
  } else {
    // A card without a hold time fires on the press. The full press value is just for show and
    // sinks back in a tenth of a second in `step`.
    c->press = 1;
    const json d = c->d;
    fire(d);
  }
  return true;
}

// Looks without acting. The answer to a press is remembered by name and given again for its
// release, so the two go the same way even if the card has vanished in between.
bool Prompts::wants(const UiEvent& e) {
  const std::string name = name_of(e);
  if (name.empty()) return false;
  if (e.pressed) return took[name] = find(e, name) != nullptr;
  auto it = took.find(name);
  const bool was = it != took.end() && it->second;
  if (it != took.end()) took.erase(it);
  return was;
}

// Works by card id instead of an event. It does not replace a running hold, unlike `begin`, and it
// records the card's own key label, so a release of that key in `act` ends this hold too.
void Prompts::held(std::int64_t id, bool down) {
  if (!down) {
    if (!holding.empty() && holding.value("id", std::int64_t{0}) == id) release();
    return;
  }
  auto it = shown.find(id);
  if (it == shown.end() || it->second.going || !holding.empty()) return;
  if (it->second.d.value("hold", 0.0) > 0) {
    begin(it->second, it->second.d.value("key", std::string("E")));
  } else {
    const json d = it->second.d;
    fire(d);
  }
}

// Without `all`, only the mouse's hold and remembered press are dropped; those of keys, pad and
// fingers stay.
void Prompts::cancel(bool all) {
  if (all) {
    release();
    took.clear();
  } else {
    if (!holding.empty() && holding.value("key", "") == "click") release();
    took.erase("click");
  }
}

}  // namespace kiv
