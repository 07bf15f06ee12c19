// Texture packing (our BC7 encoder) on the town's pictures, beside copying the same pixels:
// how fast it packs on one thread and on the loading crew, and how close the packed pictures
// stay to their RGBA8 originals. Counters: "mpx_s" pixels packed a second (millions), "copy_ratio"
// packing time over a plain copy of the same bytes, "psnr_*" in dB over the pictures' colour
// (opaque) or colour and alpha (cut-outs), "memory" packed bytes over RGBA8.
// BM_SecondRunFromTheShelf: a first run's preparation of the same pictures (decode, finish,
// pack, shelf file) beside a later run's (the shelf file read back); "ratio" the later over the
// first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "../tests/native/bc7_decode.h"
#include "../tools/testserver/looks_files.h"
#include "../tools/testserver/people.h"
#include "assets.h"
#include "native/bc7.h"
#include "packed_shelf.h"
#include "platform/image.h"
#include "platform/render_types.h"
#include "texture_cook.h"
#include "texture_packer.h"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  Image image;  // RGBA8, sides multiples of 4
  // Chooses how many channels the quality figure covers: four when true, three when false.
  bool alpha;
};

// Decodes an encoded picture and brings it to four channels, converting only when the decoder gave
// another count. Bytes that don't decode give an empty Image.
Image rgba_of(const std::string& bytes) {
  auto d =
      ImageCodec::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  if (!d) return {};
  Image im = d->channels == 4 ? std::move(*d) : ImageCodec::convert(*d, 4);
  // Sides to multiples of 4, as the cook does before packing.
  const int w = std::max(4, (im.width + 2) / 4 * 4), h = std::max(4, (im.height + 2) / 4 * 4);
  // BC7 codes blocks of 4x4 pixels, so both sides must divide by 4. The rounding goes to the
  // nearest multiple: a width of 5 becomes 4, 6 becomes 8, and 1 would become 0 but for the floor
  // of 4. Pictures that already fit skip the resampling.
  if (w != im.width || h != im.height) im = ImageCodec::resize_lanczos(im, w, h);
  return im;
}

// Opaque pictures come first, then the face and the clothing as cut-outs. The order matters to the
// packing threads, which share the list out by index.
std::vector<Picture> town_pictures() {
  std::vector<Picture> out;
  for (const auto& [name, bytes] : testserver::LooksFiles::pictures()) out.push_back({rgba_of(bytes), false});
  out.push_back({rgba_of(testserver::People::face()), true});
  for (int k = 0; k < 3; ++k) {
    out.push_back({rgba_of(testserver::People::clothing(true, k)), true});
    out.push_back({rgba_of(testserver::People::clothing(false, k)), true});
  }
  return out;
}

// Compares two RGBA8 buffers over the first `channels` bytes of each pixel. `b` must hold at least
// as many bytes as `a.pixels`, since the loop is bounded by `a` alone.
double psnr(const Image& a, const std::vector<std::uint8_t>& b, int channels) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    if (static_cast<int>(i % 4) >= channels) continue;
    const double d = double(a.pixels[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  // Identical pictures would divide by zero here, so they score a flat 99. Otherwise a mean
  // squared error of 1 gives about 48.1 dB, and 100 gives about 28.1.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

void BM_PackTownPictures(benchmark::State& state) {
  const std::vector<Picture> pictures = town_pictures();
  std::size_t pixels = 0, rgba_bytes = 0, packed_bytes = 0;
  for (const auto& p : pictures) {
    // Widened before multiplying, so the product isn't computed in int.
    pixels += static_cast<std::size_t>(p.image.width) * p.image.height;
    rgba_bytes += p.image.pixels.size();
    packed_bytes += texture_level_bytes(TextureFormat::bc7, p.image.width, p.image.height, 1);
  }
  // Argument 0 packs on one thread; any other value takes the thread count from Assets::crew.
  const int crew =
      state.range(0) == 0 ? 1 : Assets::crew(static_cast<int>(std::thread::hardware_concurrency()), true);

  // Quality, once: opaque pictures on their colour, cut-outs on colour and alpha.
  double opaque_min = 99, alpha_min = 99, sum_db = 0;
  for (const auto& p : pictures) {
    // This pass stays outside the timed loop, so decoding and comparing don't count towards the
    // packing time.
    std::vector<std::uint8_t> blocks(
        texture_level_bytes(TextureFormat::bc7, p.image.width, p.image.height, 1));
    Bc7::encode_image(p.image.pixels.data(), p.image.width, p.image.height, blocks.data());
    const double db =
        psnr(p.image, test::bc7_decode_image(blocks.data(), p.image.width, p.image.height), p.alpha ? 4 : 3);
    (p.alpha ? alpha_min : opaque_min) = std::min(p.alpha ? alpha_min : opaque_min, db);
    sum_db += db;
  }

  // Each picture gets its own output buffer, sized up front: the loop allocates no block storage,
  // and the threads need no lock because no two write to the same buffer.
  std::vector<std::vector<std::uint8_t>> out(pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i)
    out[i].resize(
        texture_level_bytes(TextureFormat::bc7, pictures[i].image.width, pictures[i].image.height, 1));
  double pack_s = 0, copy_s = 0;
  std::vector<std::uint8_t> copy(rgba_bytes);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Threads are started and joined inside the timed span, so their cost is part of the packing
    // figure, even with a crew of one.
    std::vector<std::thread> hands;
    for (int h = 0; h < crew; ++h)
      hands.emplace_back([&, h] {
        // Pictures are dealt out in strides: with a crew of 4, thread 1 takes pictures 1, 5, 9 and
        // so on. `h` is captured by value because the loop goes on changing it while the threads
        // run.
        for (std::size_t i = static_cast<std::size_t>(h); i < pictures.size();
             i += static_cast<std::size_t>(crew))
          Bc7::encode_image(pictures[i].image.pixels.data(), pictures[i].image.width,
                            pictures[i].image.height, out[i].data());
      });
    for (auto& t : hands) t.join();
    const auto t1 = Clock::now();
    // The copy runs on this thread alone whatever the crew, packing all pictures end to end into
    // one buffer of `rgba_bytes`.
    std::size_t at = 0;
    for (const auto& p : pictures) {
      std::memcpy(copy.data() + at, p.image.pixels.data(), p.image.pixels.size());
      at += p.image.pixels.size();
    }
    // Keeps the compiler from dropping the copies, whose result is never read.
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = Clock::now();
    pack_s += std::chrono::duration<double>(t1 - t0).count();
    copy_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["workers"] = crew;
  // `pixels` counts one round while `pack_s` sums all rounds, hence the factor `n`.
  state.counters["mpx_s"] = static_cast<double>(pixels) * n / pack_s / 1e6;
  state.counters["copy_ratio"] = pack_s / std::max(copy_s, 1e-12);
  state.counters["psnr_opaque_min"] = opaque_min;
  state.counters["psnr_alpha_min"] = alpha_min;
  state.counters["psnr_mean"] = sum_db / static_cast<double>(pictures.size());
  // A BC7 block takes 16 bytes for 16 pixels, against 64 in RGBA8, so this comes to 0.25.
  state.counters["memory"] = static_cast<double>(packed_bytes) / static_cast<double>(rgba_bytes);
  state.counters["pictures"] = static_cast<double>(pictures.size());
}
BENCHMARK(BM_PackTownPictures)->Arg(0)->Arg(1)->ArgName("crew")->Unit(benchmark::kMillisecond);

// The same pictures in the same order as town_pictures, but left encoded, because decoding belongs
// to the preparation being timed. The flag is handed to the cook as `holes`.
std::vector<std::pair<std::string, bool>> town_files() {
  std::vector<std::pair<std::string, bool>> out;
  for (auto& [name, bytes] : testserver::LooksFiles::pictures()) out.emplace_back(bytes, false);
  out.emplace_back(testserver::People::face(), true);
  for (int k = 0; k < 3; ++k) {
    out.emplace_back(testserver::People::clothing(true, k), true);
    out.emplace_back(testserver::People::clothing(false, k), true);
  }
  return out;
}

void BM_SecondRunFromTheShelf(benchmark::State& state) {
  const auto files = town_files();
  TextureCook::Setup setup;
  // Made once before timing, so its set-up isn't charged to the first run.
  setup.packer = TexturePacker::make();
  double first_s = 0, later_s = 0;
  std::size_t packed = 0;
  for (auto _ : state) {
    // Shelf files are held in memory as strings, so neither time includes disk access.
    std::vector<std::string> shelf;
    const auto t0 = Clock::now();
    for (const auto& [bytes, holes] : files) {
      auto image = TextureCook::cook(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), holes, false, setup);
      // A picture that fails to cook is left out of both passes, though the "pictures" counter
      // still includes it.
      if (!image) continue;
      // Adds 1 only when the cook produced BC7, so "packed" can be lower than "pictures".
      packed += image->data.format == TextureFormat::bc7;
      shelf.push_back(PackedShelf::encode(*image));
    }
    const auto t1 = Clock::now();
    for (const auto& file : shelf) benchmark::DoNotOptimize(PackedShelf::decode(file));
    const auto t2 = Clock::now();
    first_s += std::chrono::duration<double>(t1 - t0).count();
    later_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first_s * 1e3 / n;
  state.counters["later_ms"] = later_s * 1e3 / n;
  // Both sums cover the same rounds, so no division by `n` is needed.
  state.counters["ratio"] = later_s / first_s;
  state.counters["packed"] = static_cast<double>(packed) / n;
  state.counters["pictures"] = static_cast<double>(files.size());
}
BENCHMARK(BM_SecondRunFromTheShelf)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kiv
