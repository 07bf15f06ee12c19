#include "assembly.h"

#include <gtest/gtest.h>

#include "bytes.h"

namespace kiv {
namespace {

using Frame = std::vector<std::uint8_t>;
constexpr std::uint32_t KEYFRAME = 0;

// Assembly frames built by hand from the layout.
struct AsmBuilder {
  Frame f;
  explicit AsmBuilder(double ts) {
    Bytes::put_u32(f, Assembly::MAGIC);
    Bytes::put_f64(f, ts);
  }
  // Fields given as (index, raw scaled integer).
  AsmBuilder& row(std::uint32_t id, std::uint32_t key, std::uint32_t kind,
                  std::vector<std::pair<int, std::int32_t>> fields, std::optional<double> stamp = {}) {
    std::uint32_t flags = kind | (stamp ? Assembly::STAMP : 0);
    for (auto& [k, v] : fields) flags |= 1u << k;
    Bytes::put_u32(f, id);
    Bytes::put_u32(f, key);
    Bytes::put_u32(f, flags);
    if (stamp) Bytes::put_f64(f, *stamp);
    std::sort(fields.begin(), fields.end());
    for (auto& [k, v] : fields) Bytes::put_i32(f, v);
    return *this;
  }
};

std::vector<std::pair<int, std::int32_t>> all_fields(std::int32_t base) {
  std::vector<std::pair<int, std::int32_t>> out;
  for (int k = 0; k < 18; ++k) out.push_back({k, base + k});
  return out;
}

TEST(AssemblyStates, KeyframeThenDeltasAgainstIt) {
  Assembly a;
  auto key = a.decode(AsmBuilder(100).row(5, 9, KEYFRAME, all_fields(1000)).f, false);
  ASSERT_EQ(key["t"], "as");
  ASSERT_EQ(key["e"].size(), 1u);
  // The three scales: thousandths, hundred-thousandths, hundredths.
  EXPECT_DOUBLE_EQ(key["e"][0][1][0].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(key["e"][0][1][3].get<double>(), 1003 / 100000.0);
  EXPECT_DOUBLE_EQ(key["e"][0][1][12].get<double>(), 10.12);
  EXPECT_EQ(key["e"][0].size(), 2u);  // no stamp

  // A delta with the same key that sets only field 0: the rest comes from the keyframe.
  auto d = a.decode(AsmBuilder(110).row(5, 9, Assembly::DELTA, {{0, 7000}}, 105.5).f, false);
  ASSERT_EQ(d["e"].size(), 1u);
  EXPECT_DOUBLE_EQ(d["e"][0][1][0].get<double>(), 7.0);
  EXPECT_DOUBLE_EQ(d["e"][0][1][17].get<double>(), 10.17);
  EXPECT_EQ(d["e"][0][2], 105.5);
  // The delta never changes the keyframe's values, only its time.
  EXPECT_DOUBLE_EQ(a.base(5).values[0], 1.0);
  EXPECT_EQ(a.base(5).time, 110);

  // A delta with another key is skipped alone; the frame's other row still counts.
  auto other =
      a.decode(AsmBuilder(120).row(5, 8, Assembly::DELTA, {{0, 1}}).row(6, 1, KEYFRAME, {{1, 2}}).f, false);
  ASSERT_EQ(other["e"].size(), 1u);
  EXPECT_EQ(other["e"][0][0], 6);

  // A frame whose every row is skipped yields nothing.
  EXPECT_TRUE(a.decode(AsmBuilder(130).row(5, 8, Assembly::DELTA, {{0, 1}}).f, false).empty());
}

TEST(AssemblyStates, ForgetLateKeyframesAndSharedSlots) {
  Assembly a;
  ASSERT_FALSE(a.decode(AsmBuilder(100).row(5, 9, KEYFRAME, {{0, 1000}}).f, false).empty());
  a.forget(5);
  EXPECT_TRUE(a.decode(AsmBuilder(110).row(5, 9, Assembly::DELTA, {{0, 2}}).f, false).empty());
  a.forget(77);  // an id the slot does not hold changes nothing
  ASSERT_FALSE(a.decode(AsmBuilder(120).row(5, 10, KEYFRAME, {{0, 3000}}).f, false).empty());
  EXPECT_FALSE(a.decode(AsmBuilder(130).row(5, 10, Assembly::DELTA, {{1, 2}}).f, false).empty());

  // A keyframe not newer than the base replaces its key and values but shows nothing.
  EXPECT_TRUE(a.decode(AsmBuilder(125).row(5, 11, KEYFRAME, {{0, 9000}}).f, false).empty());
  EXPECT_EQ(a.base(5).key, 11u);
  EXPECT_DOUBLE_EQ(a.base(5).values[0], 9.0);
  EXPECT_EQ(a.base(5).time, 130);  // the base's time is kept

  // Two ids 4096 apart share a slot: the newer keyframe takes it over.
  ASSERT_FALSE(a.decode(AsmBuilder(140).row(5 + 4096, 1, KEYFRAME, {{0, 1}}).f, false).empty());
  EXPECT_TRUE(a.decode(AsmBuilder(150).row(5, 11, Assembly::DELTA, {{0, 1}}).f, false).empty());
  EXPECT_FALSE(a.decode(AsmBuilder(150).row(5 + 4096, 1, Assembly::DELTA, {{0, 1}}).f, false).empty());
}

TEST(AssemblyStates, RejectedFramesChangeNoBase) {
  Assembly a;
  ASSERT_FALSE(a.decode(AsmBuilder(100).row(5, 9, KEYFRAME, {{0, 1000}}).f, false).empty());
  auto good_then = [](auto&& bad) {
    AsmBuilder b(200);
    b.row(5, 12, KEYFRAME, {{0, 4000}});  // would replace the base if the frame were taken
    bad(b);
    return b.f;
  };
  Frame truncated = good_then([](AsmBuilder& b) { b.row(6, 1, KEYFRAME, {{0, 1}, {1, 2}}); });
  truncated.pop_back();
  Frame thirteen = AsmBuilder(200).f;
  for (std::uint32_t i = 1; i <= 13; ++i) {
    Bytes::put_u32(thirteen, i);
    Bytes::put_u32(thirteen, 1);
    Bytes::put_u32(thirteen, 0);
  }
  AsmBuilder twelve_full(200);
  for (std::uint32_t i = 1; i <= 12; ++i) twelve_full.row(i, 1, KEYFRAME, all_fields(0), 1.0);
  ASSERT_EQ(twelve_full.f.size(), Assembly::MAX_BYTES);
  Frame too_long = twelve_full.f;
  too_long.push_back(0);
  Frame short_by_one = AsmBuilder(1).row(1, 1, KEYFRAME, {}).f;  // 24 bytes: the smallest frame …
  short_by_one.pop_back();                                       // … less one
  struct Case {
    const char* what;
    Frame f;
  };
  const Case cases[] = {
      {"truncated row", truncated},
      {"key 0", good_then([](AsmBuilder& b) { b.row(6, 0, KEYFRAME, {}); })},
      {"id 0", good_then([](AsmBuilder& b) { b.row(0, 1, KEYFRAME, {}); })},
      {"flag bit 20", good_then([](AsmBuilder& b) { b.row(6, 1, 1u << 20, {}); })},
      {"negative stamp", good_then([](AsmBuilder& b) { b.row(6, 1, KEYFRAME, {}, -1.0); })},
      {"thirteen rows", thirteen},
      {"1117 bytes", too_long},
      {"23 bytes", short_by_one},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(a.decode(c.f, false).empty()) << c.what;
    EXPECT_EQ(a.base(5).key, 9u) << c.what;
    EXPECT_DOUBLE_EQ(a.base(5).values[0], 1.0) << c.what;
  }
  // Twelve full rows with stamps are the largest frame and are taken.
  EXPECT_EQ(Assembly().decode(twelve_full.f, false)["e"].size(), 12u);
}

TEST(AssemblyStates, DatagramFramesHoldDeltasOnly) {
  Assembly a;
  ASSERT_FALSE(a.decode(AsmBuilder(100).row(5, 9, KEYFRAME, {{0, 1000}}).f, false).empty());
  // One keyframe among deltas rejects the whole datagram frame.
  Frame mixed = AsmBuilder(110).row(5, 9, Assembly::DELTA, {{0, 5}}).row(6, 1, KEYFRAME, {}).f;
  EXPECT_TRUE(a.decode(mixed, true).empty());
  EXPECT_EQ(a.base(5).time, 100);
  EXPECT_FALSE(a.decode(AsmBuilder(110).row(5, 9, Assembly::DELTA, {{0, 5}}).f, true).empty());
}

}  // namespace
}  // namespace kiv
