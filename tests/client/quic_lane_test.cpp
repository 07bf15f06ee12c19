// The datagram lane's opener and reader without a network: the welcome's lane values, the search
// for a pinned lane library in the application's own folder, the descriptor that loads it, and
// every way a datagram is read or refused (sizes first, then the datagram acceptance rule).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "assembly.h"
#include "bytes.h"
#include "format.h"
#include "main_node.h"
#include "motion.h"
#include "native/kiv_quic.h"
#include "pilot.h"
#include "platform/clock.h"
#include "platform/config_file.h"
#include "platform/crypto.h"
#include "quic_receiver.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes_ = std::vector<std::uint8_t>;

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("kiv-lane-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  std::size_t files() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {}));
  }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(LaneValues, OnlyALowerCaseSecretAndABoundedAuthorityOpen) {
  const std::string good(64, 'a');
  std::string upper = good;
  upper[10] = 'A';
  std::string other = good;
  other[63] = 'g';
  struct Case {
    const char* name;
    json quic, ca;
    bool ok;
  } cases[] = {
      {"good", good, "PEM", true},
      {"longest authority", "0123456789abcdef" + std::string(48, 'f'), std::string(4096, 'c'), true},
      {"an upper-case letter", upper, "PEM", false},
      {"not hexadecimal", other, "PEM", false},
      {"63 characters", std::string(63, 'a'), "PEM", false},
      {"65 characters", std::string(65, 'a'), "PEM", false},
      {"a number", 12345, "PEM", false},
      {"an empty authority", good, "", false},
      {"an authority one too long", good, std::string(4097, 'c'), false},
      {"an authority that is no text", good, json::array({"PEM"}), false},
      {"no authority", good, nullptr, false},
  };
  for (const Case& c : cases) {
    json w = {{"t", "welcome"}, {"quic", c.quic}};
    if (!c.ca.is_null()) w["quic_ca"] = c.ca;
    std::string secret, ca;
    EXPECT_EQ(Pilot::lane_values(w, secret, ca), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(secret.size(), 32u) << c.name;
      EXPECT_EQ(ca, c.ca.get<std::string>()) << c.name;
    }
  }
  std::string secret, ca;
  ASSERT_TRUE(Pilot::lane_values({{"quic", "00ff" + std::string(60, '1')}, {"quic_ca", "x"}}, secret, ca));
  EXPECT_EQ(static_cast<unsigned char>(secret[0]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(secret[1]), 0xff);
  EXPECT_EQ(static_cast<unsigned char>(secret[2]), 0x11);
}

TEST(LaneLibrary, OnlyAPinnedFileInTheApplicationsOwnFolder) {
  TempDir app, elsewhere;
  const std::string bytes = "the lane library";
  write(app.path / "libkiv_quic.so", bytes);
  write(elsewhere.path / "libkiv_quic.so", bytes);
  fs::create_directories(app.path / "sub");
  write(app.path / "sub" / "libkiv_quic.so", bytes);
  fs::create_directories(app.path / "linked");
  fs::create_symlink(elsewhere.path / "libkiv_quic.so", app.path / "linked" / "libkiv_quic.so");
  const std::string pin = Crypto::sha256_hex(bytes);
  std::string upper = pin;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const std::string core = (app.path / "libkiv.so").string();  // need not exist
  struct Case {
    const char* name;
    std::string os, core, pin;
    bool found;
  } cases[] = {
      {"pinned, beside the core", "Linux", core, pin, true},
      {"the pin in capitals", "Linux", core, upper, true},
      {"another digest", "Linux", core, Crypto::sha256_hex("another library"), false},
      {"a pin that is not 64 long", "Linux", core, pin.substr(1), false},
      {"no pin", "Linux", core, "", false},
      {"a system without a library name", "Android", core, pin, false},
      {"no core", "Linux", "", pin, false},
      {"a relative core", "Linux", "libkiv.so", pin, false},
      {"a core that is a URL", "Linux", "file://" + core, pin, false},
      {"outside the application", "Linux", (elsewhere.path / "libkiv.so").string(), pin, false},
      {"below the application's folder", "Linux", (app.path / "sub" / "libkiv.so").string(), pin, false},
      {"a link out of the application", "Linux", (app.path / "linked" / "libkiv.so").string(), pin, false},
      {"no file beside the core", "Linux", (app.path / "none" / "libkiv.so").string(), pin, false},
  };
  for (const Case& c : cases) {
    Pilot::Where w;
    w.os = c.os;
    w.app = app.path;
    w.core = c.core;
    Pilot::Pins pins;
    if (!c.pin.empty()) pins[c.os] = c.pin;
    std::string got = Pilot::library(w, pins);
    EXPECT_EQ(!got.empty(), c.found) << c.name << ": " << got;
    if (c.found) EXPECT_EQ(got, fs::canonical(app.path / "libkiv_quic.so").string()) << c.name;
  }
}

TEST(LaneLibrary, TheDescriptorIsPrivateNewAndGoneAfterTheLoad) {
  TempDir dir;
  // A new file of its own, for this user only; never written through what is already there.
  const fs::path mine = dir.path / "a.kivext";
  ASSERT_TRUE(Pilot::create_private(mine, "text"));
  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Pilot::create_private(mine, "other"));
  std::ifstream in(mine);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "text");
  write(dir.path / "target", "keep");
  fs::create_symlink(dir.path / "target", dir.path / "link.kivext");
  EXPECT_FALSE(Pilot::create_private(dir.path / "link.kivext", "other"));
  std::ifstream target(dir.path / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");

  // The descriptor names exactly one library, entry and loader version.
  const std::string text = Pilot::descriptor("Linux", "/app/libkiv_quic.so");
  EXPECT_TRUE(Pilot::verify(text, "Linux", "/app/libkiv_quic.so"));
  EXPECT_FALSE(Pilot::verify(text, "Linux", "/elsewhere/libkiv_quic.so"));
  EXPECT_FALSE(Pilot::verify(text, "Windows", "/app/libkiv_quic.so"));
  EXPECT_FALSE(Pilot::verify("{", "Linux", "/app/libkiv_quic.so"));

  // Loading: a library whose bytes differ from the pin is refused; the shipped one loads and
  // offers both calls. Either way no descriptor is left behind.
  TempDir user;
  std::string error;
  Pilot::Pins wrong = {{"Linux", Crypto::sha256_hex("another library")}};
  EXPECT_FALSE(Pilot::load(user.path, "Linux", KIV_QUIC_LIB, wrong, error));
  EXPECT_NE(error.find("does not match its pin"), std::string::npos) << error;
  EXPECT_EQ(user.files(), 0u);
  // A descriptor name already taken is not written through, and nothing is loaded through it.
  const fs::path taken = user.path / ("kiv_quic_" + std::to_string(::getpid()) + ".kivext");
  write(taken, "someone else's");
  EXPECT_FALSE(Pilot::load(user.path, "Linux", KIV_QUIC_LIB, Pilot::HASHES, error));
  std::ifstream kept(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
  fs::remove(taken);

  ASSERT_TRUE(Pilot::load(user.path, "Linux", KIV_QUIC_LIB, Pilot::HASHES, error)) << error;
  EXPECT_EQ(user.files(), 0u);
  EXPECT_TRUE(KivQuic::has("start_public"));
  EXPECT_TRUE(KivQuic::has("packet"));
  EXPECT_FALSE(KivQuic::has("send"));
  // An instance refuses a start it cannot make: a short secret, no authority, a host name
  // that is not an address with a port.
  auto peer = KivQuic::make();
  ASSERT_NE(peer, nullptr);
  const Bytes_ secret(32, 7), ca = {'x'};
  EXPECT_FALSE(peer->start_public(Bytes_(31, 7), ca, "127.0.0.1:1"));
  EXPECT_FALSE(KivQuic::make()->start_public(secret, {}, "127.0.0.1:1"));
  EXPECT_FALSE(KivQuic::make()->start_public(secret, Bytes_(4097, 'x'), "127.0.0.1:1"));
  EXPECT_FALSE(KivQuic::make()->start_public(secret, ca, "localhost"));
  EXPECT_FALSE(KivQuic::make()->start_public(secret, ca, "127.0.0.1:99999"));
  EXPECT_TRUE(peer->packet().empty());
}

TEST(LaneLibrary, TheShippedLibraryIsTheOnePinned) {
  // The pin table holds this build's own library, so the lane opens in these builds.
  Pilot::Where w;
  w.app = fs::path(KIV_QUIC_LIB).parent_path();
  w.core = (w.app / "libkiv.so").string();
  EXPECT_EQ(Pilot::library(w, Pilot::HASHES), fs::canonical(KIV_QUIC_LIB).string());
  EXPECT_EQ(Pilot::LIBRARIES("Linux"), "libkiv_quic.so");
  EXPECT_EQ(Pilot::LIBRARIES("Windows"), "kiv_quic.dll");
  EXPECT_EQ(Pilot::LIBRARIES("macOS"), "libkiv_quic.dylib");
}

TEST(LaneLibrary, TheHelloOffersTheLaneOnlyForItsUrlAndNotUnderWss) {
  const Pilot::Where saved = Pilot::where();
  const std::string origin = Pilot::ORIGIN, url = Pilot::URL;
  Pilot::where().app = fs::path(KIV_QUIC_LIB).parent_path();
  Pilot::where().core = (Pilot::where().app / "libkiv.so").string();
  Pilot::where().motion.clear();
  Pilot::URL = "wss://game.example/ws";
  EXPECT_TRUE(Pilot::available());
  EXPECT_TRUE(Pilot::offers("wss://game.example/ws"));
  EXPECT_FALSE(Pilot::offers("wss://game.example/ws/"));
  EXPECT_FALSE(Pilot::offers("wss://other.example/ws"));
  Pilot::where().motion = "wss";  // motion kept on the socket
  EXPECT_FALSE(Pilot::available());
  EXPECT_FALSE(Pilot::offers("wss://game.example/ws"));
  Pilot::where().motion.clear();
  Pilot::URL.clear();  // no lane configured
  EXPECT_FALSE(Pilot::offers(""));
  Pilot::where() = saved;
  Pilot::ORIGIN = origin;
  Pilot::URL = url;
}

TEST(LaneLibrary, TheOriginAndItsUrlComeFromTheSettings) {
  const std::string origin = Pilot::ORIGIN, url = Pilot::URL;
  Pilot::ORIGIN.clear();
  Pilot::URL.clear();
  Pilot::configure(nullptr);  // nothing configured: no lane
  EXPECT_EQ(Pilot::ORIGIN, "");
  EXPECT_EQ(Pilot::URL, "");
  ConfigFile settings;
  settings.set("lane", "origin", std::string("https://game.example:8443"));
  Pilot::configure(&settings);
  EXPECT_EQ(Pilot::ORIGIN, "https://game.example:8443");
  EXPECT_EQ(Pilot::URL, "wss://game.example:8443/ws");
  settings.set("lane", "url", std::string("wss://game.example:8443/session"));
  Pilot::configure(&settings);
  EXPECT_EQ(Pilot::URL, "wss://game.example:8443/session");
  Pilot::ORIGIN = origin;
  Pilot::URL = url;
}

// Datagrams built by hand from the motion layouts.
Bytes_ snapshot(double ts, std::vector<std::tuple<std::uint32_t, std::uint32_t, float>> rows) {
  Bytes_ f;
  Bytes::put_u32(f, Format::MAGIC);
  Bytes::put_f64(f, ts);
  for (auto [id, ver, x] : rows) {
    Bytes::put_u32(f, id);
    Bytes::put_u32(f, ver);
    Bytes::put_u32(f, 1u | 1u << 6);  // x and the rotation's w
    Bytes::put_f32(f, x);
    Bytes::put_f32(f, 1);
  }
  return f;
}

Bytes_ assembly(double ts, std::uint32_t id, std::uint32_t key, bool delta) {
  Bytes_ f;
  Bytes::put_u32(f, Assembly::MAGIC);
  Bytes::put_f64(f, ts);
  Bytes::put_u32(f, id);
  Bytes::put_u32(f, key);
  Bytes::put_u32(f, 1u | (delta ? Assembly::DELTA : 0));
  Bytes::put_i32(f, 500);
  return f;
}

json state_at(double x) {
  json s = json::array();
  for (int i = 0; i < 17; ++i) s.push_back(0.0);
  s[0] = x;
  s[6] = 1.0;
  return s;
}

struct LaneGame {
  double t_ms = 100000;
  Main m{{}};
  LaneGame() {
    Clock::set_source([this] { return std::uint64_t(t_ms * 1000); });
    m.you = 1;
    m.binary_motion = true;
    m.assemblies = std::make_unique<Assembly>();
    m.offset = 0;
    m.on({{"t", "ent"}, {"e", {{"id", 20}, {"ctl", 2}, {"sim", 2}, {"st", state_at(1)}, {"ver", 4}}}});
    m.on({{"t", "ent"}, {"e", {{"id", 21}, {"ctl", 3}, {"sim", 3}, {"st", state_at(1)}, {"ver", 1}}}});
    m.on({{"t", "ent"}, {"e", {{"id", 22}, {"ctl", 1}, {"sim", 1}, {"st", state_at(1)}, {"ver", 1}}}});
    // The socket starts the buffer of 20; 21's stays empty.
    m.on({{"t", "s"}, {"ts", 1000.0}, {"e", {{20, state_at(2), 1000.0, 4}, {22, state_at(2), 1000.0, 1}}}});
  }
  ~LaneGame() { Clock::reset_source(); }
  QuicReceiver::Datagram read(const Bytes_& d) { return QuicReceiver::read(m, d, scratch); }
  Ent& ent(int id) { return *m.ents.at(id); }
  Snapshot scratch;
};

TEST(LaneDatagrams, MalformedDatagramsOfEveryKindAreRefusedWhole) {
  LaneGame g;
  Bytes_ nan_row = snapshot(1100, {{20, 4, 5}});
  Bytes::put_u32(nan_row, 20);
  Bytes::put_u32(nan_row, 4);
  Bytes::put_u32(nan_row, 1);
  Bytes::put_f32(nan_row, std::numeric_limits<float>::quiet_NaN());
  Bytes_ truncated = snapshot(1100, {{20, 4, 5}});
  truncated.resize(truncated.size() - 2);
  Bytes_ oversized = snapshot(1100, {{20, 4, 5}});
  oversized.resize(std::max(Format::MAX_BYTES, Assembly::MAX_BYTES) + 1, 0);
  Bytes_ unknown = snapshot(1100, {{20, 4, 5}});
  unknown[0] = 'Z';
  Bytes_ high_mask = snapshot(1100, {{20, 4, 5}});
  high_mask[12 + 8] = 0;
  high_mask[12 + 8 + 2] = 0x04;  // bit 18
  struct Case {
    const char* name;
    Bytes_ bytes;
  } cases[] = {
      {"empty", {}},
      {"two bytes", {1, 2}},
      {"shorter than any frame", Bytes_(23, 0)},
      {"longer than any frame", oversized},
      {"an unknown magic", unknown},
      {"a zero id", snapshot(1100, {{0, 4, 5}})},
      {"a zero version", snapshot(1100, {{20, 0, 5}})},
      {"a negative time", snapshot(-1, {{20, 4, 5}})},
      {"a time that is not finite", snapshot(std::numeric_limits<double>::infinity(), {{20, 4, 5}})},
      {"a mask out of range", high_mask},
      {"a truncated row", truncated},
      {"a value that is not a number", nan_row},
      {"more than 14 rows",
       snapshot(1100, std::vector<std::tuple<std::uint32_t, std::uint32_t, float>>(15, {20, 4, 5}))},
      {"an assembly keyframe", assembly(1100, 7, 3, false)},
      {"an assembly delta without its keyframe", assembly(1100, 8, 3, true)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.read(c.bytes), QuicReceiver::Datagram::refused) << c.name;
    EXPECT_EQ(g.ent(20).buf.size(), 1u) << c.name;
    EXPECT_EQ(g.ent(20).buf.back().ts, 1000) << c.name;
  }
  // Nothing read from a datagram changed the decoder's bases: the keyframe stayed out.
  EXPECT_NE(g.m.assemblies->base(7).id, 7);
}

TEST(LaneDatagrams, RowsFollowTheDatagramRuleAndKeepAlivesChangeNothing) {
  LaneGame g;
  using D = QuicReceiver::Datagram;
  EXPECT_EQ(g.read({0}), D::keep_alive);
  EXPECT_EQ(g.ent(20).buf.size(), 1u);

  // Newer, the entity's own version, into a started buffer: taken with the row's stamp.
  EXPECT_EQ(g.read(snapshot(1100, {{20, 4, 5}})), D::snapshot);
  ASSERT_EQ(g.ent(20).buf.size(), 2u);
  EXPECT_EQ(g.ent(20).buf.back().ts, 1100);
  EXPECT_FLOAT_EQ(g.ent(20).buf.back().st.v[0], 5);
  // Late (not newer than the newest), another version, an empty buffer, an unknown entity,
  // the own entity: all read, none taken, and the version stays the socket's.
  struct Case {
    const char* name;
    std::uint32_t id, ver;
    double ts;
  } cases[] = {
      {"late", 20, 4, 1050},
      {"as old as the newest", 20, 4, 1100},
      {"a newer version", 20, 5, 1200},
      {"an older version", 20, 3, 1200},
      {"an empty buffer", 21, 1, 1200},
      {"an unknown entity", 99, 1, 1200},
      {"the own entity", 22, 1, 1200},
  };
  const std::size_t own = g.ent(22).buf.size();
  for (const Case& c : cases) {
    EXPECT_EQ(g.read(snapshot(c.ts, {{c.id, c.ver, 9}})), D::snapshot) << c.name;
    EXPECT_EQ(g.ent(20).buf.size(), 2u) << c.name;
    EXPECT_EQ(g.ent(20).ver, 4) << c.name;
    EXPECT_TRUE(g.ent(21).buf.empty()) << c.name;
    EXPECT_EQ(g.ent(22).buf.size(), own) << c.name;
  }
  // One datagram of several rows takes the rows that fit and skips the rest.
  EXPECT_EQ(g.read(snapshot(1300, {{21, 1, 9}, {20, 4, 7}, {20, 4, 8}})), D::snapshot);
  EXPECT_EQ(g.ent(20).buf.size(), 3u);
  EXPECT_FLOAT_EQ(g.ent(20).buf.back().st.v[0], 7);

  // An assembly delta against a keyframe the socket brought is read; its late twin is not.
  ASSERT_FALSE(g.m.assemblies->decode(assembly(1000, 7, 3, false), false).empty());
  EXPECT_EQ(g.read(assembly(1100, 7, 3, true)), D::assembly);
  EXPECT_EQ(g.read(assembly(1100, 7, 3, true)), D::refused);
  // Without an assembly decoder the same bytes are no motion at all.
  g.m.assemblies.reset();
  EXPECT_EQ(g.read(assembly(1200, 7, 3, true)), D::refused);
}

}  // namespace
}  // namespace kiv
