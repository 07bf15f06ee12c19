#include "platform/scene_tree.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/loop.h"

namespace kiv {
namespace {

SceneTree*& current_tree() {
  static SceneTree* t = nullptr;
  return t;
}

// An owner was given when the reference is not the empty one, even if it already expired.
bool has_owner(const LifetimeRef& owner) {
  return owner.owner_before(LifetimeRef{}) || LifetimeRef{}.owner_before(owner);
}

}  // namespace

SceneTree::SceneTree() : root_(std::make_unique<Node>("root")) {
  previous_ = current_tree();
  current_tree() = this;
  root_->propagate_enter(this);
  root_->propagate_ready();
}

SceneTree::~SceneTree() {
  root_->propagate_exit();
  root_.reset();
  timers_.clear();
  deferred_.clear();
  // Whatever still waits can no longer be resumed by this tree.
  Tasks::cancel_all();
  if (current_tree() == this) current_tree() = previous_;
}

SceneTree* SceneTree::current() { return current_tree(); }

void SceneTree::set_scene(std::function<std::unique_ptr<Node>()> factory) {
  factory_ = std::move(factory);
  if (scene_) {
    root_->remove_child(scene_);
    scene_ = nullptr;
  }
  if (factory_) scene_ = root_->add_child(factory_());
}

void SceneTree::reload_scene() { reload_ = true; }

void SceneTree::free_all() {
  // An exit callback may take a sibling out (or free it) itself, so the last child is looked
  // up afresh each time; the bound only stops a node that keeps adding nodes at its exit.
  for (std::size_t guard = 0; !root_->children_.empty() && guard < 1000000; ++guard) {
    Node* last = root_->children_.back().get();
    if (last == scene_) scene_ = nullptr;
    root_->remove_child(last);  // the returned owner frees the subtree here
  }
  scene_ = nullptr;
  reload_ = false;
  timers_.clear();
  deferred_.clear();
  frees_.clear();
}

void SceneTree::frame(double dt) {
  ++frames_;
  // Repeated warnings whose flood stopped are told now rather than at some later line.
  log::flush_repeats();
  Loop::run_pending();
  process_frame.emit(dt);

  time_ += dt;
  run_timers();

  const double step = physics_step();
  physics_acc_ += dt;
  int ticks = 0;
  // The small epsilon keeps a frame of exactly one step from being a tick short by rounding.
  while (physics_acc_ + 1e-9 >= step && ticks < MAX_PHYSICS_TICKS) {
    physics_acc_ -= step;
    ++ticks;
    ++physics_frames_;
    physics_frame.emit(step);
    walk(true, step);
  }
  if (ticks == MAX_PHYSICS_TICKS && physics_acc_ >= step) physics_acc_ = 0;

  walk(false, dt);

  run_deferred();
  run_frees();
  if (reload_) do_reload();
}

void SceneTree::collect(Node* n, std::vector<Node*>& out) const {
  out.push_back(n);
  for (auto& c : n->children_) collect(c.get(), out);
}

void SceneTree::make_lists() {
  std::vector<Node*> all;
  all.reserve(process_list_.size() + 16);
  collect(root_.get(), all);
  // Most trees hold nodes of one priority: the order stands as collected.
  const auto earlier = [](Node* a, Node* b) { return a->process_priority < b->process_priority; };
  if (!std::is_sorted(all.begin(), all.end(), earlier)) std::stable_sort(all.begin(), all.end(), earlier);
  process_list_.clear();
  physics_list_.clear();
  for (Node* n : all) {
    n->process_slot_ = n->physics_slot_ = Node::NOT_LISTED;
    if (calls(n, false)) {
      n->process_slot_ = static_cast<std::uint32_t>(process_list_.size());
      process_list_.push_back(n);
    }
    if (calls(n, true)) {
      n->physics_slot_ = static_cast<std::uint32_t>(physics_list_.size());
      physics_list_.push_back(n);
    }
  }
  lists_stale_ = false;
  ++list_builds_;
}

void SceneTree::walk(bool physics, double dt) {
  // The list as it stands when the walk starts: nodes that join meanwhile wait for the next walk,
  // and a node that leaves (or is freed) has its entry cleared before the walk reaches it.
  const std::uint64_t priorities = Node::Priority::changes();
  if (lists_stale_ || priorities != priorities_seen_) {
    priorities_seen_ = priorities;
    make_lists();
  }
  // Only a walk's start makes the lists again, so neither changes length while it runs.
  const std::vector<Node*>& list = physics ? physics_list_ : process_list_;
  plain_seen_ = false;
  std::size_t holes = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Node* n = list[i];
    if (!n || !(physics ? n->physics_on_ : n->process_on_)) {
      ++holes;
      continue;
    }
    if (n->queued_) continue;
    if (physics)
      n->physics_process(dt);
    else
      n->process(dt);
  }
  // Plain nodes found now leave the list for good; switched-off and gone ones once they are a
  // good part of it (one that comes back meanwhile finds its place kept).
  if (plain_seen_ || (holes > 0 && holes * 4 >= list.size())) tidy(physics);
}

void SceneTree::tidy(bool physics) {
  std::vector<Node*>& list = physics ? physics_list_ : process_list_;
  std::size_t kept = 0;
  for (Node* n : list) {
    if (!n) continue;
    std::uint32_t& slot = physics ? n->physics_slot_ : n->process_slot_;
    if (!calls(n, physics)) {
      slot = Node::NOT_LISTED;
      continue;
    }
    slot = static_cast<std::uint32_t>(kept);
    list[kept++] = n;
  }
  list.resize(kept);
}

void SceneTree::switched(Node* n, bool physics) {
  // Off: the walks skip it where it stands. On: only a node that has left the list needs one made.
  const bool on = physics ? n->physics_on_ : n->process_on_;
  if (!on) return;
  const std::vector<Node*>& list = physics ? physics_list_ : process_list_;
  const std::uint32_t slot = physics ? n->physics_slot_ : n->process_slot_;
  if (slot >= list.size() || list[slot] != n) lists_stale_ = true;
}

void SceneTree::call_deferred(std::function<void()> fn, LifetimeRef owner) {
  bool owned = has_owner(owner);
  deferred_.push_back({std::move(fn), std::move(owner), owned});
}

void SceneTree::after(double seconds, std::function<void()> fn, LifetimeRef owner) {
  bool owned = has_owner(owner);
  timers_.push_back({time_ + std::max(0.0, seconds), timer_seq_++, std::move(fn), std::move(owner), owned});
}

void SceneTree::drop_timers_since(std::uint64_t mark) {
  // Moved out first: a dropped timer's closure may set another timer as it goes.
  std::vector<Timer> dropped;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->seq >= mark) {
      dropped.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

Pending<void> SceneTree::wait(double seconds) {
  auto [p, r] = make_pending<void>();
  after(seconds, [r = r] { r.resolve(); });
  return std::move(p);
}

void SceneTree::run_timers() {
  std::vector<Timer> due;
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->at <= time_ + 1e-12) {
      due.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(due.begin(), due.end(),
            [](auto& a, auto& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; });
  for (auto& t : due)
    if (!t.owned || !t.owner.expired()) t.fn();
}

void SceneTree::run_deferred() {
  // Calls may defer more; those run in this frame too, with a bound so a loop cannot hang it.
  for (int round = 0; round < 64 && !deferred_.empty(); ++round) {
    auto batch = std::move(deferred_);
    deferred_.clear();
    for (auto& d : batch)
      if (!d.owned || !d.owner.expired()) d.fn();
  }
}

void SceneTree::queue_delete(Node* n) { frees_.push_back(n); }

void SceneTree::run_frees() {
  while (!frees_.empty()) {
    auto batch = std::move(frees_);
    frees_.clear();
    std::vector<std::pair<Node*, LifetimeRef>> live;
    for (Node* n : batch) live.emplace_back(n, n->lifetime());
    for (auto& [n, life] : live) {
      // Gone with a parent freed before it, or taken out of the tree by its owner meanwhile.
      if (life.expired() || !n->parent_) continue;
      if (n == scene_) scene_ = nullptr;
      n->parent_->remove_child(n);  // the returned owner frees the subtree here
    }
  }
}

void SceneTree::do_reload() {
  reload_ = false;
  std::vector<Node*> gone;
  for (auto& c : root_->children_)
    if (!c->keep_on_reload) gone.push_back(c.get());
  for (Node* n : gone) root_->remove_child(n);
  scene_ = nullptr;
  ++reloads_;
  if (factory_) scene_ = root_->add_child(factory_());
}

void SceneTree::node_entered(Node* n) {
  lists_stale_ = true;
  ++nodes_;
  for (auto& g : n->groups_) group_add(n, g);
}

void SceneTree::node_exited(Node* n) {
  // Its entries are cleared where they stand: the rest of the order holds without a new build.
  if (n->process_slot_ < process_list_.size() && process_list_[n->process_slot_] == n)
    process_list_[n->process_slot_] = nullptr;
  if (n->physics_slot_ < physics_list_.size() && physics_list_[n->physics_slot_] == n)
    physics_list_[n->physics_slot_] = nullptr;
  n->process_slot_ = n->physics_slot_ = Node::NOT_LISTED;
  for (auto& g : n->groups_) group_remove(n, g);
  std::erase(frees_, n);
  --nodes_;
}

void SceneTree::group_add(Node* n, const std::string& g) {
  auto& v = groups_[g];
  if (std::find(v.begin(), v.end(), n) == v.end()) v.push_back(n);
}

void SceneTree::group_remove(Node* n, const std::string& g) {
  auto it = groups_.find(g);
  if (it == groups_.end()) return;
  std::erase(it->second, n);
  if (it->second.empty()) groups_.erase(it);
}

std::vector<Node*> SceneTree::group(const std::string& name) const {
  auto it = groups_.find(name);
  return it == groups_.end() ? std::vector<Node*>{} : it->second;
}

void SceneTree::call_group(const std::string& name, const std::function<void(Node*)>& fn) const {
  for (Node* n : group(name)) fn(n);
}

void SceneTree::quit(int code) {
  quit_ = true;
  exit_code_ = code;
}

}  // namespace kiv
