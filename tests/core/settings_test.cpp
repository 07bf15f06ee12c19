/*
 * Exercises the settings table from its file to its effects: a test typically writes a config
 * file, opens the table over it, changes values through put, then compares the live values, the
 * file read back from disk, the audio buses and the messages sent to the script VM. Settings is
 * static and the mixer is reached through a static call, so state would leak from one test to the
 * next without the fixture's reset and file removal on both sides. Opening has to come before the
 * buses are looked at, since it applies the loaded volumes to them.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "main_node.h"
#include "place/game_vm.h"
#include "platform/audio.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/scene_tree.h"

namespace kiv {
namespace {

// Cleans up before each test as well as after, so that a file left behind by an aborted run cannot
// feed the next one.
class SettingsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    Files::remove(Settings::path());
    Settings::reset();
  }
  void TearDown() override {
    Files::remove(Settings::path());
    Settings::reset();
  }
  // A failed ASSERT returns from this helper only, so the calling test carries on with no file
  // written.
  static void write(const ConfigFile& cfg) { ASSERT_TRUE(cfg.save(Settings::path())); }
  // Parses the file afresh on each call, so a check sees what reached the disk and not the live
  // table. EXPECT stands here because ASSERT cannot be used in a function that returns a value.
  static ConfigFile read() {
    ConfigFile cfg;
    EXPECT_TRUE(cfg.load(Settings::path()));
    return cfg;
  }
  static void open(std::string_view gfx = "") { Settings::open(nullptr, "", gfx, false); }
  static float master_db() {
    Mixer& m = Audio::mixer();
    return m.bus_volume_db(m.bus_index("Master"));
  }
  static bool master_mute() {
    Mixer& m = Audio::mixer();
    return m.bus_mute(m.bus_index("Master"));
  }
};

// Two kinds of mending meet here. A wrong type, NaN or an unlisted text falls back to the default,
// while a real outside its range is clamped to the nearer end, as world goes from -5 to 0.
TEST_F(SettingsTable, StoredValuesMustHaveTheDefaultsTypeAndStayInTheirRangeOrList) {
  ConfigFile cfg;
  cfg.set("game", "volume", std::int64_t{40});    // a whole number where a real belongs
  cfg.set("game", "lock", std::string("false"));  // a text where true/false belongs
  cfg.set("game", "cars", 1e6);                   // far out of range
  cfg.set("game", "world", -5.0);                 // below its range
  cfg.set("game", "mouse", std::nan(""));         // not a number at all
  cfg.set("game", "fps", std::string("0"));       // not one of the listed values
  cfg.set("game", "size", std::string("145"));    // listed: kept
  cfg.set("game", "theme", std::string("auto"));  // read as dark, kept in the file
  cfg.set("game", "people", 35.0);                // fine
  cfg.set("player", "name", std::string("zed"));
  write(cfg);
  open();
  // The stored integer 40 is refused and not converted, so the default of 100 stands.
  EXPECT_EQ(Settings::real("volume"), 100.0);
  EXPECT_TRUE(Settings::yes("lock"));
  EXPECT_EQ(Settings::real("cars"), 100.0);
  EXPECT_EQ(Settings::real("world"), 0.0);
  EXPECT_EQ(Settings::real("mouse"), 100.0);
  EXPECT_EQ(Settings::text("fps"), "60");
  EXPECT_EQ(Settings::text("size"), "145");
  EXPECT_EQ(Settings::text("theme"), "dark");
  EXPECT_EQ(Settings::real("people"), 35.0);
  EXPECT_EQ(read().get("game", "theme", ""), "auto");
  // A huge volume never turns a bus up: 100 is 0 dB, and the floor is -60 dB and muted.
  Mixer& m = Audio::mixer();
  EXPECT_FLOAT_EQ(m.bus_volume_db(m.bus_index("Cars")), 0.0f);
  EXPECT_NEAR(m.bus_volume_db(m.bus_index("World")), -60.0f, 1e-3);
  EXPECT_TRUE(m.bus_mute(m.bus_index("World")));
  // Percent becomes decibels as 20·log10(p/100): 35 gives about -9.12 dB. At 0 the logarithm has
  // no finite value, which is why the floor is needed.
  EXPECT_NEAR(m.bus_volume_db(m.bus_index("People")), 20 * std::log10(0.35), 1e-3);
  // Every bus exists, in order, after Master.
  EXPECT_EQ(m.bus_name(0), "Master");
  for (const char* bus : {"Cars", "World", "People", "Voice"}) EXPECT_GT(m.bus_index(bus), 0) << bus;
}

// The old "less" wins over the stored clear value of 80 and turns it into 0. Saving "full" in its
// place is what keeps the migration from running again at the next open.
TEST_F(SettingsTable, TheOldGlassSettingMigratesOnceAndIsSaved) {
  ConfigFile cfg;
  cfg.set("game", "glass", std::string("less"));
  cfg.set("game", "clear", 80.0);
  cfg.set("voice", "mode", std::string("ptt"));
  write(cfg);
  open();
  EXPECT_EQ(Settings::real("clear"), 0.0);
  ConfigFile after = read();
  EXPECT_EQ(after.get("game", "glass", ""), "full");
  // The fallback of -1 tells a stored 0 from a missing key.
  EXPECT_EQ(after.get("game", "clear", -1.0), 0.0);
  EXPECT_EQ(after.get("voice", "mode", ""), "ptt");
}

TEST_F(SettingsTable, PutKeepsTheOtherSectionsAndNeverSavesOverAnUnreadableFile) {
  ConfigFile cfg;
  cfg.set("player", "name", std::string("zed"));
  cfg.set("auto", "level10", std::int64_t{3});
  write(cfg);
  open();
  Settings::put("size", std::string("120"));
  ConfigFile after = read();
  EXPECT_EQ(after.get("game", "size", ""), "120");
  EXPECT_EQ(after.get("player", "name", ""), "zed");
  EXPECT_EQ(after.get("auto", "level10", 0), 3);
  // A value out of its list or range is mended before it is stored.
  Settings::put("volume", 1e9);
  EXPECT_EQ(read().get("game", "volume", 0.0), 100.0);
  Settings::put("fps", std::string("0"));
  EXPECT_EQ(Settings::text("fps"), "60");

  // A file that cannot be read (a NUL byte rejects it whole) stays as it is.
  const std::string broken = std::string("[player]\nname=\"zed\"\n") + '\0' + "junk";
  {
    // Binary mode keeps the bytes exact for the later comparison, and the inner scope closes the
    // stream so that they are on disk before put looks at the file.
    std::ofstream out(Settings::path(), std::ios::binary);
    out << broken;
  }
  Settings::put("size", std::string("80"));
  EXPECT_EQ(Settings::text("size"), "80");  // the live value changes all the same
  EXPECT_EQ(*Files::read(Settings::path()), broken);
  EXPECT_FALSE(Settings::store(Settings::path(), "game", "size", std::string("80")));
  // Opening over it uses every default and does not save either.
  Settings::reset();
  open();
  // The 80 put earlier lived only in memory, so after the reset the default of 100 returns.
  EXPECT_EQ(Settings::text("size"), "100");
  EXPECT_EQ(*Files::read(Settings::path()), broken);
}

// Levels are counted from 0 inside and from 1 in texts: "high" is index 7, told as QualityLevel8
// and tagged "8 (high)". The stored "3" must survive the override.
TEST_F(SettingsTable, TheGfxOptionChoosesTheQualityForThisRunOnly) {
  ConfigFile cfg;
  cfg.set("game", "quality", std::string("3"));
  write(cfg);
  open("high");
  EXPECT_EQ(Settings::text("quality"), "high");
  EXPECT_EQ(Settings::level_index("high"), 7);
  auto items = Settings::said();
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[5][0], "quality");
  EXPECT_EQ(items[5][2], nlohmann::json::array({"en", "SavedQualitySetting", "QualityLevel8"}));
  EXPECT_EQ(read().get("game", "quality", ""), "3");
  // Three items carry the fourth element.
  int flagged = 0;
  // The size test has to come first: indexing a non-const json array past its end would grow it
  // with nulls.
  for (auto& item : items) flagged += item.size() == 4 && item[3] == true;
  EXPECT_EQ(flagged, 3);
  // Numbers outside 1 to 10, empty text and unknown words all land on index 7, the same as "high".
  for (auto [q, n] : std::vector<std::pair<std::string, int>>{
           {"1", 0}, {"10", 9}, {"ultra", 9}, {"low", 1}, {"medium", 4}, {"11", 7}, {"", 7}, {"x", 7}})
    EXPECT_EQ(Settings::level_index(q), n) << q;
  EXPECT_EQ(Settings::tag(0), "1 (low)");
  EXPECT_EQ(Settings::tag(7), "8 (high)");
  // An index past the top is held at the last level, 9.
  EXPECT_EQ(Settings::tag(42), "10 (ultra)");
  EXPECT_EQ(Settings::tag(2), "3");
}

TEST_F(SettingsTable, MasterMutesAtZeroVolumeAndInTheBackgroundWhenQuiet) {
  open();
  Settings::focus(true);
  EXPECT_FALSE(master_mute());
  Settings::put("quiet", true);
  Settings::focus(false);
  EXPECT_TRUE(master_mute());
  Settings::focus(true);
  EXPECT_FALSE(master_mute());
  Settings::put("volume", 0.0);
  Settings::focus(true);
  EXPECT_TRUE(master_mute());
  EXPECT_NEAR(master_db(), -60.0f, 1e-3);
  Settings::put("volume", 50.0);
  // Half volume is about -6.02 dB, and raising it from 0 lifts the bus off its floor.
  EXPECT_NEAR(master_db(), 20 * std::log10(0.5), 1e-3);
}

TEST_F(SettingsTable, ScriptsAreToldOfTheKeysTheyReadOnly) {
  SceneTree tree;
  Main m{{}};
  m.vm = tree.root()->add<GameVm>();
  Settings::open(&m, "", "", false);
  // Drops whatever opening sent, so the next count covers the single put.
  m.vm->keys.clear();
  Settings::put("text", std::string("140"));
  ASSERT_EQ(m.vm->keys.size(), 1u);
  EXPECT_EQ(m.vm->keys[0],
            nlohmann::json::array({"setting", "PreferredTextSize",
                                   nlohmann::json::array({"en", "PreferredTextSize", "Larger"}), true}));
  m.vm->keys.clear();
  Settings::put("lang", std::string("en"));
  Settings::put("stats", false);
  EXPECT_TRUE(m.vm->keys.empty());
  Settings::put("mouse", 150.0);
  ASSERT_EQ(m.vm->keys.size(), 1u);
  // The percentage is sent as a factor: 150 becomes 1.5.
  EXPECT_EQ(m.vm->keys[0], nlohmann::json::array({"setting", "MouseSensitivity", 1.5, false}));
  m.vm->keys.clear();
  Settings::tell();
  EXPECT_EQ(m.vm->keys.size(), 9u);
  m.vm = nullptr;
  // Resets while m still exists, because TearDown runs only after the locals of the test body are
  // destroyed.
  Settings::reset();
}

// A cap of 0 means none is set. It is dropped when the display is no faster than the wanted rate,
// with a little slack: 120 at 121 Hz gives 0, but 60 at 144 Hz gives 60. Refresh rates of 0 and 10
// do not lift the cap.
TEST_F(SettingsTable, TheFrameCapFollowsTheDisplaysRefreshRate) {
  struct Case {
    const char* fps;
    double refresh;
    double cap;
  };
  for (const Case& c : {Case{"60", 60, 0}, Case{"60", 144, 60}, Case{"120", 60, 0}, Case{"30", 60, 30},
                        Case{"screen", 144, 0}, Case{"60", 0, 60}, Case{"30", 10, 30}, Case{"120", 121, 0}}) {
    // Writes the live value directly, past the mending in put, which is how the broken "0" below
    // can reach limit.
    Settings::v["fps"] = std::string(c.fps);
    EXPECT_EQ(Settings::limit(c.refresh), c.cap) << c.fps << " at " << c.refresh;
  }
  // A broken live value never gives a cap that divides by zero.
  Settings::v["fps"] = std::string("0");
  EXPECT_EQ(Settings::limit(144), 60);
}

}  // namespace
}  // namespace kiv
