#pragma once
// The player's persisted preferences, and the settings page that edits them.
//
// The service (static): one live table `v` of 27 typed values, kept in section "game" of
// `settings.cfg` in the user data folder, loaded over built-in defaults by `open`, stored one key
// at a time by `put`, and applied where each belongs: the sound buses, the interface language,
// size and look, the window, the frame cap and the place's scripts. Every other part reads the
// live table by key at the moment of use (`text`, `real`, `yes`). Values read from the file are
// checked: a value of the wrong type keeps the default, a number outside its range is brought
// into it, and a text that is not one of its listed values keeps the default.
//
// The file is shared by several writers, one section each. Every store loads the whole file,
// sets one key and saves the whole file atomically; a file that exists but cannot be read is
// never saved over, so the other sections survive (`store`).
//
// The page (an instance): a column with a hidden sign-in box and three parts, "Controls",
// "Display" and "Sound", plus a short quick list that the in-game menu shows under the player
// table. Each row edits one key through `put`; `sync` moves the rows to the live values without
// storing anything. The interface root creates the one page; the menu hosts it.
//
// Main thread only.
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/box_container.h"
#include "platform/config_file.h"
#include "platform/render_types.h"
#include "platform/signal.h"

namespace kiv {

class Main;
class Control;
class RenderServer;
class World;
class Tree_;

class Settings : public BoxContainer {
 public:
  using Value = ConfigFile::Value;
  static constexpr const char* FILE = "settings.cfg";

  // ---- The service ----
  struct Key {
    const char* name;
    Value fallback;
    std::vector<std::string> values;  // texts: the listed values (empty: any text)
    double lo = 0, hi = 0;            // reals: the range
  };
  // The 27 keys in table order, with their defaults before the phone profile and touch rules.
  static const std::vector<Key>& KEYS();
  // Key to bus name, in order: "volume" Master, "cars" Cars, "world" World, "people" People,
  // "voice" Voice.
  static const std::vector<std::pair<std::string, std::string>>& BUS();

  static std::map<std::string, Value, std::less<>> v;  // the live table
  static Main* host;

  // Loads, migrates, creates the buses and applies everything. `touch` is the `touch` option,
  // `gfx` the `gfx` option; `phone` the phone profile.
  static void open(Main* main);
  static void open(Main* main, std::string_view touch, std::string_view gfx, bool phone);
  // Sets the live value, stores it in section "game" and applies that key. A value of the wrong
  // type for the key, or one out of its range or list, is brought to a valid one first.
  static void put(std::string_view key, Value value);
  static void apply(std::string_view key = "");
  // Queues for the place's scripts the setting items of one key (all when empty).
  static void tell(std::string_view key = "");
  // The nine setting items: [key, name, value] or [key, name, value, true].
  static nlohmann::json said();
  // Re-applies Master's mute for the app's focus.
  static void focus(bool has_focus);
  // Chooses the output device named by "speaker" ("Default" when it is not present).
  static void loud();
  // The live graphics and audio state for diagnostics.
  static nlohmann::json info();

  // Typed reads of the live table; a key that is missing or of another type gives the default.
  static std::string text(std::string_view key);
  static double real(std::string_view key);
  static bool yes(std::string_view key);

  // The frame cap in frames per second for a display of `refresh` Hz (0 when unknown): 0 means
  // none. Read from "fps".
  static double limit(double refresh);
  // The frame cap in force, as last applied (0: none).
  static double cap;
  // The quality level index 0 … 9 the "quality" text names (an unknown text: 7).
  static int level_index(std::string_view quality);
  // A level's label: "1 (low)", "2 (low)", "3", … "8 (high)", "9", "10 (ultra)"; clamped.
  static std::string tag(int level);

  // The whole-file store of one key in one section. False, and the file untouched, when the file
  // exists but cannot be read or the save fails.
  static bool store(const std::filesystem::path& file, std::string_view section, std::string_view key,
                    const Value& value);
  static std::filesystem::path path();
  // A value checked against its key: its range, its list; the default when it cannot be mended.
  static Value checked(const Key& key, const Value& value);
  // Back to the defaults and no host (tests).
  static void reset();

  // ---- Quality levels and adaptive resolution (core/quality.cpp) ----
  // The level index 0 … 9 (shown as 1 … 10); 7 before anything sets it.
  static inline int level = 7;
  // The stored forms of a chosen level, "1" … "10".
  static const std::vector<std::string>& LEVELS();
  static int parse_quality(std::string_view text) { return level_index(text); }
  // The automatic level at start: 0 on phones and with a software rasteriser, 7 on macOS,
  // elsewhere 2 with an integrated adapter and 7 otherwise; Windows keeps the found level in
  // section "auto", key "level10".
  static int first();
  // Whether the graphics adapter is an integrated one (never on macOS).
  static bool is_igpu();
  // Whether the renderer draws on the processor (Mesa's llvmpipe, softpipe or swrast,
  // SwiftShader, a "Software Rasterizer"): even the higher levels' frames take seconds there.
  static bool is_software();
  // The frame rate the adaptive scale aims at, from "fps" and the display's refresh rate; never 0.
  static double aim();
  // The main view's upscale from a reduced render scale, chosen at start-up (bilinear on phones
  // and tablets, along the edges elsewhere); `draw` applies it.
  static inline Upscale scaling = Upscale::bilinear;
  // Applies the present level to the main view, the world and the scene.
  static void draw();
  // Whether leaves get soft edges: from level index 8 when the main view multisamples 4 or more
  // samples a pixel (`samples`), never on phones.
  static bool soft_leaves_at(int level, int samples, bool phone);
  // The main view's texture detail bias from its render scale.
  static void update_mip_bias();
  // One automatic step of the level, by -1 or +1.
  static void step_level(int by);
  // The per-frame adaptive step of the render scale and the automatic level.
  static void fit(double dt);
  // The choice of level, render scale, detail bias and `draw` that `apply` ends with.
  static void apply_quality(bool choose_level);

  // Adaptive state. `heavy` counts consecutive evaluations whose load is HEAVY times the target
  // or more: two of them step the level down at once, whatever the scale, so that frames of
  // seconds come down a level every two evaluations rather than every five.
  static constexpr double HEAVY = 3.0;
  static inline double gpu = 0, frame_dt = 0, at = 0;
  static inline int tight = 0, loose = 0, heavy = 0;
  // What the quality levels read of the machine; tests set them. Empty functions read the engine.
  struct Probe {
    std::function<std::string()> os;        // "windows", "macos", "linux", "android", "ios", "web"
    std::function<std::string()> adapter;   // the graphics card's name
    std::function<double()> gpu_ms;         // the main view's measured GPU time
    std::function<double()> refresh;        // the display's refresh rate in Hz (0: unknown)
    std::function<float()> screen_scale;    // pixels per point of the display
    std::function<RenderServer*()> render;  // the main view's render server
    std::function<World*()> world;          // the world the levels reach (the host's)
    std::function<Tree_*()> tree;           // the tree whose viewport frames follow (the host's)
  };
  // The render server the levels act on: the probe's, else the engine's once a client runs.
  static RenderServer* view_server();
  static inline Probe probe;

  // ---- The page ----
  Settings();
  void build();
  void sync();
  void opened();
  void show_part(std::string_view name);

  Control* studio = nullptr;
  std::map<std::string, BoxContainer*, std::less<>> parts;
  BoxContainer* quick = nullptr;
  std::vector<std::function<void()>> held;
  Control* camera_ = nullptr;
  Signal<> signin;

 private:
  static bool touch_;
  static bool phone_;
  static std::string gfx_;
};

}  // namespace kiv
