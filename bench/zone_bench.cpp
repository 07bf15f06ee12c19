// A zone mark with the recorder slot empty (the cost every instrumented site pays while nothing
// records) and with a recorder present, beside an empty loop of the same length; and summing a
// 10-second recording, beside reading its records once.
#include <benchmark/benchmark.h>

#include <memory>

#include "dev/prof.h"
#include "dev/prof_rec.h"
#include "dev/profile_zone.h"

namespace {

using kiv::ProfileZone;
using kiv::ProfRec;

void BM_EmptyLoop(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_MarkSlotEmpty(benchmark::State& state) {
  ProfileZone::slot.reset();
  for (auto _ : state) {
    ProfileZone::next("J15");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MarkSlotEmpty);

// Alternating labels: every mark ends one zone and opens the next, as the main loop does.
void BM_MarkRecording(benchmark::State& state) {
  ProfileZone::slot = std::make_shared<ProfRec>();
  std::int64_t n = 0;
  for (auto _ : state) {
    ProfileZone::next((++n & 1) ? "J15" : "J16");
    if ((n & 4095) == 0) {
      ProfileZone::slot->main->close();
      ProfileZone::slot->main->cut(0, 1);
      if ((n & 0xfffff) == 0) ProfileZone::slot->forget(INT64_MAX);
    }
  }
  ProfileZone::slot.reset();
}
BENCHMARK(BM_MarkRecording);

}  // namespace

namespace {

// Ten seconds at 60 frames a second: each frame's main-thread chunk holds a frame zone with
// twenty zones in it, two of them with a nested one, plus a physics and a network chunk.
std::shared_ptr<ProfRec> ten_seconds() {
  auto r = std::make_shared<ProfRec>();
  const char* codes[] = {"J2",  "J12", "J13", "J14", "J15", "J16", "J17", "J18", "J19", "J20",
                         "J21", "J23", "J24", "J25", "J26", "J28", "J29", "J30", "J5",  "J6"};
  std::int64_t t = r->zero;
  for (int f = 0; f < 600; ++f) {
    const std::int64_t start = t;
    for (int z = 0; z < 20; ++z) {
      if (z % 10 == 0) r->main->add(r->main->id("J27"), t + 10, t + 30, 2);
      r->main->add(r->main->id(codes[z]), t, t + 700, 1);
      t += 700;
    }
    r->main->add(r->main->id("J9"), start, t, 0);
    r->phys->add(r->phys->id("J10"), start, start + 900);
    r->net->add(r->net->id("J11ping"), start + 5, start + 40);
    for (auto* l : {r->main, r->phys, r->net}) l->cut(start - r->zero, t - r->zero);
    t += 2333;
  }
  return r;
}

void BM_SumTenSeconds(benchmark::State& state) {
  auto r = ten_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(kiv::Prof::sums(*r, 0));
}
BENCHMARK(BM_SumTenSeconds)->Unit(benchmark::kMillisecond);

// The floor: reading every record of the same recording once.
void BM_ReadTenSeconds(benchmark::State& state) {
  auto r = ten_seconds();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& l : r->lanes)
      for (const auto& c : l->chunks)
        for (std::size_t i = 2; i < c.records.size(); i += 4) sum += c.records[i];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadTenSeconds)->Unit(benchmark::kMillisecond);

}  // namespace
