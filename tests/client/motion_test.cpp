#include "motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "bytes.h"

namespace kiv {
namespace {

using Frame = std::vector<std::uint8_t>;

// Builds snapshot frames by hand from the layout, so the decoder is checked against the bytes and
// not against an encoder of our own.
struct SnapshotBuilder {
  Frame f;
  explicit SnapshotBuilder(double ts, std::uint32_t magic = Format::MAGIC) {
    Bytes::put_u32(f, magic);
    Bytes::put_f64(f, ts);
  }
  // A row with the given mask; stamp written when bit 17 is set; field k carries k + 0.5.
  SnapshotBuilder& row(std::uint32_t id, std::uint32_t ver, std::uint32_t mask, double stamp = 0) {
    Bytes::put_u32(f, id);
    Bytes::put_u32(f, ver);
    Bytes::put_u32(f, mask);
    if (mask & Format::STAMP) Bytes::put_f64(f, stamp);
    for (int k = 0; k < 17; ++k)
      if (mask & (1u << k)) Bytes::put_f32(f, float(k) + 0.5f);
    return *this;
  }
};

TEST(MotionSnapshot, EveryRowFlagCombinationDecodes) {
  constexpr std::uint32_t ALL = (1u << 17) - 1;
  struct Case {
    const char* what;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {"no fields, no stamp", 0},
      {"stamp only", Format::STAMP},
      {"position only", 0b111},
      {"position and stamp", 0b111 | Format::STAMP},
      {"rotation and slot 16", 0b1111000 | (1u << 16)},
      {"every other field", 0x15555},
      {"all fields", ALL},
      {"all fields and stamp", ALL | Format::STAMP},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b(1000.0);
    b.row(7, 3, c.mask, 1234.5);
    auto s = Motion::decode(b.f);
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->ts, 1000.0);
    ASSERT_EQ(s->e.size(), 1u);
    const auto& r = s->e[0];
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.ver, 3);
    // Without a stamp the row takes the frame's time.
    EXPECT_EQ(*r.stamp, (c.mask & Format::STAMP) ? 1234.5 : 1000.0) << c.what;
    for (int k = 0; k < 17; ++k)
      EXPECT_EQ(r.st.v[k], (c.mask & (1u << k)) ? k + 0.5 : 0.0) << c.what << " field " << k;
  }
}

TEST(MotionSnapshot, LengthAndRowCountLimits) {
  constexpr std::uint32_t ALL = (1u << 17) - 1;
  // Fourteen full rows are exactly the largest frame.
  SnapshotBuilder full(5);
  for (std::uint32_t i = 1; i <= 14; ++i) full.row(i, 1, ALL);
  ASSERT_EQ(full.f.size(), Format::MAX_BYTES);
  auto s = Motion::decode(full.f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->e.size(), 14u);

  // The smallest frame: one row head without fields.
  SnapshotBuilder smallest(5);
  smallest.row(1, 1, 0);
  ASSERT_EQ(smallest.f.size(), 24u);
  EXPECT_TRUE(Motion::decode(smallest.f));

  Frame short_by_one(smallest.f.begin(), smallest.f.end() - 1);  // 23 bytes, correct magic
  EXPECT_FALSE(Motion::decode(short_by_one));

  Frame too_long = full.f;
  too_long.push_back(0);  // 1133 bytes
  EXPECT_FALSE(Motion::decode(too_long));

  // A fifteenth row rejects the frame, even when the whole still fits the size limit.
  SnapshotBuilder fifteen(5);
  for (std::uint32_t i = 1; i <= 15; ++i) fifteen.row(i, 1, 0);
  ASSERT_LE(fifteen.f.size(), Format::MAX_BYTES);
  EXPECT_FALSE(Motion::decode(fifteen.f));

  // A row cut one byte short of its last field, or of its stamp.
  SnapshotBuilder cut(5);
  cut.row(1, 1, 0b11);
  cut.f.pop_back();
  EXPECT_FALSE(Motion::decode(cut.f));
  SnapshotBuilder cut_stamp(5);
  cut_stamp.row(1, 1, Format::STAMP, 9);
  cut_stamp.f.resize(cut_stamp.f.size() - 1);
  EXPECT_FALSE(Motion::decode(cut_stamp.f));
  // A row head with fewer than 12 bytes behind the first row.
  SnapshotBuilder tail(5);
  tail.row(1, 1, 0);
  tail.f.insert(tail.f.end(), {1, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_FALSE(Motion::decode(tail.f));
}

TEST(MotionSnapshot, BadValuesRejectTheWholeFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Frame f;
  };
  auto with = [](double ts, auto&& add) {
    SnapshotBuilder b(ts);
    b.row(1, 1, 0b1);  // a good row first: the bad one still rejects the frame
    add(b);
    return b.f;
  };
  Frame nan_value = with(5, [](SnapshotBuilder& b) { b.row(2, 1, 0b1); });
  std::uint32_t nan_bits = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
  std::memcpy(nan_value.data() + nan_value.size() - 4, &nan_bits, 4);
  const Case cases[] = {
      {"wrong version byte", SnapshotBuilder(5, 'K' | 'I' << 8 | 'V' << 16 | 3u << 24).row(1, 1, 0).f},
      {"negative ts", SnapshotBuilder(-1).row(1, 1, 0).f},
      {"NaN ts", SnapshotBuilder(nan).row(1, 1, 0).f},
      {"id 0", with(5, [](SnapshotBuilder& b) { b.row(0, 1, 0); })},
      {"version 0", with(5, [](SnapshotBuilder& b) { b.row(2, 0, 0); })},
      {"mask bit 18", with(5, [](SnapshotBuilder& b) { b.row(2, 1, 1u << 18); })},
      {"NaN value", nan_value},
      {"infinite stamp", with(5, [&](SnapshotBuilder& b) { b.row(2, 1, Format::STAMP, inf); })},
      {"negative stamp", with(5, [](SnapshotBuilder& b) { b.row(2, 1, Format::STAMP, -3); })},
  };
  for (const auto& c : cases) EXPECT_FALSE(Motion::decode(c.f)) << c.what;
}

TEST(MotionSnapshot, ChannelSortsBinaryFrames) {
  Frame voice = {86, 1, 2, 3};
  Frame snapshot = SnapshotBuilder(1).row(1, 1, 0).f;
  Frame assembly = {'A', 'S', 'M', 1, 0, 0, 0, 0};
  Frame wire = {68, 0, 1, 2};
  // Voice sorts as voice whether or not binary motion was negotiated.
  EXPECT_EQ(Motion::channel(voice, false), Motion::Channel::voice);
  EXPECT_EQ(Motion::channel(voice, true), Motion::Channel::voice);
  EXPECT_EQ(Motion::channel(snapshot, false), Motion::Channel::none);
  EXPECT_EQ(Motion::channel(snapshot, true), Motion::Channel::snapshot);
  EXPECT_EQ(Motion::channel(assembly, true), Motion::Channel::assembly);
  EXPECT_EQ(Motion::channel(wire, true), Motion::Channel::none);
  EXPECT_EQ(Motion::channel(Frame{'K', 'I', 'V'}, true), Motion::Channel::none);
  EXPECT_EQ(Motion::channel(Frame{}, true), Motion::Channel::none);
}

TEST(MotionSnapshot, BinaryFormatsAreOfferedOnlyOverTls) {
  EXPECT_TRUE(Motion::capabilities("ws://127.0.0.1:5/ws", true).empty());
  auto caps = Motion::capabilities("wss://127.0.0.1:5/ws", true);
  EXPECT_EQ(caps, (nlohmann::json{{"bin", 4}, {"up", 1}, {"asm", 1}}));
  ::setenv("KIV_MOTION", "json", 1);
  EXPECT_TRUE(Motion::capabilities("wss://127.0.0.1:5/ws", true).empty());
  EXPECT_FALSE(Motion::capabilities("wss://127.0.0.1:5/ws", false).empty());  // a published build ignores it
  ::unsetenv("KIV_MOTION");
}

TEST(MotionSnapshot, JsonRowsAreCheckedOneByOne) {
  nlohmann::json st = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) st.push_back(i);
  nlohmann::json short_st = nlohmann::json::array({1, 2, 3});
  nlohmann::json m = {{"t", "s"},
                      {"ts", 50.0},
                      {"e", {{4, st}, {5, st, 60.0, 2}, {6, short_st}, "junk", {7, st, "late", 3}}}};
  auto s = Motion::read(m);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->e.size(), 3u);
  EXPECT_EQ(s->bad, 2);
  EXPECT_FALSE(s->e[0].stamp);
  EXPECT_FALSE(s->e[0].ver);
  EXPECT_EQ(*s->e[1].stamp, 60.0);
  EXPECT_EQ(*s->e[1].ver, 2);
  EXPECT_FALSE(s->e[2].stamp);  // a stamp that is not a number counts as absent
  EXPECT_FALSE(Motion::read({{"t", "s"}, {"e", nlohmann::json::array()}}));
  EXPECT_FALSE(Motion::read({{"t", "s"}, {"ts", 1}, {"e", 3}}));
}

TEST(MotionAccept, TimestampAndVersionRules) {
  Ent e;
  e.ver = 5;
  EXPECT_FALSE(Motion::accept(e, 10, 4, false));  // older version over the socket
  EXPECT_TRUE(Motion::accept(e, 10, 5, false));
  e.buf.push_back({10, {}});
  EXPECT_FALSE(Motion::accept(e, 10, 5, false));  // same time as the newest
  EXPECT_TRUE(Motion::accept(e, 11, 7, false));   // a newer version becomes the entity's
  EXPECT_EQ(e.ver, 7);
  // The datagram lane takes only the entity's version, and only into a started buffer.
  EXPECT_FALSE(Motion::accept(e, 12, 8, true));
  EXPECT_TRUE(Motion::accept(e, 12, 7, true));
  EXPECT_EQ(e.ver, 7);
  Ent fresh;
  EXPECT_FALSE(Motion::accept(fresh, 1, 0, true));
}

}  // namespace
}  // namespace kiv
