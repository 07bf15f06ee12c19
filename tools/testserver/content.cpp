/*
 * Builds an in-memory index of a folder and answers lookups from it. A scan reads and hashes the
 * files into fresh maps without blocking lookups, then swaps them in under one exclusive lock, so
 * a lookup sees either the old set or the new one. Provided files wait in a map of their own until
 * a scan merges them. Files are shared and immutable, so one already handed out outlives the scan
 * that drops it. A separate generator writes repeatable sample folders.
 */
#include "content.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "platform/crypto.h"

namespace kiv::testserver {

namespace fs = std::filesystem;

namespace {

// Larger files are not served through "/files" (the client takes at most 1 GiB per file, and
// the server keeps everything in memory).
constexpr std::uintmax_t kMaxFile = std::uintmax_t{256} << 20;
constexpr std::size_t kPackFrom = 512;

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::string pack(std::string_view bytes) {
  if (bytes.size() < kPackFrom) return {};
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  // A frame is kept only if it saves more than a tenth: for 1000 bytes, 899 is kept and 900 is
  // dropped. An empty result also covers a compression error.
  if (ZSTD_isError(n) || n * 10 >= bytes.size() * 9) return {};
  out.resize(n);
  return out;
}

std::shared_ptr<Content::File> make_file(std::string bytes) {
  auto f = std::make_shared<Content::File>();
  // The id and the frame are taken before the bytes are moved away.
  f->id = Content::id_of(bytes);
  f->packed = pack(bytes);
  f->bytes = std::move(bytes);
  return f;
}

}  // namespace

std::string Content::id_of(std::string_view bytes) {
  auto digest = Crypto::sha256(bytes);
  return Crypto::hex(std::span<const std::uint8_t>(digest.data(), 16));
}

bool Content::scan(const fs::path& dir) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root, ec)) return false;
  std::map<std::string, FilePtr, std::less<>> by_id, by_name;
  nlohmann::json list = nlohmann::json::object();
  // Symbolic links are not followed, so nothing outside the folder is served.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file looks through a link at its target, so the link needs a test of its own.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    // A failed size query returns the largest possible value, so such a file is skipped here too.
    if (it->file_size(ec) > kMaxFile) continue;
    auto data = read_file(it->path());
    if (!data) continue;
    std::string name = it->path().lexically_relative(root).generic_string();
    auto f = make_file(std::move(*data));
    list[name] = nlohmann::json::array({f->id, f->bytes.size()});
    // Files with equal bytes share one id: the first stays under it, while each keeps its own
    // name.
    by_id.emplace(f->id, f);
    by_name.emplace(name, f);
  }
  {
    // This lock must end with the block, because the exclusive lock on the same mutex is taken
    // further down.
    std::shared_lock lock(files_mutex_);
    for (const auto& [name, f] : provided_) {
      if (by_name.count(name)) continue;
      list[name] = nlohmann::json::array({f->id, f->bytes.size()});
      by_id.emplace(f->id, f);
      by_name.emplace(name, f);
    }
  }
  std::string version;
  if (!by_name.empty()) {
    // The JSON object sorts its names, so the version doesn't depend on the order the folder was
    // walked in. A name that isn't valid UTF-8 is patched instead of throwing. The list is
    // reachable by id only, so count() leaves it out.
    auto f = make_file(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    version = f->id;
    by_id.emplace(f->id, f);
  }
  std::unique_lock lock(files_mutex_);
  by_id_ = std::move(by_id);
  by_name_ = std::move(by_name);
  version_ = std::move(version);
  return true;
}

void Content::provide(const std::string& name, std::string bytes) {
  auto f = make_file(std::move(bytes));
  std::unique_lock lock(files_mutex_);
  provided_[name] = std::move(f);
}

Content::FilePtr Content::find(std::string_view key) const {
  std::shared_lock lock(files_mutex_);
  if (auto it = by_id_.find(key); it != by_id_.end()) return it->second;
  if (auto it = by_name_.find(key); it != by_name_.end()) return it->second;
  return nullptr;
}

std::string Content::version() const {
  std::shared_lock lock(files_mutex_);
  return version_;
}

std::size_t Content::count() const {
  std::shared_lock lock(files_mutex_);
  return by_name_.size();
}

bool Content::generate(const fs::path& dir, int count, std::int64_t bytes) {
  if (count <= 0 || bytes < 0) return false;
  std::error_code ec;
  fs::create_directories(dir / "asset", ec);
  if (!fs::is_directory(dir / "asset", ec)) return false;
  std::mt19937_64 rng(12345);
  const std::int64_t mean = std::max<std::int64_t>(bytes / count, 1);
  std::vector<std::int64_t> sizes(static_cast<std::size_t>(count));
  std::int64_t sum = 0;
  for (auto& s : sizes) {
    // Sizes run from mean / 2 + 1 to mean / 2 + 1 + mean: 1000 bytes in 10 files give a mean of
    // 100 and raw sizes of 51 to 151.
    s = mean / 2 + 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(mean + 1));
    sum += s;
  }
  // Scaled to add up to `bytes` exactly, the last file taking the rounding; none is empty.
  std::int64_t scaled = 0;
  for (auto& s : sizes) {
    s = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<long double>(s) * bytes / sum));
    scaled += s;
  }
  sizes.back() = std::max<std::int64_t>(1, sizes.back() + bytes - scaled);
  static const char words[] = "the quick brown fox jumps over the lazy dog and keeps running ";
  for (int i = 0; i < count; ++i) {
    std::string data(static_cast<std::size_t>(sizes[static_cast<std::size_t>(i)]), '\0');
    if (i % 2 == 0) {
      for (auto& c : data) c = static_cast<char>(rng());
    } else {
      // The terminating zero of the array is left out of the cycle.
      std::size_t at = static_cast<std::size_t>(rng() % (sizeof words - 1));
      for (auto& c : data) c = words[at++ % (sizeof words - 1)];
    }
    // Every file differs from every other, so each has a content id of its own.
    std::string tag = std::to_string(i + 1) + ":";
    data.replace(0, std::min(tag.size(), data.size()), tag.substr(0, std::min(tag.size(), data.size())));
    std::ofstream out(dir / "asset" / std::to_string(i + 1), std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace kiv::testserver
