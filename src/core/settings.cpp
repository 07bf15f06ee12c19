/*
 * Keeps the player's preferences in one static table and carries each value to the part that uses
 * it. `open` fills the table from built-in defaults and the settings file, then runs `apply` with
 * an empty key to push everything out at once. After that a change goes through `put`, which
 * checks the value, sets it live, stores it and runs `apply` for that one key. `apply` reads the
 * table and not an argument, so the live value has to be set before it runs. The host, its
 * interface, voice and script machine may be null, and the steps that need them are then skipped.
 */
#include "core/settings.h"

#include <algorithm>
#include <cmath>

#include "core/insets.h"
#include "core/look.h"
#include "core/ui.h"
#include "core/voice.h"
#include "core/words.h"
#include "main_node.h"
#include "phone.h"
#include "place/game_vm.h"
#include "platform/audio.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/render_server.h"
#include "platform/window.h"
#include "scene/lamps.h"

namespace kiv {

using nlohmann::json;

std::map<std::string, Settings::Value, std::less<>> Settings::v;
Main* Settings::host = nullptr;
double Settings::cap = 0;
// Both are remembered from `open`, so that a later `put` falls back to the same defaults that
// loading used.
bool Settings::touch_ = false;
bool Settings::phone_ = false;
std::string Settings::gfx_;

namespace {

using Value = Settings::Value;
constexpr double kVolume = 100.0;

// Used for log texts. The branches must be `if constexpr`, because the visitor is compiled for
// each alternative and `std::to_string` takes no string; a bool without its own branch would print
// as 1 or 0.
std::string printable(const Value& value) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>)
          return x;
        else if constexpr (std::is_same_v<T, bool>)
          return x ? "true" : "false";
        else
          return std::to_string(x);
      },
      value);
}

}  // namespace

// The type held by a key's default is the type of the key, and `checked` compares against it. A
// range left at 0, 0 means that no range is applied.
const std::vector<Settings::Key>& Settings::KEYS() {
  static const std::vector<Key> keys = {
      {"lang", std::string("ru"), {}},
      {"quality", std::string("auto"), {}},
      {"grass", std::string("on"), {"on", "off"}},
      {"resolution", std::string("auto"), {"auto", "75", "85", "100"}},
      {"fps", std::string("60"), {"30", "60", "120", "screen"}},
      {"fullscreen", false, {}},
      {"volume", kVolume, {}, 0, 100},
      {"cars", kVolume, {}, 0, 100},
      {"world", kVolume, {}, 0, 100},
      {"people", kVolume, {}, 0, 100},
      {"quiet", false, {}},
      {"voice", kVolume, {}, 0, 100},
      {"hear", false, {}},
      {"talk", std::string("open"), {"open", "ptt"}},
      {"mouse", 100.0, {}, 10, 300},
      {"size", std::string("100"), {"80", "100", "120", "145"}},
      {"glass", std::string("full"), {}},
      {"theme", std::string("dark"), {"dark", "light", "auto"}},
      {"clear", 100.0, {}, 0, 100},
      {"text", std::string("small"), {"small", "100", "120", "140", "165"}},
      {"calm", false, {}},
      {"lock", true, {}},
      {"aim", true, {}},
      {"invert", false, {}},
      {"camera", std::string("Default"), {"Default", "Follow", "CameraToggle"}},
      {"stats", true, {}},
      {"speaker", std::string("Default"), {}},
  };
  return keys;
}

// `info` fills its `db` and `mute` arrays in this order, so reordering the pairs changes what
// those positions mean.
const std::vector<std::pair<std::string, std::string>>& Settings::BUS() {
  static const std::vector<std::pair<std::string, std::string>> bus = {
      {"volume", "Master"}, {"cars", "Cars"}, {"world", "World"}, {"people", "People"}, {"voice", "Voice"}};
  return bus;
}

namespace {

// The pointer goes into the static vector of `KEYS`, so it stays valid after the call; an unknown
// name gives null.
const Settings::Key* find_key(std::string_view name) {
  for (const auto& k : Settings::KEYS())
    if (k.name == name) return &k;
  return nullptr;
}

// The default in force: the phone profile and touch styling change two of them.
Value fallback_of(const Settings::Key& k, bool touch, bool phone) {
  std::string_view name = k.name;
  // On touch "text" starts at "100" in place of "small". `open` turns touch on for a phone, so a
  // phone gets this default as well as the 30 frame cap.
  if (name == "text" && touch) return std::string("100");
  if (name == "fps" && phone) return std::string("30");
  return k.fallback;
}

}  // namespace

Value Settings::checked(const Key& key, const Value& value) {
  // The alternatives must match exactly, with no conversion between number types: an integer given
  // for a real key yields the default.
  if (value.index() != key.fallback.index()) return key.fallback;
  if (const double* x = std::get_if<double>(&value); x && key.hi > key.lo) {
    // NaN would pass through `clamp` unchanged and an infinity would land on a bound, so both take
    // the default instead. Finite values are clamped: for "mouse", 500 becomes 300 and 5 becomes
    // 10.
    if (!std::isfinite(*x)) return key.fallback;
    return std::clamp(*x, key.lo, key.hi);
  }
  // Texts are compared whole, so "90" for "size" gives the default "100". A key without a list,
  // such as "lang", lets any text through.
  if (const std::string* s = std::get_if<std::string>(&value); s && !key.values.empty()) {
    if (std::find(key.values.begin(), key.values.end(), *s) == key.values.end()) return key.fallback;
  }
  return value;
}

std::filesystem::path Settings::path() { return Files::user_dir() / FILE; }

bool Settings::store(const std::filesystem::path& file, std::string_view section, std::string_view key,
                     const Value& value) {
  ConfigFile cfg;
  std::error_code ec;
  // A file that does not exist yet is no failure; only one that exists and will not load stops the
  // store. The load also brings in the other keys and sections, which the save then writes back.
  if (!cfg.load(file) && std::filesystem::exists(file, ec)) {
    log::warning("SETTINGS " + file.filename().string() + " could not be read; \"" + std::string(key) +
                 "\" is not stored, so the file's other keys are kept");
    return false;
  }
  cfg.set(section, key, value);
  return cfg.save(file);
}

std::string Settings::text(std::string_view key) {
  auto it = v.find(key);
  if (it != v.end())
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  // This second step uses the plain default from `KEYS`, without the touch and phone rules: before
  // `open`, "text" reads as "small" even on a touch device. An unknown key gives an empty text.
  const Key* k = find_key(key);
  if (k)
    if (auto* s = std::get_if<std::string>(&k->fallback)) return *s;
  return {};
}

double Settings::real(std::string_view key) {
  auto it = v.find(key);
  if (it != v.end())
    if (auto* x = std::get_if<double>(&it->second)) return *x;
  const Key* k = find_key(key);
  if (k)
    if (auto* x = std::get_if<double>(&k->fallback)) return *x;
  return 0;
}

bool Settings::yes(std::string_view key) {
  auto it = v.find(key);
  if (it != v.end())
    if (auto* b = std::get_if<bool>(&it->second)) return *b;
  const Key* k = find_key(key);
  if (k)
    if (auto* b = std::get_if<bool>(&k->fallback)) return *b;
  return false;
}

// Only this class's own state goes back. The settings file, the mixer, `Look` and `Lamps` keep
// what they were last given.
void Settings::reset() {
  v.clear();
  for (const auto& k : KEYS()) v[k.name] = k.fallback;
  host = nullptr;
  cap = 0;
  touch_ = phone_ = false;
  gfx_.clear();
  level = 7;
  gpu = frame_dt = at = 0;
  tight = loose = heavy = 0;
  scaling = Upscale::bilinear;
  probe = {};
}

int Settings::level_index(std::string_view q) {
  if (q == "low") return 1;
  if (q == "medium") return 4;
  if (q == "high") return 7;
  if (q == "ultra") return 9;
  // At most two characters, all of them digits, so `stoi` can neither throw nor overflow. "10"
  // gives 9 and "05" gives 4, while "0", "11" and "auto" fall through to 7.
  if (q.size() >= 1 && q.size() <= 2 &&
      std::all_of(q.begin(), q.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int n = std::stoi(std::string(q));
    if (n >= 1 && n <= 10) return n - 1;
  }
  return 7;
}

std::string Settings::tag(int level) {
  level = std::clamp(level, 0, 9);
  std::string n = std::to_string(level + 1);
  if (level <= 1) return n + " (low)";
  if (level == 4) return n + " (medium)";
  if (level == 7) return n + " (high)";
  if (level == 9) return n + " (ultra)";
  return n;
}

void Settings::open(Main* main) {
  std::string touch, gfx;
  if (main) {
    if (auto it = main->opt.find("touch"); it != main->opt.end()) touch = it->second;
    if (auto it = main->opt.find("gfx"); it != main->opt.end()) gfx = it->second;
  }
  open(main, touch, gfx, Phone::here());
}

// The order matters: the touch and phone flags settle the defaults before any value is checked,
// the buses are added before `apply` sets their volumes, and the option and the migration change
// the table before it is applied.
void Settings::open(Main* main, std::string_view touch, std::string_view gfx, bool phone) {
  // 1. The host and the file.
  host = main;
  ConfigFile file;
  const bool loaded = file.load(path());
  // 2 and 3. Touch styling and the phone profile change two defaults.
  phone_ = phone;
  touch_ = phone || (!touch.empty() && touch != "0");
  Look::touch = touch_;
  // 4. Stored values of the right type, checked; the defaults otherwise.
  v.clear();
  for (const auto& k : KEYS()) {
    // A copy, so that the profile's default can replace the fallback without altering the shared
    // table.
    Key key = k;
    key.fallback = fallback_of(k, touch_, phone_);
    auto stored = loaded ? file.value("game", k.name) : std::nullopt;
    v[k.name] = stored ? checked(key, *stored) : key.fallback;
    // Only a value of the right type that had to be changed is logged, such as a "volume" of 140.0
    // brought to 100. A value of the wrong type takes the default silently.
    if (stored && stored->index() == key.fallback.index() && v[k.name] != *stored)
      log::warning(std::string("SETTINGS \"") + k.name + "\" = " + printable(*stored) +
                   " is out of bounds; " + printable(v[k.name]) + " is used");
  }
  // 5. "auto" reads as the dark look.
  if (text("theme") == "auto") v["theme"] = std::string("dark");
  // 6. The buses, each sending into Master.
  Audio::open(Engine::options().headless);
  Mixer& mixer = Audio::mixer();
  for (const auto& [key, bus] : BUS()) mixer.add_bus(bus, Mixer::MASTER);
  // 7. The `gfx` option chooses the quality for this run.
  gfx_ = std::string(gfx);
  // Only the live table changes. The file keeps the player's own choice for a run without the
  // option, unless `put` stores a new quality meanwhile.
  if (!gfx.empty()) v["quality"] = std::string(gfx);
  // 8. The one-time migration from the old glass setting.
  if (text("glass") == "less") {
    v["glass"] = std::string("full");
    v["clear"] = 0.0;
    ConfigFile again;
    std::error_code ec;
    // The same rule as in `store`, written out so that both keys go into one save. Once the file
    // says "full", the next start no longer enters this block.
    if (again.load(path()) || !std::filesystem::exists(path(), ec)) {
      again.set("game", "glass", std::string("full"));
      again.set("game", "clear", 0.0);
      again.save(path());
    }
  }
  // 9. Everything.
  apply();
}

// An unknown key is ignored. The result of the store is not looked at, so the new value takes
// effect for this run even when the file could not be written.
void Settings::put(std::string_view key, Value value) {
  const Key* k = find_key(key);
  if (!k) return;
  Key checking = *k;
  checking.fallback = fallback_of(*k, touch_, phone_);
  value = checked(checking, value);
  v[std::string(key)] = value;
  store(path(), "game", key, value);
  apply(key);
}

// An empty key runs every stage down to the end, while a single key returns once its own stage is
// done. "fps", for instance, matches none of the early returns and reaches the frame cap and
// `apply_quality`.
void Settings::apply(std::string_view key) {
  // The buses, always.
  Mixer& mixer = Audio::mixer();
  for (const auto& [k, bus] : BUS()) {
    int i = mixer.bus_index(bus);
    if (i < 0) continue;
    double x = real(k);
    mixer.set_bus_mute(i, x <= 0);
    // Percent to decibels: 100 gives 0 dB and 50 gives about -6 dB. The floor of 0.001 keeps the
    // logarithm finite at 0, where it yields -60 dB and the mute above silences the bus.
    mixer.set_bus_volume_db(i, float(20 * std::log10(std::max(x / 100, 0.001))));
  }
  const bool all = key.empty();
  // Has to follow the loop, which sets Master's mute from the volume alone and would undo the mute
  // for "quiet". Without a host the app counts as focused.
  if (all || key == "quiet" || key == "volume") focus(host ? host->here : true);
  if (all || key == "lang") {
    Words::use(text("lang"));
    if (key == "lang") {
      if (host && host->ui) host->ui->refresh();
      return;
    }
  }
  UI* ui = host ? host->ui : nullptr;
  if (all) {
    Look::resize(text("text"), ui, true);
    if (ui) ui->layout();
    Look::calm = yes("calm");
    loud();
  } else {
    tell(key);
  }
  // Keys that need nothing further: the mixer steps or `tell` have dealt with them, or they are
  // read from the table when used. The empty key is not listed, so a full run goes on.
  static const std::vector<std::string_view> ends = {"volume", "cars",   "world",  "people", "voice",
                                                     "quiet",  "mouse",  "glass",  "clear",  "lock",
                                                     "aim",    "invert", "camera", "stats"};
  if (std::find(ends.begin(), ends.end(), key) != ends.end()) return;
  if (key == "text") {
    Look::resize(text("text"), ui);
    if (ui) ui->layout();
    return;
  }
  if (key == "calm") {
    Look::calm = yes("calm");
    return;
  }
  if (key == "speaker") {
    loud();
    return;
  }
  if (key == "theme") {
    if (ui) ui->wear();
    return;
  }
  if (key == "hear") {
    if (host && host->voice) host->voice->set_on(yes("hear"));
    return;
  }
  if (key == "talk") {
    if (host && host->voice) host->voice->set_mode(text("talk"));
    return;
  }
  if (all || key == "size") {
    // A percentage becomes a factor: "145" gives a zoom of 1.45.
    double n = std::atof(text("size").c_str());
    Insets::zoom = float(std::clamp(n / 100, 0.6, 2.0));
    if (ui) ui->fit();
    if (key == "size") {
      if (ui) ui->layout();
      return;
    }
  }
  // The frame cap, full screen, and the quality state.
  Lamps::quality = level_index(text("quality"));
  Window* w = Engine::window();
  cap = limit(Engine::refresh_rate());
  Engine::set_frame_cap(cap);
  // The window is touched only when its state differs from the setting, so a full run does not set
  // a mode it already has.
  if ((all || key == "fullscreen") && w && w->fullscreen() != yes("fullscreen"))
    w->set_fullscreen(yes("fullscreen"));
  // The argument is true only for a full run or for "quality" itself. With "auto", choosing again
  // would throw away the level that `fit` has stepped to, so a change of "fps" or "grass" redraws
  // at the present level.
  if (all || key == "fps" || key == "fullscreen" || key == "quality" || key == "resolution" || key == "grass")
    apply_quality(all || key == "quality");
}

double Settings::limit(double refresh) { return Engine::cap_of(text("fps"), refresh); }

// In an item the presence of a fourth element is what counts; `tell` turns it into a flag.
json Settings::said() {
  auto en = [](const char* type, std::string item) { return json::array({"en", type, std::move(item)}); };
  std::string q = text("quality");
  // Names count from 1 and indexes from 0: "high" is index 7 and becomes "QualityLevel8".
  std::string level = q == "auto" ? "Automatic" : "QualityLevel" + std::to_string(level_index(q) + 1);
  std::string t = text("text");
  // "small" and "100" both come out as "Medium".
  std::string size = t == "120" ? "Large" : t == "140" ? "Larger" : t == "165" ? "Largest" : "Medium";
  return json::array({
      json::array({"mouse", "MouseSensitivity", real("mouse") / 100}),
      json::array({"invert", "CameraYInverted", yes("invert")}),
      json::array({"lock", "ControlMode", en("ControlMode", yes("lock") ? "MouseLockSwitch" : "Classic")}),
      json::array({"camera", "ComputerCameraMovementMode", en("ComputerCameraMovementMode", text("camera"))}),
      json::array({"volume", "MasterVolume", real("volume") / 100}),
      json::array({"quality", "SavedQualityLevel", en("SavedQualitySetting", level)}),
      json::array({"clear", "PreferredTransparency", real("clear") / 100, true}),
      json::array({"calm", "ReducedMotionEnabled", yes("calm"), true}),
      json::array({"text", "PreferredTextSize", en("PreferredTextSize", size), true}),
  });
}

void Settings::tell(std::string_view key) {
  // Without a script machine the change is dropped, not kept for later.
  if (!host || !host->vm) return;
  for (const auto& item : said()) {
    if (!key.empty() && item[0] != key) continue;
    // With "calm" off this queues ["setting", "ReducedMotionEnabled", false, true]; the last
    // element is false for items of three.
    host->vm->keys.push_back(json::array({"setting", item[1], item[2], item.size() > 3}));
  }
}

void Settings::focus(bool has_focus) {
  Mixer& mixer = Audio::mixer();
  int master = mixer.bus_index(Mixer::MASTER);
  // Both reasons for silence are worked out anew each time, so regaining focus does not unmute a
  // volume of 0.
  mixer.set_bus_mute(master, real("volume") <= 0 || (yes("quiet") && !has_focus));
}

void Settings::loud() {
  std::string want = text("speaker");
  if (Audio::output() == want) return;
  auto all = Audio::outputs();
  bool present = std::find(all.begin(), all.end(), want) != all.end();
  std::string chosen = present ? want : std::string(Audio::DEFAULT);
  // When the wanted device is absent the default may already be in use, and then it is not set
  // again. The "speaker" setting itself is left alone, so a later call can still find the device.
  if (Audio::output() != chosen) Audio::set_output(chosen);
}

json Settings::info() {
  Mixer& mixer = Audio::mixer();
  json db = json::array(), mute = json::array();
  for (const auto& [k, bus] : BUS()) {
    int i = mixer.bus_index(bus);
    db.push_back(std::round(mixer.bus_volume_db(i) * 10) / 10);
    mute.push_back(mixer.bus_mute(i));
  }
  // Multisampling, ambient occlusion, shadows and the adaptive aim join with the quality levels.
  json quality = {{"gpu", std::round(gpu * 100) / 100}, {"aim", aim()}};
  // Without a render server, `view` holds just the GPU time and the aim.
  if (RenderServer* rs = view_server()) {
    const ViewQuality q = rs->viewport_quality(rs->main_viewport());
    quality["msaa"] = int(q.msaa);
    quality["fxaa"] = q.fxaa;
    quality["scale"] = rs->viewport_render_scale(rs->main_viewport());
    quality["shadows"] = rs->shadow_quality().directional_atlas;
  }
  return {{"quality", text("quality")},
          {"level", tag(level)},
          {"view", quality},
          {"limit", cap},
          {"db", db},
          {"mute", mute}};
}

}  // namespace kiv
