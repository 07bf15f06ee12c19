/*
 * Keeps a queue of chat bubbles per speaker and the latest voice level per player, and turns them
 * into paint commands for the screen. `say` and `speaks` store input and set `running`; `step`
 * drops what has expired, projects each speaker's anchor through the camera and fills `paint_`,
 * which `draw` replays. All contact with the session goes through the `seams` functions, which
 * `setup` binds to the main node. Fonts and skin pictures arrive later through callbacks, and
 * until then the interface font and the plain body are used.
 */
#include "core/bubbles.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "assets.h"
#include "core/look.h"
#include "ent.h"
#include "main_node.h"
#include "platform/canvas_layer.h"
#include "platform/clock.h"
#include "platform/font.h"
#include "platform/image.h"
#include "platform/log.h"
#include "platform/polygon.h"
#include "platform/render_server.h"
#include "platform/task.h"
#include "platform/text_layout.h"
#include "platform/texture.h"
#include "scene/avatar.h"
#include "scene/part_mesh.h"
#include "scene/part_rules.h"
#include "scene/tree_.h"

namespace kiv {

namespace {

using json = nlohmann::json;

constexpr double PI = 3.14159265358979323846;

bool finite_number(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// Accepts exactly three finite numbers and clamps each one, so {2, 0.5, -1} becomes {1, 0.5, 0};
// anything else gives no colour and leaves the default to the caller.
std::optional<Color> rgb(const json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  float c[3];
  for (int i = 0; i < 3; ++i) {
    if (!finite_number(v[i])) return std::nullopt;
    c[i] = static_cast<float>(std::clamp(v[i].get<double>(), 0.0, 1.0));
  }
  return Color{c[0], c[1], c[2], 1};
}

Color rgb_or(const json& v, Color d) { return rgb(v).value_or(d); }

double num(const json& conf, const char* key, double d) {
  auto it = conf.find(key);
  return it != conf.end() && finite_number(*it) ? it->get<double>() : d;
}

std::string cut(std::string_view s, std::size_t most) {
  if (s.size() <= most) return std::string(s);
  // Steps back over UTF-8 continuation bytes so that a character is not split: "aé" takes three
  // bytes, and cut to two it gives "a". Reading s[most] is valid because the text is longer than
  // that here.
  std::size_t at = most;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return std::string(s.substr(0, at));
}

// A font name names a stored file: a plain relative path of safe characters, so that no
// script can steer the content layer to another store name.
bool font_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 200 || name[0] == '/' || name.find("..") != std::string_view::npos)
    return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '.' || c == ':')) return false;
  return true;
}

bool on_screen(Vec2 p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) <= 100000 && std::abs(p.y) <= 100000;
}

// The key is the platform id when the row has one, else the player id. `own`, `named` and `key_of`
// in `setup` follow the same rule, which is what lets a player's bubbles and voice meet under one
// key.
const PlayerRecord* record_of(const Main& m, Bubbles::Key key) {
  for (const auto& p : m.players)
    if ((p.uid ? *p.uid : p.id) == key) return &p;
  return nullptr;
}

Avatar* avatar_of(const Main& m, const PlayerRecord& p) {
  auto it = m.ents.find(p.char_);
  return it != m.ents.end() && it->second ? it->second->node : nullptr;
}

// How far hats and other accessories reach above a player's head point: the highest top of the
// drawn character's visible meshes (boxes 12 units tall or more left out) less the head point's
// height, held to 0..4. Measured once per bubble, when it is queued.
double crown(const Main& m, Bubbles::Key key) {
  const PlayerRecord* p = record_of(m, key);
  Avatar* a = p ? avatar_of(m, *p) : nullptr;
  RenderServer* rs = Avatar::render;
  if (!a || !rs) return 0;
  const float head = a->head().y;
  double best = 0;
  std::vector<const Node*> open{a};
  // `open` grows while it is walked, so the loop goes by index; an iterator would be invalidated
  // by push_back. The nodes are visited level by level, at most 4096 of them.
  for (std::size_t i = 0; i < open.size() && i < 4096; ++i) {
    for (const auto& kid : open[i]->children()) open.push_back(kid.get());
    const auto* mesh = dynamic_cast<const PartMesh*>(open[i]);
    if (!mesh || !mesh->visible_in_tree()) continue;
    const Aabb box = rs->instance_bounds(mesh->instance());
    if (!box.valid || box.max.y - box.min.y >= 12) continue;
    if (std::isfinite(box.max.y)) best = std::max(best, double(box.max.y - head));
  }
  return std::clamp(best, 0.0, 4.0);
}

}  // namespace

const json& Bubbles::PLAIN() {
  static const json plain = {{"back", {0.980392, 0.980392, 0.980392}},
                             {"clear", 0.1},
                             {"ink", {0.223529, 0.231373, 0.239216}},
                             {"px", 16},
                             {"stay", 15.0},
                             {"gap", 6},
                             {"most", 3},
                             {"far", 100.0},
                             {"small", 40.0},
                             {"tail", true},
                             {"up", 0.0},
                             {"round", 12},
                             {"pads", {8, 8, 8, 8}},
                             {"own", {0, 0, 0}},
                             {"font", ""},
                             {"at", "HumanoidRootPart"}};
  return plain;
}

// Starts from a full copy of the defaults and overwrites only what passes its check. `step` relies
// on this when it reads the four pads and the three own offsets without testing them again.
json Bubbles::conf(const json& given) {
  json c = PLAIN();
  if (!given.is_object()) return c;
  // Every number is checked and held to a sane range: a NaN, an infinity or a huge value from
  // the scripts keeps the default.
  struct Range {
    const char* key;
    double lo, hi;
    bool whole;
  };
  static constexpr Range RANGES[] = {
      {"clear", 0, 1, false},      {"px", 1, 100, false},    {"stay", 0, 3600, false},
      {"gap", 0, 200, false},      {"most", 1, 20, true},    {"far", 0, 100000, false},
      {"small", 0, 100000, false}, {"up", -100, 100, false}, {"round", 0, 1000, false}};
  for (const Range& r : RANGES) {
    auto it = given.find(r.key);
    if (it == given.end() || !finite_number(*it)) continue;
    double v = std::clamp(it->get<double>(), r.lo, r.hi);
    // A whole value is stored as an integer after clamping: 2.7 for "most" becomes 2, and 0
    // becomes 1, so a queue can hold at least one bubble.
    c[r.key] = r.whole ? json(static_cast<int>(std::floor(v))) : json(v);
  }
  for (const char* k : {"back", "ink"})
    if (auto it = given.find(k); it != given.end())
      if (auto col = rgb(*it)) c[k] = {col->r, col->g, col->b};
  if (auto it = given.find("tail"); it != given.end() && it->is_boolean()) c["tail"] = *it;
  auto numbers = [&](const char* key, std::size_t n, double lo, double hi) {
    auto it = given.find(key);
    if (it == given.end() || !it->is_array() || it->size() != n) return;
    // The list is built aside and stored only when complete, so one bad element keeps the whole
    // default instead of mixing old and new numbers.
    json out = json::array();
    for (const auto& v : *it) {
      if (!finite_number(v)) return;
      out.push_back(std::clamp(v.get<double>(), lo, hi));
    }
    c[key] = out;
  };
  numbers("pads", 4, 0, 200);
  numbers("own", 3, -100, 100);
  if (auto it = given.find("font"); it != given.end() && it->is_string())
    c["font"] = cut(it->get<std::string>(), 200);
  if (auto it = given.find("at"); it != given.end() && it->is_string())
    c["at"] = cut(it->get<std::string>(), 100);
  // Only the outer type is checked for the gradient and the image; `ramp`, `along`, `paint_skin`
  // and `skin` check the inner values when they use them.
  if (auto it = given.find("grad"); it != given.end() && it->is_object()) c["grad"] = *it;
  if (auto it = given.find("image"); it != given.end() && it->is_object()) c["image"] = *it;
  return c;
}

std::string Bubbles::bare(std::string_view text) {
  // One left-to-right scan: a run from "<" to the next ">" with neither inside is a tag.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // "<b>hi</b>" becomes "hi", while a lone "<" stays, as in "a < b". In "<<b>" the first "<"
    // meets another before any ">", so it is kept and only "<b>" goes.
    if (text[i] == '<') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '<' && text[j] != '>') ++j;
      if (j < text.size() && text[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string r;
    r.reserve(out.size());
    for (std::size_t i = 0; i < out.size();) {
      if (out.compare(i, from.size(), from) == 0) {
        r.append(to);
        i += from.size();
      } else {
        r.push_back(out[i++]);
      }
    }
    out.swap(r);
  };
  replace("&lt;", "<");
  replace("&gt;", ">");
  replace("&quot;", "\"");
  replace("&apos;", "'");
  // The ampersand has to come last: "&amp;lt;" then ends as the text "&lt;". Replaced first, it
  // would be decoded a second time into "<".
  replace("&amp;", "&");
  const std::size_t a = out.find_first_not_of(" \t\r\n"), b = out.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : out.substr(a, b - a + 1);
}

Bubbles::Bubbles() : Control("Bubbles") {
  mouse_filter = MouseFilter::ignore;
  cover();
}

double Bubbles::now() const {
  return seams.now ? seams.now() : static_cast<double>(Clock::ticks_usec()) / 1e6;
}

// The closures hold the plain `main` pointer, so the main node must outlive their use. With a null
// `main` the seams stay as they were, and the other methods test a seam before calling it.
void Bubbles::setup(Main* main) {
  if (!main) return;
  seams.welcome = [main] { return main->hello; };
  seams.lens = [main]() -> std::optional<Camera> {
    if (!main->cam) return std::nullopt;
    Camera c;
    c.transform = main->cam->transform();
    c.fov = float(main->rig.fov);
    return c;
  };
  seams.own = [main]() -> std::optional<Key> {
    for (const auto& p : main->players)
      if (p.id == main->you) return p.uid ? *p.uid : p.id;
    return std::nullopt;
  };
  seams.named = [main](std::string_view name) {
    std::vector<Key> out;
    for (const auto& p : main->players)
      if (p.name == name) out.push_back(p.uid ? *p.uid : p.id);
    return out;
  };
  seams.key_of = [main](int player) -> std::optional<Key> {
    for (const auto& p : main->players)
      if (p.id == player) return p.uid ? *p.uid : p.id;
    return std::nullopt;
  };
  seams.spot = [main](Key key, const json& c) -> std::optional<Vec3> {
    // Negative keys stand for instances in the tree: key -42 anchors the bubble to instance 42.
    // Keys from 0 up are players and go through the players list below.
    if (key < 0) {
      Tree_* dm = main->dm;
      Tree_::N* n = dm ? dm->get(-key) : nullptr;
      if (!n) return std::nullopt;
      std::optional<Vec3> at;
      if (auto g = dm->part_global(*n))
        at = g->origin;
      else
        at = dm->place(-key);
      if (!at) return std::nullopt;
      const json& size = Tree_::prop(*n, "Size");
      // The anchor is the top of the part, so a Size of height 4 lifts it 2 above the centre.
      // Without a usable height the lift is 0.5.
      const float half = size.is_null() ? 0.5f : Tree_::v3(size, Vec3{0, 1, 0}).y / 2;
      return *at + Vec3{0, std::isfinite(half) ? half : 0.5f, 0};
    }
    const PlayerRecord* p = record_of(*main, key);
    Avatar* a = p ? avatar_of(*main, *p) : nullptr;
    if (!a) return std::nullopt;
    const std::string at = c.value("at", std::string("HumanoidRootPart"));
    // A named limb that the avatar lacks falls through to the head point, as "Head" itself does.
    if (at != "Head")
      if (auto it = a->limbs.find(at); it != a->limbs.end() && it->second)
        return it->second->global_transform().origin + Vec3{0, 0.5f, 0};
    return a->head();
  };
  seams.crown = [main](Key key, const json&) { return crown(*main, key); };
  seams.fetch = [this](const std::string& name, std::function<void(std::string)> done) {
    // The lambda captures nothing and takes its data as parameters. Parameters are copied or moved
    // into the coroutine's frame, whereas captures would live in the lambda object, which is gone
    // after this statement while the fetch may still be waiting.
    spawn(
        [](std::string n, std::function<void(std::string)> cb) -> Task<void> { cb(co_await Assets::raw(n)); }(
                                                                   name, std::move(done)),
        this);
  };
}

void Bubbles::say(Key speaker, std::string_view text, const json& config) {
  // The length limit applies to the raw text, before tags and entities are removed, so markup
  // counts towards it. A text that is only tags or blanks queues nothing.
  std::string t = bare(cut(text, TEXT_MOST));
  if (t.empty()) return;
  auto q = said.find(speaker);
  if (q == said.end()) {
    // The limit concerns new speakers only; one who already has a queue can go on talking.
    if (said.size() >= SPEAKERS_MOST) {
      log::warning("Bubbles too many speakers at once: a bubble is dropped");
      return;
    }
    q = said.emplace(speaker, std::deque<Bubble>{}).first;
    // `order` remembers who started first, which the key-sorted map cannot. Each key in `said` has
    // one entry here, and `step` removes both together.
    order.push_back(speaker);
  }
  Bubble b;
  b.text = std::move(t);
  b.conf = conf(config);
  b.at = now();
  // The hat height is measured only for players anchored at the default root; other bubbles keep
  // the initial `top`.
  if (speaker >= 0 && b.conf.value("at", std::string()) == "HumanoidRootPart" && seams.crown)
    b.top = std::clamp(seams.crown(speaker, b.conf), 0.0, 4.0);
  // The newest bubble's limit governs the whole queue. With "most" at 3 and three bubbles waiting,
  // a fourth pushes out the oldest; since the limit is at least 1, the new one stays.
  const std::size_t most = static_cast<std::size_t>(b.conf.value("most", 3));
  q->second.push_back(std::move(b));
  while (q->second.size() > most) q->second.pop_front();
  running = true;
}

void Bubbles::say_name(std::string_view name, std::string_view text) {
  if (!seams.named) return;
  for (Key k : seams.named(name)) say(k, text);
}

void Bubbles::speaks(int player, double level) {
  // Written as a negated comparison so that NaN is refused along with zero and negative levels.
  // Silence therefore stores nothing, and the last report simply ages until `step` drops it.
  if (!(level > 0) || !std::isfinite(level)) return;
  voices[player] = {level, now()};
  running = true;
}

// Answers with the bubble's own font once it has arrived and with the interface font until then,
// or for good if it fails. `step` asks again each frame, so the switch needs no signal.
Bubbles::Face Bubbles::face(const json& c) {
  Face f;
  const float size = static_cast<float>(num(c, "px", 16));
  const std::string name = c.value("font", std::string());
  if (!name.empty()) {
    auto it = fonts_.find(name);
    if (it == fonts_.end()) {
      // The empty entry is made before the fetch, so later frames find it and do not ask again.
      fonts_[name] = nullptr;  // loading, or failed for good
      if (!font_name_ok(name)) {
        log::warning("Bubbles the font name \"" + cut(name, 80) + "\" is refused");
      } else if (seams.fetch) {
        // The callback holds its own copy of the flag and tests it before touching any member,
        // because the answer may come after this object is gone.
        auto alive = alive_;
        seams.fetch(name, [this, alive, name](std::string bytes) {
          if (!*alive || bytes.size() <= 100) return;
          std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
          FontStyle st = Look::font(540);
          auto own = Font::from_bytes("bubble/" + name, std::move(b), st);
          if (!own) return;
          // Glyphs the file lacks come from the interface font.
          fonts_[name] = Font::chain({own, Font::interface(st)});
        });
      }
    } else if (it->second) {
      // The font's line height is measured at size 100 to get its ratio, and faces with tall lines
      // are shrunk to match. With px 16, `Look::grow` at 1 and a measured line of 120, the size is
      // 17 / 1.2, rounded to 14.
      auto big = it->second->resized(100);
      const float line = big ? std::max(big->line_height() / 100, 1.0f) : 1.0f;
      f.px = std::max(std::round((size + 1) * Look::grow / line), 6.0f);
      f.font = it->second->resized(f.px);
      f.loaded = f.font != nullptr;
      if (f.loaded) return f;
    }
  }
  FontStyle st = Look::font(540);
  f.px = Look::px(size);
  st.size = std::max(f.px, 1.0f);
  f.font = Font::interface(st);
  return f;
}

// Reads a list of keypoints, each a position followed by `width` values, and interpolates linearly
// at t. The keypoints are taken in the order given and are expected to rise. For {0, 0}, {0.5, 1},
// {1, 0} and t = 0.75 the second pair is chosen, halfway through it, giving 0.5.
std::vector<float> Bubbles::along(const json& keys, double t, std::size_t width) {
  // Only well-formed keypoints count; none gives nothing (the caller's default).
  std::vector<std::vector<float>> ks;
  if (keys.is_array())
    for (const auto& k : keys) {
      if (ks.size() >= 64) break;
      if (!k.is_array() || k.size() != width + 1) continue;
      std::vector<float> row;
      bool ok = true;
      for (const auto& v : k) {
        ok = ok && finite_number(v);
        if (ok) row.push_back(static_cast<float>(v.get<double>()));
      }
      if (ok) ks.push_back(std::move(row));
    }
  if (ks.empty()) return {};
  if (ks.size() == 1) return std::vector<float>(ks[0].begin() + 1, ks[0].end());
  std::size_t i = 0;
  while (i + 2 < ks.size() && ks[i + 1][0] < t) ++i;
  const auto &a = ks[i], &b = ks[i + 1];
  // Two keypoints at the same position make a hard step; the minimum span keeps the division
  // finite there.
  const double span = std::max(double(b[0] - a[0]), 0.0001);
  const float f = static_cast<float>(std::clamp((t - a[0]) / span, 0.0, 1.0));
  std::vector<float> out(width);
  for (std::size_t k = 0; k < width; ++k) out[k] = a[k + 1] + (b[k + 1] - a[k + 1]) * f;
  return out;
}

Color Bubbles::ramp(const json& grad, Vec2 p, const Rect2& r) {
  const double turn = num(grad, "turn", 0) * PI / 180;
  const Vec2 d{static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn))};
  Vec2 off;
  if (auto it = grad.find("off"); it != grad.end() && it->is_array() && it->size() == 2 &&
                                  finite_number((*it)[0]) && finite_number((*it)[1]))
    off = {std::clamp((*it)[0].get<float>(), -10.0f, 10.0f),
           std::clamp((*it)[1].get<float>(), -10.0f, 10.0f)};
  // The span is the rectangle's extent along the gradient's direction, so t runs from 0 at one
  // edge to 1 at the other. In a box 100 wide with turn 0, a point 25 to the right of the centre
  // gets 25 / 100 + 0.5 = 0.75.
  const float span = std::abs(r.w * d.x) + std::abs(r.h * d.y);
  const Vec2 centre{r.x + r.w / 2 + off.x * r.w, r.y + r.h / 2 + off.y * r.h};
  const float t = std::clamp((p - centre).dot(d) / std::max(span, 1.0f) + 0.5f, 0.0f, 1.0f);
  Color c{1, 1, 1, 1};
  if (auto it = grad.find("ink"); it != grad.end()) {
    auto v = along(*it, t, 3);
    if (v.size() == 3)
      c = {std::clamp(v[0], 0.0f, 1.0f), std::clamp(v[1], 0.0f, 1.0f), std::clamp(v[2], 0.0f, 1.0f), 1};
  }
  if (auto it = grad.find("clear"); it != grad.end()) {
    auto v = along(*it, t, 1);
    if (v.size() == 1) c.a = std::clamp(1 - v[0], 0.0f, 1.0f);
  }
  return c;
}

std::vector<Vec2> Bubbles::outline(const Rect2& r, float radius) {
  if (radius < 0.5f) return {{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}};
  const Vec2 centres[4] = {{r.x + radius, r.y + radius},
                           {r.x + r.w - radius, r.y + radius},
                           {r.x + r.w - radius, r.y + r.h - radius},
                           {r.x + radius, r.y + r.h - radius}};
  std::vector<Vec2> out;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i <= 6; ++i) {
      // Each corner sweeps a quarter turn in seven points. The first starts at the left edge and,
      // with y pointing down, climbs to the top, so the outline runs clockwise on the screen from
      // there.
      const double a = PI + PI / 2 * (k + i / 6.0);
      const Vec2 p = centres[k] + Vec2{float(std::cos(a)), float(std::sin(a))} * radius;
      // When the radius is half a side, neighbouring arcs meet in one point. Near-duplicates are
      // dropped here, and the check after the loop does the same for the last point against the
      // first.
      if (!out.empty() && (p - out.back()).length() < 0.05f) continue;
      out.push_back(p);
    }
  if (out.size() > 1 && (out.back() - out.front()).length() < 0.05f) out.pop_back();
  return out;
}

void Bubbles::body(const Rect2& r, const json& c, float alpha, bool tail, float x) {
  // The negated test also refuses a NaN size, which a plain "less than 1" would let pass.
  if (!(r.w >= 1 && r.h >= 1) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) ||
      !std::isfinite(r.h))
    return;
  Color fill = rgb_or(c.value("back", json()), Color{0.98f, 0.98f, 0.98f, 1});
  fill.a = static_cast<float>((1 - num(c, "clear", 0.1)) * alpha);
  const float radius = std::clamp(static_cast<float>(num(c, "round", 12)), 0.0f, std::min(r.w, r.h) / 2);
  const bool graded = c.contains("grad") && c["grad"].is_object();
  Color tail_colour = fill;
  if (!graded) {
    StyleBox b;
    b.fill = fill;
    b.radius = StyleBox::Corners::all(radius);
    paint_.push_back([r, b](CanvasLayer& l) { l.add_box(r, b); });
  } else {
    const json& g = c["grad"];
    const std::vector<Vec2> shape = outline(r, radius);
    const double turn = num(g, "turn", 0) * PI / 180;
    // From about 45 degrees on, the gradient runs more down than across, so the bands are stacked
    // as rows; otherwise they stand side by side as columns.
    const bool rows = std::abs(std::sin(turn)) > 0.7;
    auto times = [](Color a, Color b) { return Color{a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; };
    for (int i = 0; i < 8; ++i) {
      // Across its own direction a band reaches one pixel past the box on both sides, so that
      // clipping cuts the outline only where two bands meet.
      const Rect2 band = rows ? Rect2{r.x - 1, r.y + r.h * i / 8, r.w + 2, r.h / 8}
                              : Rect2{r.x + r.w * i / 8, r.y - 1, r.w / 8, r.h + 2};
      std::vector<Vec2> piece = polygon::clip(shape, band);
      if (piece.size() < 3 || polygon::triangulate(piece).empty()) continue;
      // The canvas fills a polygon with one colour: the band takes the gradient at its middle.
      Vec2 mid;
      for (Vec2 p : piece) mid = mid + p;
      mid = mid * (1.0f / float(piece.size()));
      const Color col = times(fill, ramp(g, mid, r));
      paint_.push_back([piece, col](CanvasLayer& l) { l.add_polygon(piece, col); });
    }
    // The tail is one flat piece and takes the gradient's colour at the point of the bottom edge
    // where it hangs.
    tail_colour = times(fill, ramp(g, {x, r.y + r.h}, r));
  }
  // An image skin draws over the body once its picture is at hand; until then the body alone.
  if (auto it = c.find("image"); it != c.end() && it->is_object()) paint_skin(r, *it, alpha);
  const float bottom = r.y + r.h;
  if (tail && std::isfinite(x) && std::isfinite(bottom) && std::abs(x) <= 100000 &&
      std::abs(bottom) <= 100000) {
    std::vector<Vec2> quad{{x - 6, bottom}, {x + 6, bottom}, {x + 1, bottom + 7}, {x - 1, bottom + 7}};
    paint_.push_back([quad, tail_colour](CanvasLayer& l) { l.add_polygon(quad, tail_colour); });
  }
}

std::string Bubbles::skin_name(const json& id) { return prop_number(&id); }

// A name has three states: absent means not asked yet, null means loading or failed, and a picture
// means ready. Only the first starts a fetch.
std::shared_ptr<const Image> Bubbles::skin(const std::string& name) {
  if (name.empty()) return nullptr;
  if (auto it = skins_.find(name); it != skins_.end()) return it->second;
  // Marked as asked before the fetch, so that a picture is asked for once per run even when the
  // fetch answers at once or fails.
  skins_[name] = nullptr;
  if (!seams.fetch) return nullptr;
  auto alive = alive_;
  seams.fetch(name, [this, alive, name](std::string bytes) {
    if (!*alive) return;
    if (bytes.empty()) {
      log::warning("Bubbles the skin picture " + name + " did not come: the plain body stays");
      return;
    }
    std::optional<Image> d;
    // The file size is tested before decoding and the side lengths after it, since those are known
    // only from the decoded picture.
    if (bytes.size() <= SKIN_FILE)
      d = ImageCodec::decode(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 4);
    if (!d || d->width < 1 || d->height < 1 || d->width > SKIN_SIDE || d->height > SKIN_SIDE) {
      log::warning("Bubbles the skin picture " + name + " is unreadable or too large");
      return;
    }
    // The product is taken in 64 bits, and the running total covers all skins together. A picture
    // that does not fit leaves its entry null, so it is not fetched again.
    const std::int64_t n = std::int64_t(d->width) * d->height;
    if (skin_pixels_ + n > SKIN_PIXELS) {
      log::warning("Bubbles the skin picture " + name + " is left out: the skins already hold their room");
      return;
    }
    skin_pixels_ += n;
    skins_[name] = std::make_shared<const Image>(std::move(*d));
  });
  // The entry is looked up again because the fetch may already have answered and filled it.
  return skins_[name];
}

void Bubbles::paint_skin(const Rect2& r, const json& image, float alpha) {
  std::shared_ptr<const Image> pic = skin(skin_name(image.value("id", json())));
  if (!pic) return;
  // Without a tint the picture shows in its own colours.
  Color tint = rgb_or(image.value("ink", json()), Color{1, 1, 1, 1});
  tint.a = static_cast<float>(alpha * (1 - std::clamp(num(image, "clear", 0), 0.0, 1.0)));
  if (tint.a <= 0) return;
  const float W = float(pic->width), H = float(pic->height);
  const json& slice = image.value("slice", json());
  bool sliced = slice.is_array() && slice.size() == 4;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (sliced) {
    for (const json& v : slice) sliced = sliced && finite_number(v);
    if (sliced) {
      x0 = slice[0].get<float>(), y0 = slice[1].get<float>(), x1 = slice[2].get<float>(), y1 = slice[3].get<float>();
      // A centre rectangle outside the picture, or turned inside out, cuts nothing: stretched.
      sliced = x0 >= 0 && y0 >= 0 && x0 < x1 && y0 < y1 && x1 <= W && y1 <= H;
    }
  }
  if (!sliced) {
    paint_.push_back([r, pic, tint](CanvasLayer& l) { l.add_texture(r, pic, {}, tint); });
    return;
  }
  const float k = static_cast<float>(std::clamp(num(image, "scale", 1), 0.01, 100.0));
  CanvasItem::NineSlice nine;
  // The box is laid out at 1/k of its size and drawn scaled by k, which scales the borders but not
  // the box. A box of 200 by 80 at scale 2 is laid out as 100 by 40, and a margin of 10 shows as
  // 20. The slice gives the centre's corners, so for a picture 64 wide with x1 = 48 the right
  // margin is 16.
  nine.rect = Rect2{0, 0, r.w / k, r.h / k};
  nine.texture = pic;
  nine.margins = {x0, y0, W - x1, H - y1};
  nine.modulate = tint;
  const Vec2 at = r.position();
  paint_.push_back([nine, at, k](CanvasLayer& l) {
    // The layer's transform is put back afterwards, because the commands that follow, such as the
    // tail and the text, use the same layer.
    const Transform2D was = l.transform();
    l.set_transform(was * Transform2D::translation(at) * Transform2D::scaling({k, k}));
    l.add_nine_slice(nine);
    l.set_transform(was);
  });
}

// Rebuilds the whole picture from nothing on each call. The lists are cleared before the early
// returns, so a missing camera or an idle state leaves the screen empty instead of showing the
// last frame.
void Bubbles::step(double dt) {
  (void)dt;
  const bool had = !paint_.empty() || !drawn.empty();
  paint_.clear();
  drawn.clear();
  if (!running) return;
  const double t = now();
  for (auto it = said.begin(); it != said.end();) {
    auto& q = it->second;
    while (!q.empty() && t - q.front().at >= num(q.front().conf, "stay", 15)) q.pop_front();
    // A bubble with a shorter stay behind a longer one also ends on time.
    std::erase_if(q, [&](const Bubble& b) { return t - b.at >= num(b.conf, "stay", 15); });
    if (q.empty()) {
      std::erase(order, it->first);
      it = said.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(voices, [&](const auto& v) { return t - v.second.second > VOICE_LIFE; });
  if (said.empty() && voices.empty()) {
    // Nothing is left to show, so later calls stop early until `say` or `speaks` sets the flag
    // again.
    running = false;
    return;
  }
  // This test comes after the expiry above, so bubbles go on ageing while the session is not ready
  // and do not appear late.
  if (seams.welcome && !seams.welcome()) return;
  std::optional<Camera> lens = seams.lens ? seams.lens() : std::nullopt;
  if (!lens || !seams.spot) return;
  const Float2 view{size().x, size().y};
  const std::optional<Key> own = seams.own ? seams.own() : std::nullopt;

  // Speakers: queues in the order they were made, then voices without a queue.
  std::vector<std::pair<Key, int>> speakers;  // key, voice player id (−1 for none)
  std::map<Key, int> voice_of;
  for (const auto& [player, v] : voices)
    if (auto k = seams.key_of ? seams.key_of(player) : std::nullopt) voice_of[*k] = player;
  for (Key k : order) speakers.push_back({k, voice_of.count(k) ? voice_of[k] : -1});
  for (const auto& [k, player] : voice_of)
    if (!said.count(k)) speakers.push_back({k, player});

  const Vec3 eye = lens->position();
  for (const auto& [key, voice] : speakers) {
    auto q = said.find(key);
    const Bubble* newest = q != said.end() && !q->second.empty() ? &q->second.back() : nullptr;
    // A speaker with only a voice has no bubble to take settings from, so the defaults decide its
    // anchor and range.
    const json& c = newest ? newest->conf : PLAIN();
    std::optional<Vec3> anchor = seams.spot(key, c);
    if (!anchor) continue;
    const float dist = (*anchor - eye).length();
    if (!(dist <= num(c, "far", 100))) continue;
    const bool mine = own && *own == key;
    // With the camera this close to the own anchor, as in first person, the own bubble would fill
    // the view.
    if (mine && dist < 1.2f) continue;
    Vec3 p = *anchor;
    if (mine) {
      const json& o = c["own"];
      if (o.is_array() && o.size() == 3) {
        const Vec3 right = lens->transform.basis.column(0), back = lens->transform.basis.column(2);
        // The own offset goes along the camera's right and back axes but the world's up, so it
        // keeps its place on the screen's side as the camera turns.
        p = p + right * o[0].get<float>() + Vec3{0, o[1].get<float>(), 0} + back * o[2].get<float>();
      }
    }
    p = p + Vec3{0, static_cast<float>((newest ? newest->top : 0.4) + num(c, "up", 0)), 0};
    // Points behind the eye, or less than 0.1 in front of it, are skipped before they are
    // projected.
    if ((p - eye).dot(lens->forward()) < 0.1f) continue;
    auto at = lens->project(p, view);
    if (!at) continue;
    Vec2 s{at->x, at->y};
    if (!on_screen(s)) continue;
    s = {std::round(s.x), std::round(s.y)};
    float y = s.y;
    const bool small = dist > num(c, "small", 40);
    bool ring = false;
    if (voice >= 0) {
      auto v = voices.find(voice);
      if (v != voices.end()) {
        ring = true;
        // The badge is solid until the last 0.2 seconds of a voice's life, then fades: with 0.1
        // seconds left the factor is 0.5.
        const float a =
            static_cast<float>(std::clamp((VOICE_LIFE - (now() - v->second.second)) / 0.2, 0.0, 1.0));
        // The badge ends 7 pixels above the anchor, exactly the height of the tail that `body`
        // hangs below it. Afterwards y moves above the badge, so the bubbles stack on top of it.
        const Rect2 r{s.x - 17, y - 7 - 34, 34, 34};
        const json plain = PLAIN();
        body(r, plain, a, true, s.x);
        const float level = static_cast<float>(std::clamp(v->second.first, 0.0, 1.0));
        const Vec2 mid{r.x + 17, r.y + 17};
        const float radius = 12 + 4 * level;
        paint_.push_back([mid, radius, a](CanvasLayer& l) {
          l.add_circle(mid, radius, {0.2f, 0.78f, 0.42f, 0.35f * a});
        });
        Texture mic = Look::icon("mic", 18);
        if (mic.image)
          paint_.push_back([mid, mic, a](CanvasLayer& l) {
            l.add_texture({mid.x - 9, mid.y - 9, 18, 18}, mic.image, {}, {0.13f, 0.55f, 0.3f, a});
          });
        drawn.push_back({key, true, "", 0, false, r});
        y = r.y - 4;
      }
    }
    if (!newest) continue;
    bool lowest = true;
    // Goes from the newest bubble, nearest the speaker, up to the oldest; y is the bottom limit
    // for the next one. Beyond the "small" distance a short mark replaces the text and only the
    // newest bubble is drawn.
    for (auto b = q->second.rbegin(); b != q->second.rend(); ++b) {
      const std::string text = small ? "\xE2\x80\xA6" : b->text;
      Face f = face(b->conf);
      if (!f.font) break;
      TextLayout::Options o;
      o.width = WIDE;
      o.wrap = true;
      o.align = TextLayout::Align::center;
      TextLayout lay = TextLayout::make(f.font, text, o);
      // Measure the text's own width, then lay it out again centred in it.
      float wide = 0;
      for (const auto& line : lay.lines()) wide = std::max(wide, line.width);
      o.width = std::ceil(wide);
      lay = TextLayout::make(f.font, text, o);
      const Vec2 z{std::ceil(wide), std::ceil(lay.size().y)};
      const double age = now() - b->at, stay = num(b->conf, "stay", 15);
      // Fading in and out are separate factors, so a bubble whose stay is shorter than both fades
      // together never reaches full strength.
      const float alpha =
          static_cast<float>(std::clamp(age / FADE_IN, 0.0, 1.0) * std::clamp((stay - age) / FADE, 0.0, 1.0));
      const bool tail = lowest && !ring && b->conf.value("tail", true);
      const json& pads = b->conf["pads"];
      const float pt = pads[0].get<float>(), pr = pads[1].get<float>(), pb = pads[2].get<float>(),
                  pl = pads[3].get<float>();
      const float w = z.x + pl + pr, h = z.y + pt + pb;
      // Eight pixels leave room for the tail of seven. With y = 200 and a height of 36 the box
      // spans 156 to 192; a gap of 6 puts the next bubble's bottom at 150, without a tail, as only
      // the lowest has one.
      const float bottom = tail ? y - 8 : y;
      const Rect2 r{std::round(s.x - w / 2), std::round(bottom - h), w, h};
      body(r, b->conf, alpha, tail, s.x);
      Color ink = rgb_or(b->conf.value("ink", json()), Color{0.22f, 0.23f, 0.24f, 1});
      ink.a = alpha;
      const Vec2 text_at{r.x + pl, r.y + pt};
      // The layout is shared with the paint command, which runs later in `draw`, when this loop's
      // locals are gone.
      auto shared = std::make_shared<TextLayout>(std::move(lay));
      paint_.push_back([text_at, shared, ink](CanvasLayer& l) {
        TextPaint p;
        p.color = ink;
        l.add_text(text_at, *shared, p);
      });
      drawn.push_back({key, false, text, f.px, f.loaded, r});
      y = r.y - static_cast<float>(num(b->conf, "gap", 6));
      lowest = false;
      if (small) break;
    }
  }
  (void)had;
}

// Replays the commands in the order `step` queued them, which puts each body under its own text.
// It changes nothing, so drawing twice between steps gives the same picture.
void Bubbles::draw(CanvasLayer& layer) const {
  for (const auto& p : paint_) p(layer);
}

}  // namespace kiv
