#pragma once
// Chat bubbles over the heads of the players who speak, and over parts that the place's scripts
// make speak, with a voice ring over players whose microphone is live. Each speaker keeps a
// short queue of bubbles that stack upward, fade in and out, shrink to "…" at a distance and
// take their look from the game's bubble configuration (colours, text size, font, margins,
// corner radius, tail, gradient, image skin).
//
// One full-screen node "Bubbles" in the interface's in-world layer; it never takes the pointer
// and draws in screen space by projecting world points through the client camera. Everything
// it needs of the session comes through `Seams` (bound to the main node by `setup`, set
// directly by tests). Nothing runs per frame while no bubble or voice entry exists.
//
// Speaker keys: zero or more names a player (its platform user id, or its player id when the
// record has none); a negative key names the tree instance −key. Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera.h"
#include "platform/control.h"
#include "platform/rect2.h"

namespace kiv {

class Font;
class Main;
struct Image;

class Bubbles : public Control {
 public:
  using json = nlohmann::json;
  using Key = long long;

  static constexpr float WIDE = 300;       // px, the widest text line
  static constexpr double FADE = 0.25;     // s, the fade-out at the end of a stay
  static constexpr double FADE_IN = 0.12;  // s
  static constexpr float TAIL_W = 12, TAIL_H = 8;
  static constexpr double VOICE_LIFE = 0.6;  // s after the last positive level
  // Bounds on what the scripts may ask for: text bytes, speakers and bubbles per speaker, so
  // that a runaway script cannot make the layer grow without end.
  static constexpr std::size_t TEXT_MOST = 2000, SPEAKERS_MOST = 200, QUEUE_MOST = 20;

  // The default look; `conf` lays checked keys of a configuration over it.
  static const json& PLAIN();
  static json conf(const json& given);
  // The text without markup: tags removed, the five entities decoded ("&amp;" last), trimmed.
  static std::string bare(std::string_view text);

  struct Bubble {
    std::string text;
    json conf;
    double at = 0;   // s, when queued
    double top = 0;  // lift for accessories
  };

  // What the last frame drew, for the automation steps.
  struct Drawn {
    Key who = 0;
    bool voice = false;
    std::string text;
    float px = 0;
    bool font = false;  // a loaded font file
    Rect2 rect;
  };

  struct Seams {
    std::function<double()> now;    // s
    std::function<bool()> welcome;  // the game server's welcome came
    std::function<std::optional<Camera>()> lens;
    std::function<std::optional<Vec3>(Key, const json& conf)> spot;  // the anchor
    std::function<double(Key, const json& conf)> crown;              // the accessories' lift
    std::function<std::optional<Key>()> own;                         // the local player's key
    std::function<std::vector<Key>(std::string_view name)> named;    // player keys by name
    std::function<std::optional<Key>(int player)> key_of;            // a player id's key
    // A stored file's bytes by content name (fonts, and the pictures of image skins); `done`
    // gets empty bytes on failure.
    std::function<void(const std::string& name, std::function<void(std::string)> done)> fetch;
  };

  // Bounds on image skins: a picture's file and sides, and the pixels all skins may hold, so
  // that scripts cannot fill memory with pictures.
  static constexpr std::size_t SKIN_FILE = 16u << 20;
  static constexpr int SKIN_SIDE = 4096;
  static constexpr std::int64_t SKIN_PIXELS = std::int64_t(32) << 20;
  // The content name of an image skin's `id` (an asset number, or the product's own link), or
  // "" when it names no picture.
  static std::string skin_name(const json& id);
  // The picture of a skin's content name: asked for once per run on first need; null until it
  // has come, and for good when it failed.
  std::shared_ptr<const Image> skin(const std::string& name);

  Bubbles();
  std::string kind() const override { return "Bubbles"; }
  void setup(Main* main);

  void say(Key speaker, std::string_view text, const json& config = json::object());
  void say_name(std::string_view name, std::string_view text);
  void speaks(int player, double level);

  // The per-frame update: drops what expired, then lays out the frame's drawing.
  void step(double dt);
  void process(double dt) override { step(dt); }
  void draw(CanvasLayer& layer) const override;

  // Gradient colour at a point of a bubble rectangle.
  static Color ramp(const json& grad, Vec2 point, const Rect2& rect);
  // A keypoint list at t: [[t, values...], ...] interpolated; `width` values per keypoint.
  static std::vector<float> along(const json& keys, double t, std::size_t width);
  // The rounded outline of a bubble (screen axes).
  static std::vector<Vec2> outline(const Rect2& rect, float radius);

  Seams seams;
  std::map<Key, std::deque<Bubble>> said;
  std::vector<Key> order;                           // speakers in the order their queues were made
  std::map<int, std::pair<double, double>> voices;  // player id → [level, time of last level]
  std::vector<Drawn> drawn;
  bool running = false;  // the per-frame update is on

 private:
  struct Face {
    std::shared_ptr<Font> font;
    float px = 0;
    bool loaded = false;
  };
  Face face(const json& conf);
  void body(const Rect2& rect, const json& conf, float alpha, bool tail, float x);
  double now() const;

  std::map<std::string, std::shared_ptr<Font>> fonts_;  // per run: content name → font or null
  void paint_skin(const Rect2& rect, const json& image, float alpha);
  std::map<std::string, std::shared_ptr<const Image>> skins_;  // per run: content name → picture or null
  std::int64_t skin_pixels_ = 0;
  std::vector<std::function<void(CanvasLayer&)>> paint_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~Bubbles() override { *alive_ = false; }
};

}  // namespace kiv
