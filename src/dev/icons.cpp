/*
 * Turns a class name into a picture in two separate steps: kind picks a shape name and a colour,
 * from the exact names in OF, then the ancestors in BASE, then the tags, and paint turns the shape
 * name into polygons, circles and arcs. The shape name is the only link between the two, so a new
 * one in a table also needs its own branch in paint, or it is drawn as the diamond.
 */
#include "dev/icons.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/canvas_layer.h"

namespace kiv {

namespace {

constexpr float TAU = 6.28318530717958647692f;

struct Entry {
  std::string_view cls;
  std::string_view shape;
  Color colour;
};

// Icons by class name.
constexpr std::array<Entry, 52> OF = {{
    {"Workspace", "globe", ClassIcons::BLUE},
    {"LocalizationService", "globe", ClassIcons::GREEN},
    {"Players", "people", ClassIcons::ORANGE},
    {"Team", "people", ClassIcons::BLUE},
    {"Player", "person", ClassIcons::ORANGE},
    {"Humanoid", "person", ClassIcons::GREEN},
    {"Animator", "person", ClassIcons::GREEN},
    {"Animation", "person", ClassIcons::PURPLE},
    {"Lighting", "bulb", ClassIcons::YELLOW},
    {"MaterialService", "ball", ClassIcons::ORANGE},
    {"SpecialMesh", "ball", ClassIcons::GREY},
    {"ReplicatedFirst", "link", ClassIcons::BLUE},
    {"ReplicatedStorage", "box", ClassIcons::ORANGE},
    {"ServerScriptService", "cloud", ClassIcons::GREEN},
    {"ServerStorage", "cloud", ClassIcons::GREEN},
    {"Sky", "cloud", ClassIcons::BLUE},
    {"Atmosphere", "cloud", ClassIcons::BLUE},
    {"StarterPack", "folder", ClassIcons::YELLOW},
    {"Backpack", "folder", ClassIcons::YELLOW},
    {"StarterGear", "folder", ClassIcons::YELLOW},
    {"Folder", "folder", ClassIcons::YELLOW},
    {"StarterGui", "foldgui", ClassIcons::YELLOW},
    {"PlayerGui", "foldgui", ClassIcons::YELLOW},
    {"StarterPlayer", "foldman", ClassIcons::YELLOW},
    {"Teams", "foldman", ClassIcons::YELLOW},
    {"StarterPlayerScripts", "foldpage", ClassIcons::YELLOW},
    {"StarterCharacterScripts", "foldpage", ClassIcons::YELLOW},
    {"PlayerScripts", "foldpage", ClassIcons::YELLOW},
    {"SoundService", "sound", ClassIcons::BLUE},
    {"VoiceChatService", "sound", ClassIcons::BLUE},
    {"Sound", "sound", ClassIcons::BLUE},
    {"TextChatService", "bubble", ClassIcons::WHITE},
    {"Chat", "bubble", ClassIcons::WHITE},
    {"ProximityPrompt", "bubble", ClassIcons::BLUE},
    {"TestService", "check", ClassIcons::BLUE},
    {"ClickDetector", "check", ClassIcons::WHITE},
    {"AvatarSettings", "gear", ClassIcons::WHITE},
    {"Configuration", "gear", ClassIcons::WHITE},
    {"Model", "model", ClassIcons::WHITE},
    {"Actor", "model", ClassIcons::GREEN},
    {"Tool", "tool", ClassIcons::ORANGE},
    {"Terrain", "hill", ClassIcons::GREEN},
    {"Camera", "camera", ClassIcons::WHITE},
    {"Script", "page", ClassIcons::GREEN},
    {"LocalScript", "page", ClassIcons::BLUE},
    {"ModuleScript", "page", ClassIcons::PURPLE},
    {"Attachment", "dot", ClassIcons::GREEN},
    {"RemoteEvent", "bolt", ClassIcons::ORANGE},
    {"UnreliableRemoteEvent", "bolt", ClassIcons::ORANGE},
    {"RemoteFunction", "bolt", ClassIcons::PURPLE},
    {"BindableFunction", "bolt", ClassIcons::PURPLE},
    {"BindableEvent", "bolt", ClassIcons::YELLOW},
}};

// Icons by ancestor, tried in this order: the first ancestor in the class's chain wins.
constexpr std::array<Entry, 21> BASE = {{
    {"BasePart", "part", ClassIcons::GREY},
    {"GuiObject", "frame", ClassIcons::BLUE},
    {"LayerCollector", "frame", ClassIcons::WHITE},
    {"UIBase", "frame", ClassIcons::PURPLE},
    {"ValueBase", "value", ClassIcons::PURPLE},
    {"Constraint", "joint", ClassIcons::GREEN},
    {"JointInstance", "joint", ClassIcons::GREY},
    {"BodyMover", "bolt", ClassIcons::GREEN},
    {"FaceInstance", "frame", ClassIcons::GREEN},
    {"Light", "bulb", ClassIcons::YELLOW},
    {"PostEffect", "ball", ClassIcons::BLUE},
    {"SoundEffect", "sound", ClassIcons::GREEN},
    {"ParticleEmitter", "dot", ClassIcons::YELLOW},
    {"Beam", "joint", ClassIcons::BLUE},
    {"Trail", "joint", ClassIcons::YELLOW},
    {"Accoutrement", "tool", ClassIcons::PINK},
    {"CharacterAppearance", "person", ClassIcons::PINK},
    {"TextChatConfigurations", "gear", ClassIcons::WHITE},
    {"TextChannel", "bubble", ClassIcons::BLUE},
    {"TextChatCommand", "bubble", ClassIcons::GREEN},
    {"PVInstance", "model", ClassIcons::WHITE},
}};

// Keyed by class name alone: once a name is in the cache, the `classes` a caller passes is not
// asked about it again until forget empties the cache.
std::unordered_map<std::string, Icon>& known() {
  static std::unordered_map<std::string, Icon> cache;
  return cache;
}

// Draws in fractions of one square.
struct Pen {
  CanvasLayer& layer;
  Vec2 at;
  float s;
  Color c;

  // Maps a fraction of the square to pixels. With `at` (10, 20) and `s` 16, the fraction (0.5,
  // 0.25) lands on (18, 24).
  Vec2 p(float x, float y) const { return {at.x + x * s, at.y + y * s}; }
  void fill(std::initializer_list<Vec2> pts, std::optional<Color> colour = {}) const {
    std::vector<Vec2> out;
    for (Vec2 q : pts) out.push_back(p(q.x, q.y));
    layer.add_polygon(std::move(out), colour.value_or(c));
  }
  // A line `w` pixels wide between two points (fractions).
  void line(Vec2 a, Vec2 b, float w = 1, std::optional<Color> colour = {}) const {
    Vec2 pa = p(a.x, a.y), pb = p(b.x, b.y);
    float dx = pb.x - pa.x, dy = pb.y - pa.y;
    float len = std::sqrt(dx * dx + dy * dy);
    // Coinciding points give no direction to build a normal from; returning here avoids a division
    // by zero.
    if (len <= 0) return;
    // (nx, ny) is the line's normal scaled to half the width, so the quad straddles the line
    // evenly. From pixel (0, 0) to (10, 0) with `w` 2 it is (0, 1), which puts the corners at y 1
    // and y -1.
    float nx = -dy / len * w / 2, ny = dx / len * w / 2;
    layer.add_polygon(
        {{pa.x + nx, pa.y + ny}, {pb.x + nx, pb.y + ny}, {pb.x - nx, pb.y - ny}, {pa.x - nx, pa.y - ny}},
        colour.value_or(c));
  }
  void path(std::initializer_list<Vec2> pts, bool closed, float w = 1) const {
    const Vec2* prev = nullptr;
    for (const Vec2& q : pts) {
      if (prev) line(*prev, q, w);
      prev = &q;
    }
    // With two points the closing line would only retrace the first, so it is left out.
    if (closed && pts.size() > 2) line(*(pts.end() - 1), *pts.begin(), w);
  }
  // The outline is centred on the edges, so half of its one-pixel line falls outside the given
  // rectangle.
  void box(float x, float y, float w, float h) const {
    path({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, true);
  }
  void fill_box(float x, float y, float w, float h) const {
    fill({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
  }
  void circle(float x, float y, float r, std::optional<Color> colour = {}) const {
    layer.add_circle(p(x, y), r * s, colour.value_or(c));
  }
  void ring(float x, float y, float r) const { layer.add_arc(p(x, y), r * s, 1, 0, TAU, c); }
};

}  // namespace

Icon ClassIcons::kind(std::string_view cls, const Classes& classes) {
  std::string name(cls);
  if (auto it = known().find(name); it != known().end()) return it->second;
  // Without a `classes` function the chain and tags are empty: OF can still match, anything else
  // ends as the diamond, and nothing is cached.
  Known k = classes ? classes(cls) : Known{};
  // An empty shape means that nothing has matched yet; the later stages run only while it is still
  // empty.
  Icon icon{"", {}};
  // Exact names go before ancestors because a class can fit both: Terrain is a hill here, though
  // it descends from BasePart, which would make it a part.
  for (const Entry& e : OF)
    if (e.cls == cls) icon = {std::string(e.shape), e.colour};
  if (icon.shape.empty())
    for (const Entry& e : BASE) {
      // The order of BASE decides, not nearness in the chain. A Part descends from both BasePart
      // and PVInstance; BasePart stands first in the table, so the class gets the part shape and
      // not the model.
      bool held = false;
      for (const std::string& c : k.chain) held = held || c == e.cls;
      if (held) {
        icon = {std::string(e.shape), e.colour};
        break;
      }
    }
  if (icon.shape.empty())
    icon = k.tags.find("Service") != std::string::npos ? Icon{"service", WHITE} : Icon{"diamond", GREY};
  // A class the classes file does not list yet is looked at again once the file has arrived.
  if (!k.chain.empty()) known()[name] = icon;
  return icon;
}

void ClassIcons::forget() { known().clear(); }

void ClassIcons::paint(CanvasLayer& layer, Vec2 at, float size, const Icon& icon, bool dimmed) {
  // Dimming replaces the icon's colour outright; details painted in a fixed colour, such as the
  // page's lines and the ball's highlight, stay as they are.
  const Color c = dimmed ? DIMMED : icon.colour;
  const Pen d{layer, at, size, c};
  const std::string& k = icon.shape;
  if (k == "folder" || k == "foldgui" || k == "foldman" || k == "foldpage") {
    // All four folder shapes share this body, and the three with a badge get the same badge.
    d.fill({{0, 0.15f}, {0.4f, 0.15f}, {0.5f, 0.3f}, {1, 0.3f}, {1, 0.85f}, {0, 0.85f}});
    if (k != "folder") {
      // The badge: a dark rectangle grown by one pixel each side, outlined.
      float g = 1 / size;
      float x = 0.5f - g, y = 0.5f - g, w = 0.5f + 2 * g, h = 0.42f + 2 * g;
      d.fill({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, DARK);
      // A second pen, because box takes no colour of its own and draws in its pen's.
      const Pen edge{layer, at, size, dimmed ? DIMMED : WHITE};
      edge.box(x, y, w, h);
    }
  } else if (k == "part") {
    // The hexagon is a cube's silhouette; the next two calls add the three inner edges that meet
    // in the centre.
    d.path({{0.5f, 0}, {1, 0.25f}, {1, 0.75f}, {0.5f, 1}, {0, 0.75f}, {0, 0.25f}}, true);
    d.path({{0, 0.25f}, {0.5f, 0.5f}, {1, 0.25f}}, false);
    d.line({0.5f, 0.5f}, {0.5f, 1});
  } else if (k == "model") {
    d.box(0.28f, 0, 0.42f, 0.42f);
    d.box(0, 0.52f, 0.42f, 0.42f);
    d.box(0.56f, 0.52f, 0.42f, 0.42f);
  } else if (k == "page") {
    d.fill_box(0.12f, 0, 0.76f, 1);
    for (float y : {0.28f, 0.5f, 0.72f}) d.line({0.28f, y}, {0.72f, y}, 1, PAGE_LINES);
  } else if (k == "globe") {
    d.ring(0.5f, 0.5f, 0.48f);
    d.line({0.02f, 0.5f}, {0.98f, 0.5f});
    d.path({{0.5f, 0}, {0.28f, 0.5f}, {0.5f, 1}, {0.72f, 0.5f}}, true);
  } else if (k == "ball") {
    d.circle(0.5f, 0.5f, 0.46f);
    d.circle(0.36f, 0.34f, 0.14f, Color{1, 1, 1, 0.55f});
  } else if (k == "bulb") {
    d.circle(0.5f, 0.36f, 0.34f);
    d.fill({{0.34f, 0.76f}, {0.66f, 0.76f}, {0.62f, 1}, {0.38f, 1}});
  } else if (k == "people") {
    d.circle(0.3f, 0.28f, 0.2f);
    d.circle(0.74f, 0.32f, 0.17f);
    d.fill({{0, 0.95f}, {0.08f, 0.58f}, {0.52f, 0.58f}, {0.6f, 0.95f}});
    d.fill({{0.66f, 0.95f}, {0.64f, 0.6f}, {0.94f, 0.6f}, {1, 0.95f}});
  } else if (k == "person") {
    d.circle(0.5f, 0.22f, 0.2f);
    d.fill({{0.16f, 1}, {0.24f, 0.5f}, {0.76f, 0.5f}, {0.84f, 1}});
  } else if (k == "box") {
    d.fill_box(0, 0.1f, 1, 0.26f);
    d.box(0.08f, 0.42f, 0.84f, 0.5f);
    d.line({0.36f, 0.58f}, {0.64f, 0.58f});
  } else if (k == "cloud") {
    d.circle(0.3f, 0.55f, 0.26f);
    d.circle(0.58f, 0.42f, 0.32f);
    d.circle(0.8f, 0.6f, 0.2f);
    // The bar fills the gaps between the three circles and gives the cloud a flat base near 0.8.
    d.fill_box(0.2f, 0.55f, 0.65f, 0.25f);
  } else if (k == "link") {
    d.path({{0.2f, 0.6f}, {0.2f, 0.15f}, {0.8f, 0.15f}, {0.8f, 0.6f}}, false);
    d.circle(0.2f, 0.78f, 0.18f);
    d.circle(0.8f, 0.78f, 0.18f);
  } else if (k == "sound") {
    d.fill({{0, 0.34f}, {0.22f, 0.34f}, {0.52f, 0.06f}, {0.52f, 0.94f}, {0.22f, 0.66f}, {0, 0.66f}});
    // Pen draws only full rings, so the sound wave goes straight to the layer, with its centre and
    // radius scaled here. It spans 1.8 radians, about 103 degrees, centred on angle 0.
    layer.add_arc(d.p(0.52f, 0.5f), 0.36f * size, 1, -0.9f, 0.9f, c);
  } else if (k == "bubble") {
    d.fill({{0, 0.08f}, {1, 0.08f}, {1, 0.72f}, {0.46f, 0.72f}, {0.22f, 1}, {0.22f, 0.72f}, {0, 0.72f}});
  } else if (k == "gear") {
    d.ring(0.5f, 0.5f, 0.3f);
    for (int i = 0; i < 8; ++i) {
      // Eight teeth, 45 degrees apart, each starting just beyond the ring's radius of 0.3. For `i`
      // 1 both cosine and sine are about 0.71, so the tooth runs from (0.73, 0.73) to (0.85,
      // 0.85).
      float a = float(i) * TAU / 8;
      float cx = std::cos(a), sy = std::sin(a);
      d.line({0.5f + 0.32f * cx, 0.5f + 0.32f * sy}, {0.5f + 0.5f * cx, 0.5f + 0.5f * sy}, 1.5f);
    }
  } else if (k == "check") {
    d.ring(0.5f, 0.5f, 0.46f);
    d.path({{0.28f, 0.5f}, {0.45f, 0.68f}, {0.74f, 0.32f}}, false);
  } else if (k == "frame") {
    d.box(0, 0.1f, 1, 0.8f);
    d.line({0, 0.34f}, {1, 0.34f});
  } else if (k == "value") {
    d.box(0, 0.22f, 1, 0.56f);
    d.circle(0.5f, 0.5f, 0.13f);
  } else if (k == "joint") {
    d.circle(0.2f, 0.8f, 0.18f);
    d.circle(0.8f, 0.2f, 0.18f);
    // Drawn between the two centres, so no gap shows where the line meets the discs.
    d.line({0.2f, 0.8f}, {0.8f, 0.2f}, 1.5f);
  } else if (k == "bolt") {
    d.fill({{0.6f, 0}, {0.1f, 0.58f}, {0.46f, 0.58f}, {0.36f, 1}, {0.9f, 0.4f}, {0.52f, 0.4f}});
  } else if (k == "tool") {
    d.line({0.15f, 0.9f}, {0.65f, 0.35f}, 2);
    d.fill({{0.4f, 0.18f}, {0.6f, 0}, {1, 0.4f}, {0.8f, 0.58f}});
  } else if (k == "hill") {
    d.fill({{0, 0.95f}, {0.35f, 0.25f}, {0.55f, 0.6f}, {0.72f, 0.38f}, {1, 0.95f}});
  } else if (k == "camera") {
    d.fill_box(0, 0.25f, 0.66f, 0.5f);
    d.fill({{0.72f, 0.45f}, {1, 0.25f}, {1, 0.75f}, {0.72f, 0.55f}});
  } else if (k == "dot") {
    d.circle(0.5f, 0.5f, 0.24f);
    d.ring(0.5f, 0.5f, 0.42f);
  } else if (k == "service") {
    d.box(0, 0, 1, 1);
    d.circle(0.5f, 0.5f, 0.2f);
  } else {
    // Reached by "diamond" and by any shape name without a branch above, the empty one included,
    // so an unknown name still draws something.
    d.path({{0.5f, 0.02f}, {0.98f, 0.5f}, {0.5f, 0.98f}, {0.02f, 0.5f}}, true);
  }
}

}  // namespace kiv
