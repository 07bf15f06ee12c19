/*
 * Mirrors the scripts' GUI instances and draws them. `take` writes replication ops into the
 * records `all`, and `lay` writes finished rectangles, text runs and scroll bars into `items`;
 * both mark what changed in `dirty`. `update` then turns dirty items into command lists, and
 * `draw` sends those lists to the canvas in z order without changing the mirror. Items that belong
 * to a board in the world are kept apart by their `on` id, 0 being the screen. Pictures and fonts
 * arrive through callbacks, so an item may be painted again once they are there.
 */
#include "place/gui.h"

#include <unordered_set>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "asset_link.h"
#include "dev/profile_zone.h"
#include "platform/canvas_layer.h"
#include "platform/log.h"
#include <cstdio>
#include "platform/text_layout.h"
#include "scene/instance_id.h"

namespace kiv {

namespace {

using json = nlohmann::json;
using Id = Gui::Id;

const std::set<std::string, std::less<>> OBJECTS = {"Frame",         "TextLabel",      "TextButton", "TextBox",
                                                    "ImageLabel",    "ImageButton",    "ScrollingFrame",
                                                    "ViewportFrame", "CanvasGroup",    "VideoFrame"};
const std::set<std::string, std::less<>> PARTS = {"UICorner", "UIStroke", "UIGradient"};
// An instance of a class outside these three sets gets no record. A child of such an instance
// names a parent that `all` doesn't hold, which `par` counts as loose.
const std::set<std::string, std::less<>> WORLD = {"BillboardGui", "SurfaceGui"};

bool mirrored_class(std::string_view cls) {
  return OBJECTS.count(cls) || PARTS.count(cls) || WORLD.count(cls);
}

// Anything out of range, or read from a value that isn't an array, gives a reference to one shared
// null. Readers can therefore chain `at` calls on malformed ops without checking sizes first.
const json& at(const json& a, std::size_t i) {
  static const json none;
  return a.is_array() && i < a.size() ? a[i] : none;
}

std::string text_at(const json& a, std::size_t i) {
  const json& v = at(a, i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A finite number, else the default.
double num(const json& v, double def) {
  if (!v.is_number()) return def;
  double d = v.get<double>();
  return std::isfinite(d) ? d : def;
}

double num_at(const json& a, std::size_t i, double def) { return num(at(a, i), def); }

// The first element is compared as JSON, so an array that starts with a number is simply not
// tagged.
bool is_tag(const json& v, std::string_view tag) { return v.is_array() && !v.empty() && v[0] == tag; }

// Colour defaults for absent colour properties.
const std::map<std::string, Color, std::less<>>& defaults() {
  static const std::map<std::string, Color, std::less<>> d = {
      {"BackgroundColor3", {0.639216f, 0.635294f, 0.647059f, 1}},
      {"BorderColor3", {0.105882f, 0.164706f, 0.207843f, 1}},
      {"TextColor3", {0.105882f, 0.164706f, 0.207843f, 1}},
      {"ImageColor3", {1, 1, 1, 1}},
      {"TextStrokeColor3", {0, 0, 0, 1}},
      {"ScrollBarImageColor3", {1, 1, 1, 1}},
      {"GroupColor3", {1, 1, 1, 1}},
      {"Color", {0, 0, 0, 1}},
      {"PlaceholderColor3", {0.5f, 0.5f, 0.5f, 1}},
  };
  return d;
}

json c3(Color c) { return json::array({"c3", c.r, c.g, c.b}); }

Color with_alpha(Color c, float a) { return {c.r, c.g, c.b, a}; }

float clamp01(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

bool rigid(const json& v) {
  // A CFrame, tagged or already decoded into its 12 numbers.
  if (is_tag(v, "cf")) return true;
  if (v.is_object() && v.contains("basis")) return true;
  return v.is_array() && v.size() == 12 && v[0].is_number();
}

// Rounds to the nearest whole pixel and goes back to GUI units. At density 1.5, 10.4 units are
// 15.6 pixels, which become 16 pixels or 10.667 units.
float snap(float v, float density) { return std::floor(v * density + 0.5f) / density; }

// Shades fills and strokes from the uniforms that `seal` packs. `d` is the signed distance to the
// rounded box, negative inside, and coverage falls from 1 to 0 between half a unit inside and half
// a unit outside the edge. For a stroke, `shift.z` and `shift.w` are the distances of its inner
// and outer edge. `ramp.x` is the gradient's row, negative for none, and `ramp.w` holds type plus
// four times tile mode: 9 is type 1 (radial) with tile 2 (mirror).
const char* kGuiShader = R"(
uniform sampler2D ramps;
uniform vec4 box;    // where the command's rectangle starts in the item's box, and the box's size
uniform vec4 radii;
uniform vec4 ramp;
uniform vec4 shift;
uniform vec4 group;
uniform vec4 misc;   // kind (0 fill, 1 stroke), line join, ramp rows

// Distance from the rounded box; beyond a sharp corner (no radius) a stroke's join shapes it:
// round (0) keeps the true distance, bevel (1) cuts the corner straight across, miter (2)
// keeps it square.
float rounded(vec2 p, vec2 half_size, vec4 r, float join) {
  float rad = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.w) : (p.y < 0.0 ? r.y : r.z);
  vec2 q = abs(p) - half_size + rad;
  vec2 m = max(q, 0.0);
  float beyond = length(m);
  if (rad <= 0.0 && join > 1.5) beyond = max(m.x, m.y);
  else if (rad <= 0.0 && join > 0.5) beyond = m.x + m.y;
  return min(max(q.x, q.y), 0.0) + beyond - rad;
}

vec4 shade() {
  vec2 pos = v_local + box.xy;
  float kind_ = misc.x;
  float ramp_rows = misc.z;
  vec2 half_size = box.zw * 0.5;
  float d = rounded(pos - half_size, half_size, radii, kind_ < 0.5 ? 0.0 : misc.y);
  float cover = kind_ < 0.5 ? clamp(0.5 - d, 0.0, 1.0)
                            : clamp(d - shift.z + 0.5, 0.0, 1.0) * clamp(shift.w - d + 0.5, 0.0, 1.0);
  vec4 c = v_color;
  if (ramp.x >= 0.0) {
    vec2 uv = pos / max(box.zw, vec2(0.001)) - 0.5 - shift.xy;
    float cs = cos(ramp.y), sn = sin(ramp.y);
    vec2 q = vec2(cs * uv.x + sn * uv.y, -sn * uv.x + cs * uv.y) / max(ramp.z, 0.001);
    float type = mod(ramp.w, 4.0);
    float tile = floor(ramp.w / 4.0);
    float t = q.x + 0.5;
    if (type > 0.5 && type < 1.5) t = length(q) * 2.0;
    else if (type > 1.5 && type < 2.5) t = length(q * vec2(1.0, box.z / max(box.w, 0.001))) * 2.0;
    else if (type > 2.5) t = atan(q.y, q.x) / 6.2831853 + 0.5;
    if (tile > 0.5 && tile < 1.5) t = fract(t);
    else if (tile > 1.5) t = 1.0 - abs(mod(t, 2.0) - 1.0);
    t = clamp(t, 0.0, 1.0);
    vec4 g = texture(ramps, vec2((t * 255.0 + 0.5) / 256.0, (ramp.x + 0.5) / ramp_rows));
    c = vec4(c.rgb * g.rgb * g.a, c.a * g.a);
  }
  c *= vec4(to_linear(group.rgb) * group.a, group.a);
  return c * cover;
}
)";

}  // namespace

Gui::Gui() : Control("Gui") {
  mouse_filter = MouseFilter::ignore;
  add_to_group("gui");  // ViewportFrame views mark their element through the group
  ramps = std::make_shared<Image>();
  ramps->width = 256;
  ramps->height = ROWS;
  ramps->channels = 4;
  ramps->pixels.assign(std::size_t(256) * ROWS * 4, 0);
  // `ramps` is the copy that rows are written into; drawing uses this separate constant copy,
  // which `step` replaces as a whole when rows have changed.
  ramps_shown_ = std::make_shared<const Image>(*ramps);
  shader_ = std::make_shared<const CanvasShader>(CanvasShader{kGuiShader});
}

// Fetch callbacks hold the same flag and test it before they touch `this`, so an answer that comes
// after the GUI is gone does nothing.
Gui::~Gui() { *alive_ = false; }

double Gui::now_us() const {
  if (clock_us) return clock_us();
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- Value readers ----

json Gui::v(const N& n, std::string_view name, const json& def) {
  // A property is looked up in three places: the record's own non-null value, then the caller's
  // default, then the colour table. With none of them the result is null. It is returned by value,
  // so a caller that binds it to a reference holds a copy and not a view into the record.
  auto it = n.p.find(std::string(name));
  if (it != n.p.end() && !it->is_null()) return *it;
  if (!def.is_null()) return def;
  auto d = defaults().find(name);
  return d == defaults().end() ? json() : c3(d->second);
}

Color Gui::col(const json& value, float alpha) {
  // A value that isn't a colour gives black at the requested alpha. The alpha is passed through as
  // it is, so callers clamp it themselves.
  if (!is_tag(value, "c3") || value.size() < 4) return {0, 0, 0, alpha};
  return {clamp01(num(value[1], 0)), clamp01(num(value[2], 0)), clamp01(num(value[3], 0)), alpha};
}

// Enum values come as arrays with the name at index 2. Anything else gives `def`, which is why
// callers can pass a plain 0 as the property's default.
std::string Gui::name_of(const json& value, std::string_view def) {
  if (value.is_array() && value.size() > 2 && value[2].is_string()) return value[2].get<std::string>();
  return std::string(def);
}

// A tagged pair of scale and offset: ["ud", 0.5, 8] over a length of 100 gives 58. Other values
// count as 0.
double Gui::udim(const json& value, double length) {
  if (!is_tag(value, "ud")) return 0;
  return num_at(value, 1, 0) * length + num_at(value, 2, 0);
}

std::optional<long long> Gui::whole(const json& value, double limit) {
  if (!value.is_number()) return std::nullopt;
  double d = value.get<double>();
  // The range is tested before the cast, since casting a double that doesn't fit an integer is
  // undefined. Halves round up: 2.5 gives 3 and -2.5 gives -2.
  if (!std::isfinite(d) || std::fabs(d) > limit) return std::nullopt;
  return static_cast<long long>(std::floor(d + 0.5));
}

// Turns a link from the scripts into a store name, or into an empty string that callers treat as
// no picture. The forms are tried in a fixed order, and a link that matches one of the first forms
// but is malformed is refused there instead of being tried as a later form.
std::string Gui::asset(std::string_view link) {
  std::string lower(link);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto digits = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    return n;
  };
  if (lower.find("kivassetid") != std::string::npos) {
    constexpr std::string_view head = "kivassetid://";
    if (link.substr(0, head.size()) != head) return "";
    std::string_view rest = link.substr(head.size());
    if (rest.empty() || rest.size() > 20 || digits(rest) != rest.size() || rest[0] == '0') return "";
    return "p" + std::string(rest);
  }
  if (auto built = AssetLink::built_in(link)) return *built;
  // The part after the scheme is split at "&" into key and value pairs, a repeated key keeping its
  // last value. "type=Asset&id=42&w=420" gives "thumb/Asset/42/420", and without "w" the width is
  // 150.
  if (link.substr(0, 11) == "rbxthumb://") {
    std::map<std::string, std::string> kv;
    std::string_view rest = link.substr(11);
    while (!rest.empty()) {
      std::size_t amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos) kv[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      rest = rest.substr(amp + 1);
    }
    std::string id = kv["id"], type = kv["type"], w = kv.count("w") ? kv["w"] : "150";
    if (id.empty() || id.size() > 20 || digits(id) != id.size()) return "";
    // Type and width become folder names: letters only, and a width of digits only.
    if (type.size() > 40) return "";
    for (unsigned char c : type)
      if (!std::isalnum(c)) return "";
    if (w.empty() || w.size() > 5 || digits(w) != w.size()) return "";
    return "thumb/" + type + "/" + id + "/" + w;
  }
  std::size_t best = std::string_view::npos, from = 0;
  if (std::size_t p = link.find("rbxassetid://"); p != std::string_view::npos) {
    best = p;
    from = p + 13;
  }
  // An "id=" counts only at the start of a query parameter, so "?id=77" matches and "grid=77"
  // doesn't. Of this and the scheme form above, the one that stands first in the link wins.
  for (std::size_t p = link.find("id="); p != std::string_view::npos; p = link.find("id=", p + 1)) {
    if (p > 0 && (link[p - 1] == '?' || link[p - 1] == '&')) {
      if (p < best) {
        best = p;
        from = p + 3;
      }
      break;
    }
  }
  if (best == std::string_view::npos) return "";
  // The digits end at the first other character, so "77&v=2" gives "77".
  std::size_t n = digits(link.substr(from));
  if (n == 0 || n > 20) return "";
  return std::string(link.substr(from, n));
}

bool Gui::font_name_ok(std::string_view name) {
  // A font name names a stored file: a plain relative path of safe characters.
  if (name.empty() || name.size() > 200 || name[0] == '/' || name.find("..") != std::string_view::npos)
    return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '.' || c == ':')) return false;
  return true;
}

// Picks the pixel size of a ViewportFrame's render, with a cap that depends on the quality level.
// The sides are clamped one by one, so the proportions can change: 2000 by 400 units at density 1
// and level 5 becomes 512 by 400. A size below one unit or a NaN gives none.
std::optional<std::pair<int, int>> Gui::view_size(Vec2 size, float density, int level, bool phone) {
  if (!(size.x >= 1 && size.y >= 1) || !std::isfinite(size.x) || !std::isfinite(size.y) || !(density > 0))
    return std::nullopt;
  int cap = (level <= 1 || phone) ? 256 : level <= 7 ? 512 : 1024;
  auto side = [&](float v) {
    double px = std::round(double(v) * density);
    return int(std::clamp(px, 2.0, double(cap)));
  };
  return std::pair<int, int>{side(size.x), side(size.y)};
}

// Rounds a text size up to one of a limited set of font sizes, so that many text sizes share few
// resized fonts. Steps are 1 up to 48, 16 up to 128 and 64 beyond: 47.2 gives 48, 50 gives 64 and
// 130 gives 192.
int Gui::ladder(double size) {
  if (!std::isfinite(size) || size <= 0) return 1;
  size = std::min(size, 4096.0);
  if (size <= 48) return std::max(static_cast<int>(std::ceil(size)), 1);
  if (size <= 128) return static_cast<int>(std::ceil(size / 16) * 16);
  return static_cast<int>(std::ceil(size / 64) * 64);
}

// Bakes a gradient's colour and transparency keys into one row of 256 RGBA pixels, which the
// shader samples by position along the gradient.
void Gui::fill_row(const N& g, std::uint8_t* row) {
  struct K {
    double t;
    Color c;
    double a;
  };
  std::vector<K> cs, ns;
  // Colour keys follow the tag in groups of four (time, red, green, blue), transparency keys below
  // in groups of three, of which the third number isn't read. An incomplete last group is ignored.
  const json& color = v(g, "Color", json::array());
  if (is_tag(color, "cs"))
    for (std::size_t i = 1; i + 3 < color.size(); i += 4)
      cs.push_back({num(color[i], 0), {clamp01(num(color[i + 1], 0)), clamp01(num(color[i + 2], 0)),
                                       clamp01(num(color[i + 3], 0)), 1},
                    0});
  if (cs.empty()) cs = {{0, {1, 1, 1, 1}, 0}, {1, {1, 1, 1, 1}, 0}};
  const json& tr = v(g, "Transparency", json::array());
  if (is_tag(tr, "ns"))
    for (std::size_t i = 1; i + 2 < tr.size(); i += 3) ns.push_back({num(tr[i], 0), {}, num(tr[i + 1], 0)});
  // Without usable keys the row is white and fully opaque, so the gradient leaves the colour under
  // it as it is.
  if (ns.empty()) ns = {{0, {}, 0}, {1, {}, 0}};
  // `k` grows with `x`, so both cursors move forward and no search is needed per pixel. This
  // relies on the keys being in rising order of time.
  std::size_t ci = 0, ni = 0;
  for (int x = 0; x < 256; ++x) {
    double k = x / 255.0;
    while (ci + 2 < cs.size() && k > cs[ci + 1].t) ++ci;
    while (ni + 2 < ns.size() && k > ns[ni + 1].t) ++ni;
    // The smallest divisor keeps two keys at the same time from dividing by zero; they make a hard
    // edge instead.
    auto frac = [k](double t0, double t1) { return std::clamp((k - t0) / std::max(t1 - t0, 0.00001), 0.0, 1.0); };
    const K& c0 = cs[ci];
    const K& c1 = cs[std::min(ci + 1, cs.size() - 1)];
    double f = cs.size() > 1 ? frac(c0.t, c1.t) : 0;
    const K& n0 = ns[ni];
    const K& n1 = ns[std::min(ni + 1, ns.size() - 1)];
    double fa = ns.size() > 1 ? frac(n0.t, n1.t) : 0;
    double r = c0.c.r + (c1.c.r - c0.c.r) * f, gg = c0.c.g + (c1.c.g - c0.c.g) * f,
           b = c0.c.b + (c1.c.b - c0.c.b) * f;
    // Keys hold transparency, the row holds alpha. With keys 0 at time 0 and 1 at time 1, pixel 51
    // has `k` 0.2, alpha 0.8 and byte 204.
    double a = 1 - (n0.a + (n1.a - n0.a) * fa);
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    row[x * 4 + 0] = byte(r);
    row[x * 4 + 1] = byte(gg);
    row[x * 4 + 2] = byte(b);
    row[x * 4 + 3] = byte(a);
  }
}

// Four corner radii carried in a Color, in the order the shader reads them: top left, top right,
// bottom right, bottom left. A corner without its own property takes "CornerRadius", which is 8
// units by default. A radius is held to half the shorter side, so a scale of 1 on a 200 by 40 box
// gives 20 and the ends become half circles.
Color Gui::radii_of(const N* corner, Vec2 size) {
  if (!corner) return {0, 0, 0, 0};
  double m = std::min(size.x, size.y);
  json all = v(*corner, "CornerRadius", json::array({"ud", 0, 8}));
  auto one = [&](const char* name) {
    double r = udim(v(*corner, name, all), m);
    return static_cast<float>(std::clamp(std::isfinite(r) ? r : 0.0, 0.0, std::max(m / 2, 0.0)));
  };
  return {one("TopLeftRadius"), one("TopRightRadius"), one("BottomRightRadius"), one("BottomLeftRadius")};
}

// ---- The mirror ----

const Gui::N* Gui::record(Id id) const {
  auto it = all.find(id);
  return it == all.end() ? nullptr : &it->second;
}

bool Gui::is_deco(const N& n) const { return PARTS.count(n.cls) != 0; }

// Marks the drawn object that a change shows on. A decoration has no item of its own to repaint,
// so the walk goes up to its owner; if that owner has no record, nothing is marked. When the
// object is itself the root of a board, the board is marked too.
void Gui::touch_id(Id id) {
  auto it = all.find(id);
  // A decoration marks the object it sits in (a gradient in a stroke climbs twice).
  for (int climb = 0; it != all.end() && is_deco(it->second) && climb < 3; ++climb) it = all.find(it->second.up);
  if (it == all.end() || is_deco(it->second)) return;
  dirty.insert(it->first);
  if (auto b = boards.find(it->first); b != boards.end()) {
    b->second.stale = true;
    b->second.wake(*this);
  }
}

// A null value removes the property, after which `v` falls back to its defaults again.
void Gui::set_prop(N& n, const std::string& name, const json* value) {
  if (!value || value->is_null())
    n.p.erase(name);
  else
    n.p[name] = *value;
  // A gradient that already has a row gets it refilled at once, as a repaint of its owner would
  // find the row in place and not bake it again.
  if (auto r = rows.find(n.id); r != rows.end()) {
    fill_row(n, ramps->pixels.data() + std::size_t(r->second) * 256 * 4);
    ramps_dirty = true;
  }
  touch_id(n.id);
}

// Tells whether hanging `id` under `up` would make a cycle. A parent without a record ends the
// walk with no loop found.
bool Gui::closes_loop(Id id, Id up) const {
  // Walks the parent chain; a chain that itself loops (it cannot, but cheaply bounded) or
  // reaches the id would make the record its own ancestor.
  std::size_t steps = 0;
  for (Id a = up; a != 0 && steps <= all.size(); ++steps) {
    if (a == id) return true;
    auto it = all.find(a);
    if (it == all.end()) return false;
    a = it->second.up;
  }
  return steps > all.size();
}

// Moves a record to another parent and keeps three things in step: the kid lists of both parents,
// the `loose` flag and the count in `loose_ups_`.
void Gui::par(N& n, Id up) {
  // Marking happens before and after the move, because a decoration marks the object it sits in:
  // the old owner has to be repainted without it and the new one with it.
  touch_id(n.id);
  if (auto old = all.find(n.up); old != all.end()) std::erase(old->second.kids, n.id);
  if (n.loose && --loose_ups_[n.up] <= 0) loose_ups_.erase(n.up);
  n.up = up;
  n.loose = false;
  if (auto p = all.find(up); p != all.end())
    p->second.kids.push_back(n.id);
  else if (up != 0) {
    // A parent that is named but has no record is counted here. `take` uses the count to tell when
    // a "new" for that id could close a loop and the walk up the chain is worth making.
    n.loose = true;
    ++loose_ups_[up];
  }
  touch_id(n.id);
}


// Times a call for the developer counter "ui" and the KIV_GUI_PERF line, when either is on.
struct Gui::Spent {
  // Members are set in the order they are declared: `on` and `t0` read `g`, so it has to stay
  // first. `on` is fixed at the start, so a meter installed during the call can't produce a time
  // measured from zero.
  Gui& g;
  double& sum;
  bool on = g.meter || g.perf_;
  double t0 = on ? g.now_us() : 0;
  Spent(Gui& gui, double& into) : g(gui), sum(into) {}
  ~Spent() {
    if (!on) return;
    // A clock that steps back counts as no time spent instead of lowering the sums.
    double d = std::max(g.now_us() - t0, 0.0);
    sum += d;
    if (g.meter) {
      g.meter(d);
      g.metered_us += d;
    }
  }
};

// Applies replication ops in order, skipping malformed ones without stopping the batch. The forms
// read are ["new", id, class, parent, properties], ["set", id, name, value], ["sets", name, ids,
// values], ["par", id, parent] and ["del", id]. Painting is left to `step`, so many changes to one
// object in a batch cost one repaint.
void Gui::take(const json& ops) {
  Spent spent(*this, perf_sums_[0]);
  if (ops.is_array()) perf_counts_[0] += double(ops.size());
  if (ops.is_array()) {
    for (const json& op : ops) {
      std::string kind = text_at(op, 0);
      if (kind == "sets") {
        const json& ids = at(op, 2);
        const json& vals = at(op, 3);
        if (!ids.is_array() || !vals.is_array() || !at(op, 1).is_string()) continue;
        // With unequal lengths it isn't certain which value belongs to which id, so the whole op
        // is left out.
        if (ids.size() != vals.size()) {
          log::warning("GUI a \"sets\" of " + std::to_string(ids.size()) + " ids and " +
                       std::to_string(vals.size()) + " values skipped");
          continue;
        }
        // The first value stands for the list: if it is a CFrame, the op is passed over.
        if (ids.empty() || rigid(vals[0])) continue;
        std::string name = op[1].get<std::string>();
        for (std::size_t i = 0; i < ids.size(); ++i) {
          auto id = instance_id(ids[i]);
          if (!id) continue;
          if (auto it = all.find(*id); it != all.end()) set_prop(it->second, name, &vals[i]);
        }
      } else if (kind == "new") {
        auto id = instance_id(at(op, 1));
        std::string cls = text_at(op, 2);
        if (!id || !mirrored_class(cls)) continue;
        Id up = 0;
        if (auto u = instance_id(at(op, 3))) up = *u;
        auto found = all.find(*id);
        // Only a record that already exists, or that loose records name as their parent, can
        // have descendants that a parent link would loop through.
        if ((found != all.end() || loose_ups_.count(*id)) && closes_loop(*id, up)) {
          log::warning("GUI instance " + std::to_string(*id) + " would be its own ancestor; it stays a root");
          up = 0;
        }
        // A "new" for a known id replaces its class and all its properties but keeps its kids and
        // its laid-out item.
        auto [it, made] = all.try_emplace(*id);
        N& n = it->second;
        n.id = *id;
        n.cls = cls;
        n.p = at(op, 4).is_object() ? at(op, 4) : json::object();
        if (cls == "CanvasGroup")
          groups.insert(*id);
        else
          groups.erase(*id);
        // A known record under the same parent isn't moved, so it keeps its place in the parent's
        // kid list. That order decides which UICorner or UIGradient `paint` takes.
        if (made || n.up != up) {
          if (made) n.up = 0;
          par(n, up);
        }
        // The properties were replaced without going through `set_prop`, so a gradient's existing
        // row has to be refilled here.
        if (auto r = rows.find(*id); r != rows.end()) {
          fill_row(n, ramps->pixels.data() + std::size_t(r->second) * 256 * 4);
          ramps_dirty = true;
        }
        if (!groups.empty()) regroup(*id);
        touch_id(*id);
      } else if (kind == "set") {
        auto id = instance_id(at(op, 1));
        if (!id || !at(op, 2).is_string()) continue;
        auto it = all.find(*id);
        if (it == all.end()) continue;
        // A "set" without a value passes null, which removes the property.
        set_prop(it->second, op[2].get<std::string>(), op.size() > 3 ? &op[3] : nullptr);
      } else if (kind == "par") {
        auto id = instance_id(at(op, 1));
        if (!id) continue;
        auto it = all.find(*id);
        if (it == all.end()) continue;
        Id up = 0;
        if (auto u = instance_id(at(op, 2))) up = *u;
        // Here the move is refused and the record stays where it is, whereas a "new" with a
        // looping parent becomes a root.
        if (closes_loop(*id, up)) {
          log::warning("GUI instance " + std::to_string(*id) + " cannot move under its own descendant; skipped");
          continue;
        }
        par(it->second, up);
        if (!groups.empty()) regroup(*id);
      } else if (kind == "del") {
        if (auto id = instance_id(at(op, 1)); id && all.count(*id)) remove(*id);
      }
    }
  }
}

// Removes the records of lost instances, except those that `in_tree` still finds, such as one
// taken out and put back before this call. Without a test function all of them go. The list is
// left empty for the next round.
void Gui::drain(std::vector<Id>& lost, const std::function<bool(Id)>& in_tree) {
  for (Id id : lost)
    if (all.count(id) && !(in_tree && in_tree(id))) remove(id);
  lost.clear();
}

// Takes away what is drawn for an id and leaves its record alone. The board's sets are cleaned
// before the item is erased, because the item's `on` tells which board to clean.
void Gui::free_item(Id id) {
  auto it = items.find(id);
  if (it == items.end()) return;
  if (open_view)
    if (ViewLink* view = open_view(id, false)) view->set_active(false);
  if (auto b = boards.find(it->second.on); b != boards.end()) {
    b->second.stale = true;
    b->second.mine.erase(id);
    b->second.later.erase(id);
  }
  items.erase(it);
}

// Deletes a record with its whole subtree. An entry is met twice on the stack: the first time it
// pushes its kids, the second time, with the kids gone, it is deleted itself.
void Gui::remove(Id top) {
  // Depth first without recursion: a deep chain of frames must not exhaust the stack.
  // Each record is opened once, so a cycle in the kid lists cannot grow the stack without end.
  std::vector<std::pair<Id, bool>> stack{{top, false}};
  std::unordered_set<Id> opened_ids;
  while (!stack.empty()) {
    auto [id, opened] = stack.back();
    auto it = all.find(id);
    if (it == all.end() || (!opened && opened_ids.count(id))) {
      stack.pop_back();
      continue;
    }
    if (!opened) {
      opened_ids.insert(id);
      stack.back().second = true;
      // Pushed in reverse, so that the kids come off the stack in their list order. The ids are
      // copied to the stack, so a kid may take itself out of this list later.
      for (auto k = it->second.kids.rbegin(); k != it->second.kids.rend(); ++k) stack.push_back({*k, false});
      continue;
    }
    stack.pop_back();
    N& n = it->second;
    if (auto p = all.find(n.up); p != all.end()) std::erase(p->second.kids, id);
    if (n.loose && --loose_ups_[n.up] <= 0) loose_ups_.erase(n.up);
    // The order matters: `touch_id` needs the record to climb from a decoration to its owner, and
    // for an object it puts the id itself into `dirty`, which is why the id is taken out again
    // afterwards.
    touch_id(id);
    free_item(id);
    dirty.erase(id);
    if (pen == id) pen = 0;
    if (auto r = rows.find(id); r != rows.end()) {
      // The gradient's row goes back for reuse by the next gradient that needs one.
      free_rows.push_back(r->second);
      rows.erase(r);
    }
    drop_board(id);
    groups.erase(id);
    all.erase(it);
  }
}

// ---- Layout ----

const Gui::E* Gui::item(Id id) const {
  auto it = items.find(id);
  return it == items.end() ? nullptr : &it->second;
}

// Takes the layout the VM computed, one op per fact: "gui" for the rectangle, "txt" for text runs,
// "bar" for scroll bars, "look" for a button's state and "caret" for text editing. "nogui" takes
// an item away and "world" feeds a board. No layout is worked out here.
void Gui::lay(const json& list) {
  Spent spent(*this, perf_sums_[1]);
  if (!list.is_array()) return;
  perf_counts_[1] += double(list.size());
  for (const json& op : list) {
    std::string kind = text_at(op, 0);
    auto id = instance_id(at(op, 1));
    if (!id) continue;
    if (kind == "nogui") {
      free_item(*id);
      drop_board(*id);
      continue;
    }
    if (kind == "world") {
      Board& b = board(*id);
      b.take(op);
      b.wake(*this);
      continue;
    }
    if (kind != "gui" && kind != "txt" && kind != "bar" && kind != "look" && kind != "caret") continue;
    // An item may come before its record. `step` then passes over it, and the later "new" op marks
    // it dirty again.
    E& e = items[*id];
    e.id = *id;
    if (kind == "gui") {
      // A missing or non-finite number is read as NaN. The test below asks for values in range and
      // negates the answer, so NaN fails it as well.
      double x = num_at(op, 2, NAN), y = num_at(op, 3, NAN), w = num_at(op, 4, NAN), h = num_at(op, 5, NAN);
      double turn = at(op, 6).is_null() ? 0 : num_at(op, 6, NAN);
      bool bad = !(std::fabs(x) <= MAX_UNITS && std::fabs(y) <= MAX_UNITS && w >= 0 && w <= MAX_UNITS && h >= 0 &&
                   h <= MAX_UNITS && std::fabs(turn) <= 1e5);
      std::optional<Rect2> clip;
      const json& c = at(op, 7);
      // The clip comes as left, top, right and bottom. Edges in the wrong order give an empty
      // area: left 50 and right 30 become width 0. A clip of another type spoils the op, and null
      // means no clip.
      if (c.is_array()) {
        double l = num_at(c, 0, NAN), t = num_at(c, 1, NAN), r = num_at(c, 2, NAN), b = num_at(c, 3, NAN);
        if (!(std::fabs(l) <= MAX_UNITS && std::fabs(t) <= MAX_UNITS && std::fabs(r) <= MAX_UNITS &&
              std::fabs(b) <= MAX_UNITS))
          bad = true;
        else
          clip = Rect2(float(l), float(t), float(std::max(r - l, 0.0)), float(std::max(b - t, 0.0)));
      } else if (!c.is_null()) {
        bad = true;
      }
      std::optional<long long> z = at(op, 8).is_null() ? std::optional<long long>(0) : whole(at(op, 8), 1e9);
      if (bad || !z) {
        log::warning("GUI a \"gui\" op for " + std::to_string(*id) + " with bad numbers skipped");
        continue;
      }
      if (const N* rec = record(*id); rec && rec->cls == "ViewportFrame") frames_.insert(*id);
      Id on = 0;
      if (auto b = instance_id(at(op, 9))) on = *b;
      // On a change of board the old commands are dropped and `made` is cleared, so the item isn't
      // drawn in its new place until it has been repainted.
      if (on != e.on) {
        if (auto b = boards.find(e.on); b != boards.end()) b->second.mine.erase(*id);
        e.made = false;
        e.cmds.clear();
        e.on = on;
        dirty.insert(*id);
        if (on != 0) {
          board(on).mine.insert(*id);
        }
      }
      Vec2 p{float(x), float(y)}, size{float(w), float(h)};
      Rect2 r;
      // Both edges are snapped, not the size, so neighbours that touch still touch. At density 1,
      // x 10.4 with width 20.3 runs from 10 to 31, and an element that starts at 30.7 starts at 31
      // too. A turned box isn't aligned to pixels and keeps its numbers.
      if (turn == 0) {
        Vec2 a{snap(p.x, density), snap(p.y, density)};
        Vec2 b{snap(p.x + size.x, density), snap(p.y + size.y, density)};
        r = Rect2(a, b - a);
      } else {
        r = Rect2(p, size);
      }
      // What snapping took off the position; `letters` adds it back, so that text stays where the
      // VM put it.
      Vec2 at_ = p - r.position();
      // Commands are in the item's own coordinates, so a pure move needs no repaint. Text has the
      // snapping remainder baked in and allows it to shift by less than 0.02 units (0.0004 is its
      // square). The test compares with the old values and has to come before they are
      // overwritten. Clip and z are read when drawing and don't count.
      bool moves_only = r.size() == e.r.size() && float(turn) == e.turn && e.made && !dirty.count(*id) &&
                        (e.text.is_null() || (at_ - e.at).dot(at_ - e.at) < 0.0004f);
      e.r = r;
      e.at = at_;
      e.turn = float(turn);
      e.clip = clip;
      e.z = int(*z);
      if (!moves_only) dirty.insert(*id);
      if (auto b = boards.find(e.on); b != boards.end()) b->second.stale = true;
    } else if (kind == "txt") {
      e.text = op;
      dirty.insert(*id);
    } else if (kind == "bar") {
      e.bars = op;
      // Bars have a command list of their own and are rebuilt at once, without repainting the
      // item.
      draw_bars(e);
    } else if (kind == "look") {
      // 1 is hovered and 2 is pressed, as `paint` uses them; a number out of range or a wrong type
      // counts as 0, the normal look.
      auto s = whole(at(op, 2), 2);
      e.look = s && *s >= 0 ? int(*s) : 0;
      dirty.insert(*id);
    } else if (kind == "caret") {
      // A long op opens or moves the caret, a short one ends it. Ending clears `pen` only if it
      // still names this item, since another text box may have taken the caret in the meantime.
      if (op.size() > 3) {
        e.caret = op;
        pen = *id;
      } else {
        e.caret = nullptr;
        if (pen == *id) pen = 0;
      }
      // The blink starts over in its visible half, so the caret can be seen right after it moves.
      blink = true;
      beat = 0;
      dirty.insert(*id);
    }
  }
}

void Gui::update(double dt) {
  ProfileZone::next("J12");
  {
    Spent spent(*this, perf_sums_[2]);
    step(dt);
  }
  if (!perf_) return;
  // Every 600 updates the sums are averaged into one log line and cleared. `painted` runs on
  // without a reset, so its value at the last line is kept to get the difference.
  if (++perf_frames_ < 600) return;
  double k = 1.0 / perf_frames_;
  char line[320];
  std::snprintf(line, sizeof line,
                "gui perf us/frame: take %.1f lay %.1f paint %.1f boards %.1f; a frame %.1f ops taken, %.1f laid, "
                "%.1f painted; %d objects, %d items",
                perf_sums_[0] * k, perf_sums_[1] * k, perf_sums_[3] * k, perf_sums_[4] * k, perf_counts_[0] * k,
                perf_counts_[1] * k, double(painted - perf_painted_) * k, int(all.size()), int(items.size()));
  log::print(line);
  perf_sums_ = {};
  perf_counts_ = {};
  perf_painted_ = painted;
  perf_frames_ = 0;
}

// One frame of work in a fixed order: the caret's blink, repaints, the gradient texture, boards,
// then viewport renders. Boards come after the repaints because those mark them stale.
void Gui::step(double dt) {
  if (pen != 0) {
    beat += std::isfinite(dt) ? dt : 0;
    if (beat >= BLINK) {
      beat = 0;
      blink = !blink;
      dirty.insert(pen);
    }
  }
  double paint_t0 = perf_ ? now_us() : 0;
  std::set<Id> now;
  // The set is swapped out before painting. A picture that arrives at once, or a group, can mark
  // more ids while the loop runs; those land in the empty `dirty` and wait for the next step
  // instead of changing the set being walked.
  now.swap(dirty);
  bool timed = now.size() > std::size_t(MANY);
  double start = timed ? now_us() : 0;
  int count = 0;
  for (auto it = now.begin(); it != now.end(); ++it) {
    ++count;
    auto e = items.find(*it);
    // An id without an item or without a record is dropped here; the op that brings the missing
    // half marks it again.
    if (e == items.end() || !all.count(*it)) continue;
    if (e->second.on != 0) {
      Board& b = board(e->second.on);
      if (!b.near) {
        b.later.insert(*it);  // painted when its board comes near
        continue;
      }
      b.stale = true;
    }
    paint(e->second);
    // With more than MANY ids waiting, the clock is read at every sixteenth one, if that one was
    // painted. After 8 ms the rest goes back to `dirty` for the next frame, and until then those
    // items show their old commands.
    if (timed && count % 16 == 0 && now_us() - start > 8000) {
      dirty.insert(std::next(it), now.end());
      break;
    }
  }
  // Rows are filled while painting, so the copy for drawing is made afterwards, once per step
  // however many rows changed. It is a new image, so one handed out earlier stays as it was.
  if (ramps_dirty) {
    ramps_shown_ = std::make_shared<const Image>(*ramps);
    ramps_dirty = false;
  }
  double boards_t0 = perf_ ? now_us() : 0;
  if (perf_) perf_sums_[3] += boards_t0 - paint_t0;
  ProfileZone::next("J13");
  if (!boards.empty()) Board::all(*this, dt);
  views_step();
  if (perf_) perf_sums_[4] += now_us() - boards_t0;
}

// Keeps the renders of ViewportFrames in line with what is shown: switched on and sized for drawn
// elements, switched off for the others. Ids that lost their item, or whose record is no longer a
// ViewportFrame, leave the list here.
void Gui::views_step() {
  if (!open_view) return;
  int lv = level ? level() : 7;
  for (auto it = frames_.begin(); it != frames_.end();) {
    Id id = *it;
    auto found = items.find(id);
    const N* n = record(id);
    if (found == items.end() || !n || n->cls != "ViewportFrame") {
      it = frames_.erase(it);
      continue;
    }
    ++it;
    E& e = found->second;
    // An element on a board that is not near is not drawn this frame.
    bool drawn = e.made;
    if (e.on != 0)
      if (auto b = boards.find(e.on); b == boards.end() || !b->second.near) drawn = false;
    auto want = drawn ? view_size(e.r.size(), density, lv, phone) : std::nullopt;
    if (!want) {
      if (ViewLink* view = open_view(id, false)) view->set_active(false);
      continue;
    }
    ViewLink* view = open_view(id, true);
    if (!view) continue;
    view->set_active(true);
    view->unseen = 0;
    view->resize(want->first, want->second);
    // Painting is already over for this step, so a new picture marks the element and shows up with
    // the next one.
    if ((view->shown ? view->picture : nullptr) != e.view_pic) dirty.insert(id);
  }
}

// Finds a board or makes it. `boards` and `ring` are changed together here and in `drop_board`, so
// that they hold the same ids.
Gui::Board& Gui::board(Id root) {
  auto [it, made] = boards.try_emplace(root);
  if (made) {
    it->second.root = root;
    ring.add(root);
  }
  return it->second;
}

void Gui::drop_board(Id root) {
  if (boards.erase(root)) ring.remove(root);
}

// ---- Painting ----

void Gui::gradient(Params& p, const N* g, float inner, float outer) {
  // Without a gradient the row is -1, which the shader takes as plain colour. `inner` and `outer`
  // are a stroke's edges, measured outward from the box; they travel in the same vector as the
  // gradient's offset.
  if (!g) {
    p.ramp = {-1, 0, 0, 1};
    p.shift = {0, 0, inner, outer};
    return;
  }
  // A gradient gets its row at the first paint that uses it and keeps it until its record is
  // removed; `set_prop` and `take` refresh the content in between.
  auto r = rows.find(g->id);
  if (r == rows.end()) {
    int row;
    if (!free_rows.empty()) {
      row = free_rows.back();
      free_rows.pop_back();
    } else {
      row = int(rows.size() % ROWS);
    }
    r = rows.emplace(g->id, row).first;
    fill_row(*g, ramps->pixels.data() + std::size_t(row) * 256 * 4);
    ramps_dirty = true;
  }
  std::string type = name_of(v(*g, "Type", 0), "Linear"), tile = name_of(v(*g, "TileMode", 0), "Clamp");
  int t = type == "Radial" ? 1 : type == "Elliptical" ? 2 : type == "Conical" ? 3 : 0;
  int m = tile == "Repeat" ? 1 : tile == "Mirror" ? 2 : 0;
  double rot = num(v(*g, "Rotation", 0), 0);
  double scale = num(v(*g, "Scale", 1), 1);
  // Rotation becomes radians, and type and tile mode share one number: conical (3) with mirror (2)
  // gives 3 + 4 * 2 = 11, which the shader splits again.
  p.ramp = {float(r->second), float(rot * 3.14159265358979 / 180), float(scale), float(t + 4 * m)};
  const json& off = v(*g, "Offset", json::array({"v2", 0, 0}));
  p.shift = {float(num_at(off, 1, 0)), float(num_at(off, 2, 0)), inner, outer};
}


// Packs the shader's uniforms for fills and strokes once per paint, so that drawing merely shares
// a pointer. `box` holds the corner of the command's rectangle: a stroke strip that starts at -3
// still measures its distances in the item's box. Other commands get no parameters and take the
// group's tint in `draw_items`.
void Gui::seal(E& e) {
  for (Cmd& c : e.cmds) {
    if (c.kind != Cmd::fill && c.kind != Cmd::stroke) continue;
    const Params& p = e.sets[std::min<std::size_t>(c.set, e.sets.size() - 1)];
    c.params = std::make_shared<const std::map<std::string, CanvasParam>>(std::map<std::string, CanvasParam>{
        {"box", Color{c.r.x, c.r.y, e.r.w, e.r.h}},
        {"radii", p.radii},
        {"ramp", p.ramp},
        {"shift", p.shift},
        {"group", p.group},
        {"misc", Color{c.kind == Cmd::fill ? 0.0f : 1.0f, p.join, float(ROWS), 0}}});
  }
}

// Rebuilds an item's commands from its record and layout. The order in which they are added is the
// order they are drawn in: border, background, image, selection, letters, box strokes, caret. The
// record has to exist, since `all.at` throws otherwise; `step` checks it first.
void Gui::paint(E& e) {
  const N& n = all.at(e.id);
  ++painted;
  e.made = true;
  e.cmds.clear();
  e.sets.assign(1, Params{});
  const N* corner = nullptr;
  const N* grad = nullptr;
  std::vector<const N*> strokes;
  // Decorations are the direct kids: the first UICorner, the first enabled UIGradient, and all
  // enabled strokes that aren't fully transparent.
  for (Id k : n.kids) {
    const N* d = record(k);
    if (!d) continue;
    if (d->cls == "UICorner" && !corner) corner = d;
    auto enabled = [&] { return v(*d, "Enabled", true) != false; };
    if (d->cls == "UIGradient" && !grad && enabled()) grad = d;
    if (d->cls == "UIStroke" && enabled() && num(v(*d, "Transparency", 0), 0) < 1) strokes.push_back(d);
  }
  Vec2 size = e.r.size();
  e.sets[0].radii = radii_of(corner, size);
  gradient(e.sets[0], grad, 0, 0);

  double a = 1 - std::clamp(num(v(n, "BackgroundTransparency", 0), 0), 0.0, 1.0);
  Color bg = col(v(n, "BackgroundColor3"), float(a));
  if (e.look != 0 && v(n, "AutoButtonColor", true) != false) {
    // A hovered button is darkened to 70 percent and a pressed one to 50, with the alpha
    // unchanged.
    float k = e.look == 1 ? 0.7f : 0.5f;
    bg = {bg.r * k, bg.g * k, bg.b * k, bg.a};
  }
  // On a text class a stroke follows the letters unless its mode is "Border"; on other classes a
  // stroke outlines the box.
  bool text_class = n.cls.rfind("Text", 0) == 0;
  auto is_border = [&](const N* s) { return text_class ? name_of(v(*s, "ApplyStrokeMode", 0), "Contextual") == "Border" : true; };
  bool border_stroke = std::any_of(strokes.begin(), strokes.end(), is_border);
  if (a > 0) {
    auto w = whole(v(n, "BorderSizePixel", 1), 1e4);
    // The plain square border gives way to a UICorner or a box stroke, and it goes away together
    // with a fully transparent background.
    if (w && *w > 0 && !corner && !border_stroke) {
      float bw = float(*w);
      std::string mode = name_of(v(n, "BorderMode", 0), "Outline");
      // The width is split into a part outside (`o`) and a part inside (`i`): 3 in "Middle" mode
      // gives 1 and 2. The side strips run between the top and bottom ones, so a translucent
      // border doesn't get darker at the corners.
      float o = mode == "Outline" ? bw : mode == "Middle" ? std::floor(bw / 2) : 0;
      float i = bw - o, W = size.x, H = size.y;
      Color bc = col(v(n, "BorderColor3"), float(a));
      for (Rect2 r : {Rect2(-o, -o, W + 2 * o, bw), Rect2(-o, H - i, W + 2 * o, bw), Rect2(-o, i, bw, H - 2 * i),
                      Rect2(W - i, i, bw, H - 2 * i)})
        if (r.has_area()) e.cmds.push_back({Cmd::plain, r, bc});
    }
    // A rounded or turned box is drawn one unit larger on each side, because the soft edge reaches
    // past the box; the shader leaves the extra area empty.
    Rect2 fill = (corner || e.turn != 0) ? Rect2(-1, -1, size.x + 2, size.y + 2) : Rect2({}, size);
    e.cmds.push_back({Cmd::fill, fill, bg});
  }
  if (n.cls == "ImageLabel") {
    picture(e, n, v(n, "Image", "").is_string() ? v(n, "Image", "").get<std::string>() : "");
  } else if (n.cls == "ImageButton") {
    std::string link = v(n, "Image", "").is_string() ? v(n, "Image", "").get<std::string>() : "";
    // The alternative image is used only when it is set, otherwise the normal one stays.
    const char* alt = e.look == 1 ? "HoverImage" : e.look == 2 ? "PressedImage" : nullptr;
    if (alt && v(n, alt, "").is_string() && !v(n, alt, "").get<std::string>().empty())
      link = v(n, alt, "").get<std::string>();
    picture(e, n, link);
  }
  // A ViewportFrame's picture comes from its view once a render has reached the screen.
  e.view_pic = nullptr;
  if (n.cls == "ViewportFrame" && open_view) {
    if (ViewLink* view = open_view(e.id, false); view && view->shown && view->picture) {
      e.view_pic = view->picture;
      Cmd c{Cmd::picture, Rect2({}, size), col(v(n, "ImageColor3"), 1 - clamp01(num(v(n, "ImageTransparency", 0), 0)))};
      c.image = view->picture;
      c.src = Rect2(0, 0, float(view->picture->width), float(view->picture->height));
      e.cmds.push_back(c);
    }
  }
  // The selection's rectangles go in before the letters, so the text stays readable on top of
  // them.
  if (e.caret.is_array() && at(e.caret, 5).is_array()) {
    for (const json& r : e.caret[5]) {
      Rect2 s(float(num_at(r, 0, 0)), float(num_at(r, 1, 0)), float(num_at(r, 2, 0)), float(num_at(r, 3, 0)));
      if (s.has_area()) e.cmds.push_back({Cmd::fill, s, {0.2f, 0.45f, 0.95f, 0.55f}});
    }
  }
  if (e.text.is_array()) letters(e, n, strokes);
  // Box strokes are drawn by rising "ZIndex", and equal ones keep their order among the kids.
  // `letters` ran before the sort, so its choice of stroke follows the kid order.
  std::stable_sort(strokes.begin(), strokes.end(), [](const N* x, const N* y) {
    return num(v(*x, "ZIndex", 1), 1) < num(v(*y, "ZIndex", 1), 1);
  });
  float max_r = std::max({e.sets[0].radii.r, e.sets[0].radii.g, e.sets[0].radii.b, e.sets[0].radii.a});
  for (const N* s : strokes) {
    if (!is_border(s)) continue;
    std::vector<const N*> grads;
    for (Id k : s->kids)
      if (const N* g = record(k); g && g->cls == "UIGradient" && v(*g, "Enabled", true) != false) grads.push_back(g);
    stroke(e, *s, grads, size, max_r);
  }
  if (e.caret.is_array() && blink) {
    Rect2 c(float(num_at(e.caret, 2, 0)), float(num_at(e.caret, 3, 0)), 1, float(num_at(e.caret, 4, 0)));
    if (c.has_area()) e.cmds.push_back({Cmd::fill, c, col(v(n, "TextColor3"), 1)});
  }
  group_of(e, n);
  // Copies the sets into the shader parameters, so it has to follow the last change to commands
  // and sets.
  seal(e);
  // A group's own drawing may now cut its subtree: its descendants learn of it.
  if (n.cls == "CanvasGroup" && !groups.empty()) regroup(e.id);
  // The bars take their colour and images from the same record and may have changed with it.
  if (e.bars.is_array()) draw_bars(e);
}

// Builds the pictures of up to two scroll bars. A picture that hasn't loaded is left out; its
// arrival marks the item, and the repaint comes back here.
void Gui::draw_bars(E& e) {
  e.bar_cmds.clear();
  const N* n = record(e.id);
  if (!n || !e.bars.is_array()) return;
  auto z = whole(at(e.bars, 2), 1e9);
  e.bar_z = z ? int(*z) : 0;
  Color c = col(v(*n, "ScrollBarImageColor3"), 1 - clamp01(num(v(*n, "ScrollBarImageTransparency", 0), 0)));
  if (c.a <= 0) return;
  const char* names[3] = {"TopImage", "MidImage", "BottomImage"};
  const char* defaults_[3] = {"rbxasset://textures/ui/Scroll/scroll-top.png",
                              "rbxasset://textures/ui/Scroll/scroll-middle.png",
                              "rbxasset://textures/ui/Scroll/scroll-bottom.png"};
  for (int which = 0; which < 2; ++which) {  // the vertical bar first
    const json& r = at(e.bars, 3 + which);
    if (!r.is_array()) continue;
    float x = float(num_at(r, 0, 0)), y = float(num_at(r, 1, 0)), w = float(num_at(r, 2, 0)), h = float(num_at(r, 3, 0));
    if (!(w > 0 && h > 0) || std::fabs(x) > MAX_UNITS || std::fabs(y) > MAX_UNITS || w > MAX_UNITS || h > MAX_UNITS)
      continue;
    // The ends are square but take at most half the length. A bar of 8 by 100 has ends of 8 and a
    // middle from 8 to 92; one of 8 by 10 has ends of 5 and no middle.
    float th = std::min(w, h), L = std::max(w, h), cap = std::min(th, L / 2);
    float from[3] = {0, cap, L - cap}, to[3] = {cap, L - cap, L};
    for (int k = 0; k < 3; ++k) {
      float len = to[k] - from[k];
      if (len <= 0) continue;
      json link = v(*n, names[k], defaults_[k]);
      std::string name = asset(link.is_string() ? link.get<std::string>() : "");
      if (name.empty()) continue;
      const std::shared_ptr<const Image>* img = image(name, e.id);
      if (!img || !*img) continue;
      Cmd cmd{Cmd::picture, which == 0 ? Rect2(x, y + from[k], w, len) : Rect2(x + from[k], y, len, h), c};
      cmd.image = *img;
      cmd.src = Rect2(0, 0, float((*img)->width), float((*img)->height));
      e.bar_cmds.push_back(cmd);
    }
  }
}

void Gui::stroke(E& e, const N& s, const std::vector<const N*>& grads, Vec2 size, float max_r) {
  double m = std::min(size.x, size.y);
  double t = num(v(s, "Thickness", 1), 1);
  // A scaled thickness is a share of the shorter side: 0.02 on a 300 by 200 box is 4 units.
  if (name_of(v(s, "StrokeSizingMode", 0), "FixedSize") == "ScaledSize") t *= m;
  if (!(t > 0) || t > MAX_UNITS) return;
  double d = udim(v(s, "BorderOffset", json::array({"ud", 0, 0})), m);
  std::string pos = name_of(v(s, "BorderStrokePosition", 0), "Outer");
  // `d` is the inner edge's distance from the box and `d + t` the outer one's. A thickness of 4
  // without offset covers 0 to 4 for "Outer", -2 to 2 for "Center" and -4 to 0 for "Inner".
  if (pos == "Center") d -= t / 2;
  if (pos == "Inner") d -= t;
  // Starts from the item's own set to keep its corner radii; the gradient is replaced by the
  // stroke's own, or by none.
  Params p = e.sets[0];
  gradient(p, grads.empty() ? nullptr : grads.front(), float(d), float(d + t));
  std::string join = name_of(v(s, "LineJoinMode", 0), "Round");
  p.join = join == "Bevel" ? 1 : join == "Miter" ? 2 : 0;
  e.sets.push_back(p);
  int set = int(e.sets.size()) - 1;
  Color c = col(v(s, "Color"), 1 - clamp01(num(v(s, "Transparency", 0), 0)));
  // `o` is how far the stroke reaches out of the box and `i` how far its strips must reach in to
  // cover the corners, both with one unit for the soft edge. A large box is drawn as four strips,
  // so its empty middle isn't shaded. For 300 by 200, thickness 4 outside and radius 8, `o` is 5
  // and `i` is 9, which leaves out 282 by 182.
  float o = float(d + t + 1), i = float(max_r + std::max(-d, 0.0) + 1), W = size.x, H = size.y;
  std::vector<Rect2> parts;
  if (W > 2 * i + 8 && H > 2 * i + 8)
    parts = {Rect2(-o, -o, W + 2 * o, o + i), Rect2(-o, H - i, W + 2 * o, o + i), Rect2(-o, i, o + i, H - 2 * i),
             Rect2(W - i, i, o + i, H - 2 * i)};
  else
    parts = {Rect2(-o, -o, W + 2 * o, H + 2 * o)};
  for (const Rect2& r : parts) {
    Cmd cmd{Cmd::stroke, r, c};
    cmd.set = set;
    e.cmds.push_back(cmd);
  }
}

// Two levels of null matter to callers. A null pointer means the picture isn't there yet, and a
// pointer to a null image means it was given up for lack of room.
const std::shared_ptr<const Image>* Gui::image(const std::string& name, Id id) {
  if (auto it = pictures_.find(name); it != pictures_.end()) return &it->second;
  // `asked_` holds the names under way, so repaints in the meantime don't start a second fetch.
  if (asked_.insert(name).second) {
    auto alive = alive_;
    auto done = [this, alive, name, id](std::string bytes) {
      if (!*alive) return;
      asked_.erase(name);
      std::shared_ptr<const Image> img;
      if (!bytes.empty() && bytes.size() <= MAX_FILE) {
        auto span = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (auto d = ImageCodec::decode(span, 4); d && d->width <= MAX_SIDE && d->height <= MAX_SIDE)
          img = std::make_shared<const Image>(std::move(*d));
        else
          log::warning("GUI the picture " + name + " is unreadable or too large");
      }
      // A picture that did not come is asked for again at a later repaint.
      if (!img) return;
      // Widened before the multiplication so that the count can't overflow an int. All pictures
      // share one budget of pixels, checked before the new one is counted.
      std::int64_t n = std::int64_t(img->width) * img->height;
      if (pixels_ + n > MAX_PIXELS) {
        log::warning("GUI the picture " + name + " is left out: the pictures already hold their room");
        pictures_[name] = nullptr;  // not asked for again
        return;
      }
      pixels_ += n;
      pictures_[name] = img;
      if (all.count(id)) touch_id(id);
    };
    // An item on a board passes on the board's `away`, a screen item passes 0.
    double away = 0;
    if (auto it = items.find(id); it != items.end() && it->second.on != 0)
      if (auto b = boards.find(it->second.on); b != boards.end()) away = b->second.away;
    if (fetch_at)
      fetch_at(name, away, done);
    else if (fetch)
      fetch(name, done);
    else
      done({});
    // A fetch that answers at once (a file already cached) is used at once.
    if (auto it = pictures_.find(name); it != pictures_.end()) return &it->second;
  }
  return nullptr;
}

// Adds an item's picture in its scale mode. Nothing is added while the picture is missing or when
// it is fully transparent; the rest of the item is painted all the same.
void Gui::picture(E& e, const N& n, const std::string& link) {
  std::string name = asset(link);
  if (name.empty()) return;
  const std::shared_ptr<const Image>* got = image(name, e.id);
  if (!got || !*got) return;
  const Image& img = **got;
  double a = 1 - num(v(n, "ImageTransparency", 0), 0);
  if (a <= 0) return;
  Color c = col(v(n, "ImageColor3"), clamp01(a));
  if (n.cls == "ImageButton" && e.look != 0 && v(n, "AutoButtonColor", true) != false) {
    float k = e.look == 1 ? 0.7f : 0.5f;
    c = {c.r * k, c.g * k, c.b * k, c.a};
  }
  Rect2 src(0, 0, float(img.width), float(img.height));
  const json& rs = v(n, "ImageRectSize", json::array({"v2", 0, 0}));
  const json& ro = v(n, "ImageRectOffset", json::array({"v2", 0, 0}));
  // A part of the picture is used only if both its sides are positive; otherwise the whole picture
  // is the source.
  if (num_at(rs, 1, 0) > 0 && num_at(rs, 2, 0) > 0)
    src = Rect2(float(num_at(ro, 1, 0)), float(num_at(ro, 2, 0)), float(num_at(rs, 1, 0)), float(num_at(rs, 2, 0)));
  bool nearest = name_of(v(n, "ResampleMode", 0), "Default") == "Pixelated";
  float W = e.r.w, H = e.r.h, sw = src.w, sh = src.h;
  if (!(W > 0 && H > 0 && sw > 0 && sh > 0)) return;
  auto piece = [&](Rect2 to, Rect2 from) {
    if (!to.has_area()) return;
    Cmd cmd{Cmd::picture, to, c};
    cmd.image = *got;
    cmd.src = from;
    cmd.nearest = nearest;
    e.cmds.push_back(cmd);
  };
  std::string scale = name_of(v(n, "ScaleType", 0), "Stretch");
  if (scale == "Fit") {
    // "Fit" takes the smaller scale and centres the result. A 200 by 50 picture in a 100 by 100
    // box gets scale 0.5 and lies at y 37.5, 100 by 25.
    float k = std::min(W / sw, H / sh);
    piece(Rect2((W - sw * k) / 2, (H - sh * k) / 2, sw * k, sh * k), src);
  } else if (scale == "Crop") {
    // "Crop" takes the larger scale and cuts the source instead. The same picture in the same box
    // gets scale 2 and shows the 50 by 50 pixels that start at x 75.
    float k = std::max(W / sw, H / sh);
    float cw = W / k, ch = H / k;
    piece(Rect2(0, 0, W, H), Rect2(src.x + (sw - cw) / 2, src.y + (sh - ch) / 2, cw, ch));
  } else if (scale == "Tile") {
    const json& ts = v(n, "TileSize", json::array({"ud2", 1, 0, 1, 0}));
    float tw = float(num_at(ts, 1, 1) * W + num_at(ts, 2, 0)), th = float(num_at(ts, 3, 1) * H + num_at(ts, 4, 0));
    if (!(tw >= 1 && th >= 1)) return;
    // At most 64 tiles per direction bound the commands to 4096 for one item. A tile at the right
    // or bottom edge is cut, and its source is cut in the same proportion, so the pattern isn't
    // squeezed.
    int cols = int(std::min(std::ceil(W / tw), 64.0f)), rows_ = int(std::min(std::ceil(H / th), 64.0f));
    for (int y = 0; y < rows_; ++y)
      for (int x = 0; x < cols; ++x) {
        float cw = std::min(tw, W - x * tw), ch = std::min(th, H - y * th);
        piece(Rect2(x * tw, y * th, cw, ch), Rect2(src.x, src.y, sw * cw / tw, sh * ch / th));
      }
  } else if (scale == "Slice") {
    const json& sc = v(n, "SliceCenter", json::array({"rc", 0, 0, 0, 0}));
    float l = float(num_at(sc, 1, 0)), t = float(num_at(sc, 2, 0)), r = float(num_at(sc, 3, 0)),
          b = float(num_at(sc, 4, 0));
    // Without a real centre there is nothing to slice, and the picture is stretched as a whole.
    if (r <= l || b <= t) {
      piece(Rect2(0, 0, W, H), src);
      return;
    }
    float s = float(num(v(n, "SliceScale", 1), 1));
    Vec2 li{l, t}, ri{sw - r, sh - b};
    // Margins that don't fit are shrunk together. Margins of 20 and 20 at scale 1 in a width of 30
    // get the factor 0.75 and become 15 and 15; the middle then has no width and `piece` skips it.
    float fx = s * std::min(1.0f, W / std::max((li.x + ri.x) * s, 0.001f));
    float fy = s * std::min(1.0f, H / std::max((li.y + ri.y) * s, 0.001f));
    // Cut positions in the box (`xs`, `ys`) and in the source (`us`, `vs`) pair up: cell `i`, `j`
    // runs between neighbouring entries of both.
    float xs[4] = {0, li.x * fx, W - ri.x * fx, W}, ys[4] = {0, li.y * fy, H - ri.y * fy, H};
    float us[4] = {0, l, r, sw}, vs[4] = {0, t, b, sh};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        piece(Rect2(xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]),
              Rect2(src.x + us[i], src.y + vs[j], us[i + 1] - us[i], vs[j + 1] - vs[j]));
  } else {
    piece(Rect2(0, 0, W, H), src);
  }
}

// Gives a loaded font, or null while it loads or when it can't be had. Even a fetch that answers
// at once gives null here; the callback marks the text items, which find the font at the next
// step.
std::shared_ptr<Font> Gui::font(const std::string& name) {
  if (auto it = fonts_.find(name); it != fonts_.end()) return it->second;
  // Loaded fonts stay for the process: a session takes only so many names.
  if (fonts_.size() >= MAX_FONTS) return nullptr;
  fonts_[name] = nullptr;  // loading, or failed for good
  if (!font_name_ok(name)) {
    log::warning("GUI the font name \"" + name.substr(0, 80) + "\" is refused");
    return nullptr;
  }
  auto alive = alive_;
  auto done = [this, alive, name](std::string bytes) {
    if (!*alive || bytes.empty()) return;
    std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
    auto f = Font::from_bytes("gui/" + name, std::move(b), FontStyle{16});
    if (!f) return;
    fonts_[name] = f;
    // Items don't record which fonts they wait for, so all items with text are painted again.
    for (auto& [id, e] : items)
      if (!e.text.is_null()) dirty.insert(id);
  };
  if (fetch_at)
    fetch_at(name, 0, done);
  else if (fetch)
    fetch(name, done);
  else
    done({});
  return nullptr;
}

// Joins the run's font with those fallbacks that are loaded by now. Asking for a fallback also
// starts its loading. The key lists just the fonts that went in, so a fallback that arrives later
// makes a new key and a new chain. A line break can't occur in an accepted font name and separates
// the names clearly.
std::shared_ptr<Font> Gui::with_fallbacks(const std::shared_ptr<Font>& main, const std::string& name,
                                          const json& list) {
  // The run's font, then every loaded font of the list, in order; a list names only so many.
  std::vector<std::shared_ptr<Font>> chain{main};
  std::string key = name;
  std::size_t count = 0;
  for (const json& fb : list) {
    if (!fb.is_string() || ++count > 8) continue;
    const std::string& other = fb.get_ref<const std::string&>();
    if (other == name) continue;
    if (auto f = font(other)) {
      chain.push_back(f);
      key += '\n' + other;
    }
  }
  if (chain.size() == 1) return main;
  if (auto it = chains_.find(key); it != chains_.end()) return it->second;
  auto f = Font::chain(chain);
  if (!f) return main;
  // Beyond 256 chains the result is still returned but built again on each use.
  if (chains_.size() < 256) chains_[key] = f;
  return f;
}

// Turns the laid-out runs into text commands. A run is [x, baseline, width, words, style], and its
// style may override the font, size, colour, transparency and outline of the item. A run whose
// font isn't loaded is left out until the font arrives.
void Gui::letters(E& e, const N& n, const std::vector<const N*>& strokes) {
  const json& op = e.text;
  bool placeholder = n.cls == "TextBox" && at(op, 5) == true;
  Color c = col(v(n, placeholder ? "PlaceholderColor3" : "TextColor3"),
                1 - clamp01(num(v(n, "TextTransparency", 0), 0)));
  const N* outline_stroke = nullptr;
  for (const N* s : strokes)
    if (name_of(v(*s, "ApplyStrokeMode", 0), "Contextual") == "Contextual") {
      outline_stroke = s;
      break;
    }
  // The older text stroke is invisible by default: a missing transparency counts as 1, so `legacy`
  // is 0.
  double legacy = 1 - num(v(n, "TextStrokeTransparency", 1), 1);
  std::string def_font = text_at(op, 2);
  double def_size = num_at(op, 3, 14);
  const json& runs = at(op, 4);
  if (!runs.is_array()) return;
  std::size_t count = 0;
  for (const json& run : runs) {
    if (++count > 4096) break;
    std::string words = text_at(run, 3);
    if (words.empty()) continue;
    const json& st = at(run, 4).is_object() ? run[4] : json::object();
    std::string fname = st.contains("f") && st["f"].is_string() ? st["f"].get<std::string>() : def_font;
    double size = num(st.value("s", json(def_size)), def_size);
    if (!(size > 0) || size > 4096) continue;
    std::shared_ptr<Font> f = font(fname);
    if (!f) continue;  // not loaded (yet): the run is left out
    if (st.contains("fb") && st["fb"].is_array()) f = with_fallbacks(f, fname, st["fb"]);
    f = f->resized(float(ladder(size * density)));
    if (!f) continue;
    float k = float(size * density / ladder(size * density));
    Color fill = c;
    // A run's own colour keeps the item's alpha; a "t" entry then replaces that alpha.
    if (st.contains("c") && st["c"].is_array())
      fill = {clamp01(num_at(st["c"], 0, 0)), clamp01(num_at(st["c"], 1, 0)), clamp01(num_at(st["c"], 2, 0)), c.a};
    if (st.contains("t")) fill.a = 1 - clamp01(num(st["t"], 0));
    float x = float(num_at(run, 0, 0)), base = float(num_at(run, 1, 0)), width = float(num_at(run, 2, 0));
    // The marker behind the words is added before the text, so it lies under it.
    if (st.contains("m") && st["m"].is_array()) {
      const json& m = st["m"];
      e.cmds.push_back({Cmd::plain, Rect2(x, base - 0.8f * float(size), width, float(size)),
                        {clamp01(num_at(m, 0, 0)), clamp01(num_at(m, 1, 0)), clamp01(num_at(m, 2, 0)),
                         1 - clamp01(num_at(m, 3, 0))}});
    }
    Cmd t{Cmd::text, Rect2(x + e.at.x, base + e.at.y, width, float(size)), fill};
    t.font = f;
    t.words = words.substr(0, 8192);
    // Text has no source rectangle, so `src.x` carries the scale `k` to `draw_items`.
    t.src = Rect2(k, 0, 0, 0);
    // The VM laid the run out at its width: the glyphs are spread (or drawn closer) to fill it.
    t.layout = std::make_shared<const TextLayout>(TextLayout::make(f, t.words));
    std::size_t glyphs = 0;
    float sum = 0;
    for (const auto& line : t.layout->lines()) {
      glyphs += line.run.glyphs.size();
      sum += line.run.advance;
    }
    // The difference to the wanted width is shared out over the glyphs: width 110 against a
    // natural 100 with 10 glyphs and `k` 1 adds 1 for each. It is divided by `k` because
    // `draw_items` applies it inside the scaled transform.
    if (glyphs > 0 && std::isfinite(width) && k > 0) t.spacing = (width - sum * k) / float(glyphs) / k;
    // The first outline source that exists wins: the run's own, then a UIStroke on the letters,
    // then the older text stroke.
    if (st.contains("o") && st["o"].is_array()) {
      const json& o = st["o"];
      t.outline = float(num_at(o, 3, 0));
      t.outline_color = {clamp01(num_at(o, 0, 0)), clamp01(num_at(o, 1, 0)), clamp01(num_at(o, 2, 0)),
                         1 - clamp01(num_at(o, 4, 0))};
    } else if (outline_stroke) {
      t.outline = float(num(v(*outline_stroke, "Thickness", 1), 1));
      t.outline_color = col(v(*outline_stroke, "Color"), 1 - clamp01(num(v(*outline_stroke, "Transparency", 0), 0)));
    } else if (legacy > 0) {
      t.outline = 1;
      t.outline_color = col(v(n, "TextStrokeColor3"), clamp01(legacy));
    }
    // Written so that a NaN width fails too and turns the outline off.
    if (!(t.outline > 0 && t.outline < 64 && t.outline_color.a > 0)) t.outline = 0;
    if (fill.a > 0 || t.outline > 0) e.cmds.push_back(t);
    if (fill.a > 0) {
      // Underline and strike-through are a sixteenth of the size thick and at least 1 unit: size
      // 32 gives 2, size 10 gives 1.
      float h = std::max(1.0f, std::round(float(size) / 16));
      if (st.contains("u")) e.cmds.push_back({Cmd::plain, Rect2(x, base + 0.1f * float(size), width, h), fill});
      if (st.contains("k")) e.cmds.push_back({Cmd::plain, Rect2(x, base - 0.25f * float(size), width, h), fill});
    }
  }
}

// Draws flat boards first, then the screen's items over them. It is const and works from finished
// commands, so changes that are still dirty don't show yet.
void Gui::draw(CanvasLayer& layer) const {
  Transform2D base = layer.transform();
  // Boards drawn flat lie beneath the screen GUI, nearer ones over farther ones.
  std::vector<const Board*> flat;
  for (const auto& [id, b] : boards)
    if (b.seen && b.on_window) flat.push_back(&b);
  std::sort(flat.begin(), flat.end(),
            [](const Board* a, const Board* b) { return a->layer != b->layer ? a->layer < b->layer : a->root < b->root; });
  for (const Board* b : flat) {
    // The area the board's items cover, or the board's own size if that is empty. Without a
    // picture this area is scaled onto the board's window rectangle: a cover 200 wide on 100
    // pixels gives a scale of 0.5.
    Rect2 cover = b->all_.has_area() ? b->all_ : Rect2(0, 0, b->size.x, b->size.y);
    if (!cover.has_area()) continue;
    if (b->pic) {
      layer.add_texture(Rect2(b->at, b->px), b->pic);
      continue;
    }
    // No picture drawn yet (no GL, or its first drawing still waits): the items themselves.
    Transform2D t = base * Transform2D::translation(b->at) *
                    Transform2D::scaling({b->px.x / cover.w, b->px.y / cover.h}) *
                    Transform2D::translation(Vec2{} - cover.position());
    layer.set_transform(t);
    layer.push_clip(cover);
    draw_items(layer, t, b->root);
    layer.set_transform(base);
    layer.pop_clip();
  }
  draw_items(layer, base, 0);
}

// Draws the items of one root, the screen (0) or a board, in two passes: contents first, then
// scroll bars.
void Gui::draw_items(CanvasLayer& layer, const Transform2D& base, Id on) const {
  std::vector<const E*> shown;
  for (const auto& [id, e] : items)
    if (e.on == on && e.made && all.count(id)) shown.push_back(&e);
  // Equal z falls back to the id, so overlapping items keep the same order from frame to frame.
  std::sort(shown.begin(), shown.end(), [](const E* a, const E* b) { return a->z != b->z ? a->z < b->z : a->id < b->id; });
  for (const E* e : shown) {
    Transform2D t = base * Transform2D::translation(e->r.position());
    if (e->turn != 0) {
      // A turned item rotates about its centre, not its corner.
      Vec2 mid = e->r.size() / 2;
      t = t * Transform2D::translation(mid) * Transform2D::rotation(e->turn * 3.14159265f / 180) *
          Transform2D::translation(Vec2{} - mid);
    }
    if (e->clip) {
      // The clip is given in the root's coordinates, so the base transform is set while it is
      // pushed; a turned item doesn't turn its clip.
      layer.set_transform(base);
      layer.push_clip(Rect2(snap(e->clip->x, density), snap(e->clip->y, density), e->clip->w, e->clip->h));
    }
    // A round clip stays on the layer until it is cleared, so the one of the item before has to go
    // first.
    layer.clear_round_clip();
    if (auto d = disc_of(*e)) {
      layer.set_transform(base);
      layer.set_round_clip(d->rect, d->radius);
    }
    layer.set_transform(t);
    for (const Cmd& c : e->cmds) {
      const Params& p = e->sets[std::min<std::size_t>(c.set, e->sets.size() - 1)];
      // Plain, picture and text commands are tinted here, while fills and strokes carry the group
      // in their shader parameters and would get it twice.
      Color tint = p.group;
      switch (c.kind) {
        case Cmd::fill:
        case Cmd::stroke: {
          std::size_t i = layer.add_rect(c.r, c.color);
          CanvasItem* it = layer.item(i);
          it->shader = shader_;
          it->shader_texture = ramps_shown_;
          it->shared_params = c.params;
          break;
        }
        case Cmd::plain:
          layer.add_rect(c.r, c.color * tint);
          break;
        case Cmd::picture:
          layer.add_texture(c.r, c.image, c.src, c.color * tint, c.nearest);
          break;
        case Cmd::text: {
          if (!c.font || !c.layout) break;
          // The command's position is the baseline, while the layout starts at the top of the
          // line: the text is moved up by the font's ascent, inside the scale because the ascent
          // belongs to the resized font.
          float k = c.src.x > 0 ? c.src.x : 1;
          layer.set_transform(t * Transform2D::translation(c.r.position()) * Transform2D::scaling({k, k}) *
                              Transform2D::translation({0, -c.font->ascent()}));
          TextPaint paint;
          paint.color = c.color * tint;
          paint.outline = c.outline;
          paint.outline_color = c.outline_color * tint;
          std::size_t i = layer.add_text({}, *c.layout, paint);
          if (auto* run = std::get_if<CanvasItem::Text>(&layer.item(i)->shape)) {
            // Glyph `g` moves by `g` times the spacing, so the first one stays where it was.
            if (c.spacing != 0)
              for (std::size_t g = 0; g < run->glyphs.size(); ++g) run->glyphs[g].pen.x += c.spacing * float(g);
            // Glyphs sit on whole pixels (unless turned), a quarter pixel right and 0.6 down of where
            // the layout puts them before the cut, which keeps baselines between pixels steady.
            run->nudge = Vec2{0.25f, 0.6f};
            // Text up to EXACT pixels is rasterised at the size it shows, not stretched from its
            // ladder size; larger text keeps the ladder's few sizes.
            if (c.font->style().size <= float(EXACT)) run->oversampling = k;
          }
          // Later commands of this item are in its own coordinates again, without the text's
          // scale.
          layer.set_transform(t);
          break;
        }
      }
    }
    if (e->clip) layer.pop_clip();
  }
  // Scroll bars lie in the screen's own units, above the items.
  layer.set_transform(base);
  // This second pass starts when all contents are drawn, so a bar isn't covered by an item of the
  // same root. The clips of the first pass are popped by now and are set up again for each bar's
  // owner.
  for (const E* e : shown) {
    if (e->bar_cmds.empty()) continue;
    if (e->clip) layer.push_clip(Rect2(snap(e->clip->x, density), snap(e->clip->y, density), e->clip->w, e->clip->h));
    layer.clear_round_clip();
    if (auto d = disc_of(*e)) layer.set_round_clip(d->rect, d->radius);
    for (const Cmd& c : e->bar_cmds) layer.add_texture(c.r, c.image, c.src, c.color * e->sets[0].group);
    if (e->clip) layer.pop_clip();
  }
  layer.clear_round_clip();
  layer.set_transform(base);
}

}  // namespace kiv
