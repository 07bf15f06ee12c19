#pragma once
// Writes what the download lines accepted into the cache folder behind the callers' backs, so a
// file's bytes go to whoever waits for them as soon as they are verified, not after a create, a
// write and a rename. Every write still goes through a temporary file and a rename (`write` of
// the store): a crash before it ends costs a download of that file next time, never a torn one.
// The main thread queues writes and, each frame, takes what has been written; only a file whose
// write ended well enters the index. `stop` writes what is still queued before it returns.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kiv {

class StoreWriter {
 public:
  using WriteFn = std::function<bool(const std::filesystem::path&, std::string_view)>;

  struct Item {
    std::string id;  // content id: the file's name in the folder
    std::shared_ptr<const std::string> bytes;
    std::int64_t size = 0;
    bool repair = false;  // fetched again after a failed background check
    bool ok = false;      // set once written
  };

  StoreWriter(std::filesystem::path dir, WriteFn write);
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  void start();
  // Writes everything still queued, then ends the thread.
  void stop();

  void put(Item item);
  // The writes that ended since the last call, in the order they were queued.
  std::vector<Item> take_done();
  // Queued or being written.
  std::size_t pending() const;

 private:
  void run();

  const std::filesystem::path dir_;
  const WriteFn write_;
  std::thread thread_;
  mutable std::mutex queue_mutex_;  // guards queue_, done_, busy_ and stopping_
  std::condition_variable queued_;
  std::deque<Item> queue_;
  std::vector<Item> done_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

}  // namespace kiv
