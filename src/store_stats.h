#pragma once
// The content store's counters. Lines, readers and the main thread bump them; each bump is
// atomic, so diagnostics may read them at any time.
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace kiv {

struct StoreStats {
  std::atomic<std::int64_t> lines{0};     // connections opened by the download lines
  std::atomic<std::int64_t> requests{0};  // batched file requests sent
  std::atomic<std::int64_t> bytes{0};     // answer body bytes received
  std::atomic<std::int64_t> net{0};       // files received whole and verified
  std::atomic<std::int64_t> disk{0};      // files served from the cache folder
  std::atomic<std::int64_t> again{0};     // retries scheduled (lane back-offs and job retries)
  std::atomic<std::int64_t> damaged{0};   // cached files found damaged and dropped
  std::atomic<std::int64_t> repaired{0};  // damaged files the background check fetched again
  std::atomic<std::int64_t> checked{0};   // cached files verified by the background check
  std::atomic<std::int64_t> thrown{0};    // files dropped by trimming
  std::atomic<std::int64_t> moved{0};     // files moved in from older folders (set, not added)

  nlohmann::json to_json() const {
    return {{"lines", lines.load()},     {"requests", requests.load()}, {"bytes", bytes.load()},
            {"net", net.load()},         {"disk", disk.load()},         {"again", again.load()},
            {"damaged", damaged.load()}, {"repaired", repaired.load()}, {"checked", checked.load()},
            {"thrown", thrown.load()},   {"moved", moved.load()}};
  }
  void reset() {
    for (auto* c :
         {&lines, &requests, &bytes, &net, &disk, &again, &damaged, &repaired, &checked, &thrown, &moved})
      c->store(0);
  }
};

}  // namespace kiv
