// 100 animated characters walking: per frame, each avatar's clip choice, layered pose evaluation
// (idle and walk tracks blending over six joints) and the push of its six limb transforms into
// the render world. The counter "us/frame" is the CPU time of one frame for all 100 (the goal is
// under 1,000); "ratio" is that time over copying the same 600 transforms in the same run. With
// argument 1 every avatar is linked to its character model in a replicated tree (the test
// server's dressed characters), so its joints come from the tree.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "../tools/testserver/bot_path.h"
#include "../tools/testserver/figures.h"
#include "../tools/testserver/people.h"
#include "animation.h"
#include "platform/log.h"
#include "platform/null_backend.h"
#include "platform/render_server.h"
#include "platform/scene_tree.h"
#include "scene/avatar.h"
#include "scene/part_mesh.h"
#include "scene/tree_.h"

namespace kiv {
namespace {

using Seconds = std::chrono::duration<double>;
constexpr int kAvatars = 100;

void BM_HundredAvatars(benchmark::State& state) {
  log::set_quiet(true);
  RenderServer rs(std::make_unique<NullBackend>());
  Avatar::render = &rs;
  const bool linked = state.range(0) != 0;
  Tree_ dm;  // outlives the avatars
  if (linked) {
    std::vector<testserver::People::Who> who;
    for (int i = 0; i < kAvatars; ++i) who.push_back({i + 1, "P" + std::to_string(i)});
    dm.apply(testserver::People::ops(who), true);
  }
  SceneTree tree;
  const auto clips = testserver::Figures::clips();
  std::vector<Avatar*> avatars;
  std::vector<PartMesh*> meshes;
  for (int i = 0; i < kAvatars; ++i) {
    auto* a = tree.root()->add<Avatar>();
    a->setup(i + 1, "", false);
    if (linked) {
      a->dm = &dm;
      a->model = testserver::People::first(i) + 1;
      a->known = -1;
    }
    for (std::size_t k = 0; k < 9; ++k) {
      auto rec = Animation::decode(clips[k].second);
      Animator::attach(*a->track[k], std::make_shared<const Animator::Clip>(Animator::Clip::from(*rec)),
                       false);
    }
    for (auto& [name, holder] : a->limbs)
      for (const auto& c : holder->children())
        if (auto* m = dynamic_cast<PartMesh*>(c.get())) meshes.push_back(m);
    avatars.push_back(a);
  }
  std::vector<Transform3D> from(meshes.size()), to(meshes.size());
  double t = 1e6, posed = 0, copied = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kAvatars; ++i) {
      EntityState s;
      const auto v = testserver::BotPath::state(i % 14, t + i * 37);
      std::copy(v.begin(), v.end(), s.v.begin());
      avatars[std::size_t(i)]->update(s, 1 / 60.0);
    }
    for (PartMesh* m : meshes) m->sync();
    auto t1 = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < from.size(); ++k) from[k].origin.x += 1;
    std::memcpy(static_cast<void*>(to.data()), from.data(), from.size() * sizeof(Transform3D));
    benchmark::DoNotOptimize(to.data());
    auto t2 = std::chrono::steady_clock::now();
    posed += Seconds(t1 - t0).count();
    copied += Seconds(t2 - t1).count();
    t += 1000 / 60.0;
    ++frames;
  }
  state.counters["us/frame"] = posed / double(frames) * 1e6;
  state.counters["copy_us"] = copied / double(frames) * 1e6;
  state.counters["ratio"] = copied > 0 ? posed / copied : 0;
  avatars.clear();
  meshes.clear();
  Avatar::render = nullptr;
}
BENCHMARK(BM_HundredAvatars)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kiv
