/*
 * One background thread takes items off a queue, writes them and puts them on a done list for the
 * caller to collect. A single mutex guards both lists, the busy count and the stop flag.
 * Destruction goes through stop, which drains the queue first.
 */
#include "store_writer.h"

#include <utility>

namespace kiv {

StoreWriter::StoreWriter(std::filesystem::path dir, WriteFn write)
    : dir_(std::move(dir)), write_(std::move(write)) {}

StoreWriter::~StoreWriter() { stop(); }

void StoreWriter::start() {
  std::lock_guard lock(queue_mutex_);
  // A repeated start does nothing, nor does one after stop; assigning over a joinable std::thread
  // would end the process.
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void StoreWriter::stop() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Never started: what was queued is written here, so nothing accepted is lost.
  std::unique_lock lock(queue_mutex_);
  while (!queue_.empty()) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    item.ok = item.bytes && write_(dir_ / item.id, *item.bytes);
    item.bytes.reset();
    lock.lock();
    done_.push_back(std::move(item));
  }
}

void StoreWriter::put(Item item) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(item));
  }
  queued_.notify_one();
}

std::vector<StoreWriter::Item> StoreWriter::take_done() {
  std::lock_guard lock(queue_mutex_);
  return std::exchange(done_, {});
}

std::size_t StoreWriter::pending() const {
  std::lock_guard lock(queue_mutex_);
  // An item being written is in neither list, so busy_ counts it: one waiting and one in progress
  // give 2.
  return queue_.size() + busy_;
}

void StoreWriter::run() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything is written
    Item item = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    // Released during the write so that put and take_done need not wait for the disk.
    lock.unlock();
    // Null bytes count as a failed write, and the item is still reported through done_.
    item.ok = item.bytes && write_(dir_ / item.id, *item.bytes);
    item.bytes.reset();  // the main thread still holds them until it takes this
    lock.lock();
    --busy_;
    done_.push_back(std::move(item));
  }
}

}  // namespace kiv
