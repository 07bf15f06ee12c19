/*
 * Queues jobs in one list per level and hands them out in batches, lowest level first, under one
 * mutex. Adding or raising a job with a ticket only flags its list; the sort by distance waits
 * until take reaches that list. A semaphore beside the lists lets a thread sleep until add or wake
 * releases it; its count is not the number of queued jobs, so take can come back empty after a
 * wait.
 */
#include "lane.h"

#include <algorithm>

namespace kiv {

int Lane::clamp_level(int level) { return std::clamp(level, 0, LEVELS - 1); }

void Lane::add(const JobPtr& job) {
  {
    std::lock_guard lock(lists_mutex_);
    int l = clamp_level(job->level.load());
    lists_[l].push_back(job);
    if (job->ask()) sort_[l] = true;
  }
  // Released after the lock is dropped, so a woken thread does not have to wait for it.
  ready_.release();
}

std::vector<JobPtr> Lane::take(std::int64_t budget, std::size_t most) {
  std::vector<JobPtr> out;
  std::int64_t used = 0;
  std::lock_guard lock(lists_mutex_);
  for (int l = 0; l < LEVELS && out.size() < most; ++l) {
    auto& list = lists_[l];
    if (sort_[l]) {
      // Distances are read once per job, so a ticket lowered meanwhile cannot upset the sort.
      std::vector<std::pair<double, JobPtr>> keyed;
      keyed.reserve(list.size());
      for (auto& j : list) keyed.emplace_back(j->distance(), std::move(j));
      // Stable, so jobs at equal distances keep their queue order.
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      list.clear();
      for (auto& [d, j] : keyed) list.push_back(std::move(j));
      sort_[l] = false;
    }
    while (!list.empty() && out.size() < most) {
      std::int64_t size = list.front()->size >= 0 ? list.front()->size : UNSIZED;
      // The first job goes out whatever its size. With budget 100 and sizes 80 and 30, the second
      // would make 110, so the batch ends here without trying later levels.
      if (!out.empty() && used + size > budget) return out;
      used += size;
      out.push_back(std::move(list.front()));
      list.pop_front();
    }
  }
  return out;
}

void Lane::back(const std::vector<JobPtr>& jobs) {
  std::lock_guard lock(lists_mutex_);
  // Backwards, because each job goes to the front: a, b must end up as a, b again.
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
    lists_[clamp_level((*it)->level.load())].push_front(*it);
}

bool Lane::raise(const JobPtr& job, int level) {
  level = clamp_level(level);
  std::lock_guard lock(lists_mutex_);
  for (auto& list : lists_) {
    auto it = std::find(list.begin(), list.end(), job);
    if (it == list.end()) continue;
    list.erase(it);
    job->level = level;
    lists_[level].push_back(job);
    if (job->ask()) sort_[level] = true;
    return true;
  }
  // Not queued in this lane, so the job's level stays as it was.
  return false;
}

void Lane::resort(int level) {
  std::lock_guard lock(lists_mutex_);
  sort_[clamp_level(level)] = true;
}

void Lane::nearer() {
  std::lock_guard lock(lists_mutex_);
  for (int l = 0; l < LEVELS - 1; ++l) sort_[l] = true;
}

std::size_t Lane::queued() const {
  std::lock_guard lock(lists_mutex_);
  std::size_t n = 0;
  for (auto& list : lists_) n += list.size();
  return n;
}

std::vector<JobPtr> Lane::drain() {
  std::vector<JobPtr> out;
  std::lock_guard lock(lists_mutex_);
  for (auto& list : lists_) {
    for (auto& j : list) out.push_back(std::move(j));
    list.clear();
  }
  return out;
}

void Lane::wait() { ready_.acquire(); }

bool Lane::wait_for(std::chrono::milliseconds timeout) { return ready_.try_acquire_for(timeout); }

void Lane::wake(std::ptrdiff_t n) {
  if (n > 0) ready_.release(n);
}

}  // namespace kiv
