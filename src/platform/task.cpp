/*
 * Keeps the list of live coroutine roots, starts them and ends them. Spawning takes the frame out
 * of its Task, puts a root for it in the list and runs the first step. Finishing and cancelling
 * both end in TaskRoot::destroy, which destroys the top frame and takes the root off the list.
 */
#include "platform/task.h"

#include <algorithm>
#include <vector>

namespace kiv {
namespace {

// Main thread only: every live root. Roots are few (one per running asynchronous flow), so a
// vector scanned on cancel is cheaper than any map.
std::vector<std::shared_ptr<detail::TaskRoot>>& roots() {
  static std::vector<std::shared_ptr<detail::TaskRoot>> r;
  return r;
}

std::uint64_t next_serial = 0;  // main thread only

}  // namespace

namespace detail {

void TaskRoot::resume(std::coroutine_handle<> h) {
  if (ended() || !top) return;
  auto keep = shared_from_this();
  running_ = true;
  h.resume();
  running_ = false;
  if (ended()) destroy();
}

void TaskRoot::cancel() {
  if (cancelled_ && !top) return;
  cancelled_ = true;
  // A frame must not be destroyed while it executes, so a task that cancels itself only sets the
  // flag here; resume destroys the chain once the step has suspended.
  if (!running_) destroy();
}

void TaskRoot::destroy() {
  // The list may hold the last reference, so this one keeps the object alive past the erase below.
  auto keep = shared_from_this();
  if (auto t = std::exchange(top, {})) t.destroy();
  auto& r = roots();
  auto it = std::find_if(r.begin(), r.end(), [this](auto& p) { return p.get() == this; });
  if (it != r.end()) r.erase(it);
}

}  // namespace detail

void spawn(Task<void> task, const Node* bound) {
  auto h = task.release();
  if (!h) return;
  auto root = std::make_shared<detail::TaskRoot>();
  root->top = h;
  root->bound = bound;
  root->serial = next_serial++;
  h.promise().root = root.get();
  roots().push_back(root);
  root->resume(h);
}

std::size_t Tasks::count() { return roots().size(); }

void Tasks::cancel_bound(const void* node) {
  std::vector<std::shared_ptr<detail::TaskRoot>> hit;
  for (auto& r : roots())
    if (r->bound == node) hit.push_back(r);
  for (auto& r : hit) r->cancel();
}

void Tasks::cancel_all() {
  // Each cancel can erase from the list, so the loop walks a copy.
  auto all = roots();
  for (auto& r : all) r->cancel();
}

std::uint64_t Tasks::mark() { return next_serial; }

void Tasks::cancel_since(std::uint64_t mark) {
  std::vector<std::shared_ptr<detail::TaskRoot>> hit;
  for (auto& r : roots())
    if (r->serial >= mark) hit.push_back(r);
  for (auto& r : hit) r->cancel();
}

}  // namespace kiv
