// Inputs of fuzz_session that once broke the client, replayed the way the fuzz target feeds them:
// a byte whose lowest bit sets whether the place streams its map, then frames separated by zero
// bytes, each a kind byte (odd: binary) and the frame's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "main_node.h"
#include "platform/log.h"
#include "assets.h"
#include "platform/scene_tree.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(KIV_FIXTURES) + "/fuzz/session/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(Main& m, const std::string& input) {
  ASSERT_FALSE(input.empty());
  m.dm->mapped = input[0] & 1;
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(input.data()) + 1, input.size() - 1);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != 0) ++end;
    auto frame = rest.subspan(0, end);
    if (!frame.empty()) m.receive(!(frame[0] & 1), frame.subspan(1));
    rest = end < rest.size() ? rest.subspan(end + 1) : std::span<const std::uint8_t>();
  }
}

class SessionFuzzRegressions : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_quiet(true);
    tree.set_scene([] { return std::make_unique<Main>(std::vector<std::string>{"--server", "http://127.0.0.1:1"}); });
  }
  void TearDown() override {
    log::set_quiet(false);
    // The client points the content layer at its tree; this tree goes with the fixture, and a
    // later test in the same process must not reach it.
    if (Assets::tree == &tree) Assets::tree = nullptr;
  }
  Main& main() { return *static_cast<Main*>(tree.scene()); }
  SceneTree tree;
};

// A "new" of id 0, the id that means "no parent": the record became its own child and the
// parent of every root, and deleting or replacing it walked its subtree forever (3 GiB, then out
// of memory).
TEST_F(SessionFuzzRegressions, ARecordOfIdZeroIsRefused) {
  replay(main(), fixture("id-zero-record"));
  tree.frame(1.0 / 60);
  EXPECT_EQ(main().dm->all.count(0), 0u);
  EXPECT_GT(main().dm->all.size(), 0u);  // the rest of the ops were applied
  main().dm->clear();
  EXPECT_TRUE(main().dm->all.empty());
}

}  // namespace
}  // namespace kiv
