// A place sound end to end: the test server plays the remote script VM from a scenario that
// starts a looping sound beside the spawn point and later moves it far off. The client fetches
// the sound file over the real session's file requests, plays it through the null device, and
// the mixed output is loud while the sound is near and much quieter once it is far.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "main_node.h"
#include "place/game_vm.h"
#include "place/sounds.h"
#include "platform/audio.h"
#include "platform/temp_dir.h"
#include "support/joined_client.h"
#include "support/test_server.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SoundsE2e : public JoinedClient {};

float rms(const std::vector<float>& lr) {
  double sum = 0;
  for (float x : lr) sum += double(x) * x;
  return lr.empty() ? 0.0f : float(std::sqrt(sum / double(lr.size())));
}

TEST_F(SoundsE2e, APlaceSoundIsHeardNearAndQuieterFar) {
  test::TempDir place;
  fs::copy(KIV_FIXTURES "/sample", place.path(), fs::copy_options::recursive);
  fs::copy_file(KIV_FIXTURES "/sound/tone.ogg", place / "asset" / "90001");
  // Near the spawn point (the camera is a few studs behind the character), then 400 studs off.
  std::ofstream(place / "sounds.json") << R"({
    "boot": {"out": {"ops": [["stub", 1, "Workspace"]],
                     "gui": [["snd", 5, ["rbxassetid://90001", 0, 1, 1, true, [0, 3, 0], [10, 1000, "Inverse"]]]]}},
    "at": {"400": {"out": {"gui": [["sndat", 5, 0, 3, -400]]}}}
  })";
  TestServer server({"--place", place.path().string(), "--vm", "sounds.json"});
  ASSERT_TRUE(server.started());
  Main* m = start(server, {"--vm", "remote"});

  auto voice = [&]() -> Sounds::Tone* {
    Sounds* s = m->vm ? m->vm->sounds : nullptr;
    auto it = s ? s->all.find(5) : decltype(s->all)::iterator{};
    return s && it != s->all.end() ? it->second.get() : nullptr;
  };
  ASSERT_TRUE(frames_until([&] { return voice() && voice()->player != 0; }, 20s));
  EXPECT_EQ(Sounds::it, m->vm->sounds);
  ASSERT_TRUE(Audio::null());
  frames_for(250ms);
  ASSERT_GT(voice()->heard, 0.5) << "the sound moved away before it was heard near";
  float near = rms(Audio::recent(4800));
  EXPECT_GT(near, 0.02f);

  // The move comes after a number of frames, which a sanitizer build draws far more slowly.
  ASSERT_TRUE(frames_until([&] { return voice() && voice()->heard < 0.1; }, 60s));
  frames_for(250ms);
  float far = rms(Audio::recent(4800));
  RecordProperty("near", std::to_string(near));
  RecordProperty("far", std::to_string(far));
  EXPECT_LT(far, near * 0.25f);
  EXPECT_GT(far, 0.0f);  // quieter, still heard
}

}  // namespace
}  // namespace kiv
