// Texture preparation beside its limit, the decode of the same pictures, in the same run:
// 24 PNG pictures of 512 × 512 (16 cut-outs with alpha, 8 opaque) prepared as the content layer
// prepares them (decoded, made RGBA8, holes filled and their edges fixed for the cut-outs,
// mipmapped with the cut-outs' coverage kept), beside decoding them alone. The counter "ratio"
// is the preparation's time over the decode's, "goal" the most it may be; "fill_ms" is the
// time of the hole fill alone (with its edge fix) on the decoded cut-outs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/image.h"
#include "texture_cook.h"

namespace kiv {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr int kSide = 512;
constexpr int kCutOuts = 16;
constexpr int kOpaque = 8;

// A leafy picture: smooth colour, and for cut-outs an alpha of blobs with soft edges, about
// half the pixels clear.
std::vector<std::uint8_t> picture(int seed, bool alpha) {
  Image im{kSide, kSide, alpha ? 4 : 3, {}};
  im.pixels.resize(static_cast<std::size_t>(kSide) * kSide * im.channels);
  const double f1 = 0.03 + 0.004 * seed, f2 = 0.05 + 0.003 * seed;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = &im.pixels[(static_cast<std::size_t>(y) * kSide + x) * im.channels];
      const double v = std::sin(x * f1) * std::cos(y * f2) + 0.5 * std::sin((x + y) * f2 * 1.7);
      p[0] = static_cast<std::uint8_t>(std::clamp(128 + 90 * v, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(160 + 60 * std::sin(y * f1), 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>((x * 3 + y * 5 + seed * 17) & 0x3f);
      if (alpha) p[3] = static_cast<std::uint8_t>(std::clamp(128 + 400 * v, 0.0, 255.0));
    }
  return ImageCodec::encode_png(im);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_TexturePreparation(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> files;
  for (int i = 0; i < kCutOuts + kOpaque; ++i) files.push_back(picture(i, i < kCutOuts));
  std::vector<Image> decoded;
  for (const auto& f : files) decoded.push_back(*ImageCodec::decode(f, 0));

  std::vector<double> decode_s, prepare_s, fill_s;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : files) benchmark::DoNotOptimize(ImageCodec::decode(f, 0));
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCutOuts + kOpaque; ++i)
      benchmark::DoNotOptimize(TextureCook::cook(files[i], i < kCutOuts, false, TextureCook::Setup{}));
    auto t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCutOuts; ++i) {
      Image im = decoded[i];
      TextureCook::fill(im);
      benchmark::DoNotOptimize(im);
    }
    auto t3 = std::chrono::steady_clock::now();
    decode_s.push_back(Seconds(t1 - t0).count());
    prepare_s.push_back(Seconds(t2 - t1).count());
    fill_s.push_back(Seconds(t3 - t2).count());
  }
  // A digest of every prepared level, so that a faster build can be checked for the same pixels.
  std::uint64_t digest = 1469598103934665603ull;
  for (int i = 0; i < kCutOuts + kOpaque; ++i) {
    auto t = TextureCook::cook(files[i], i < kCutOuts, false, TextureCook::Setup{});
    for (const auto& level : t->data.levels)
      for (std::uint8_t b : level) digest = (digest ^ b) * 1099511628211ull;
  }
  const double decode = median(decode_s), prepare = median(prepare_s);
  char label[32];
  std::snprintf(label, sizeof label, "digest %016llx", static_cast<unsigned long long>(digest));
  state.SetLabel(label);
  state.counters["decode_ms"] = decode * 1000;
  state.counters["prepare_ms"] = prepare * 1000;
  state.counters["fill_ms"] = median(fill_s) * 1000;
  state.counters["ratio"] = prepare / decode;
  state.counters["goal"] = 1.5;
}
BENCHMARK(BM_TexturePreparation)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
}  // namespace kiv
