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

  // The nodes due, in tree order by priority, as they stand when a pass over them starts: what
  // a callback adds waits for the next pass, what it frees is skipped.
  struct Due {
    std::shared_ptr<const Walk> walk;  // holds the entries below
    std::vector<const std::pair<Node*, LifetimeRef>*> nodes;
  };
  auto snapshot = [&](bool physics) {
    if (!walk_ || walk_shape_ != shape_) {
      std::vector<Node*> order;
      collect(root_.get(), order);
      auto walk = std::make_shared<Walk>();
      walk->reserve(order.size());
      for (Node* n : order) walk->emplace_back(n, n->lifetime());
      walk_ = std::move(walk);
      walk_shape_ = shape_;
    }
    Due due{walk_, {}};
    due.nodes.reserve(walk_->size());
    for (const auto& p : *walk_)
      if (physics ? p.first->physics_on_ : p.first->process_on_) due.nodes.push_back(&p);
    // Most frames hold nodes of one priority: the order stands as collected.
    const auto earlier = [](const auto* a, const auto* b) {
      return a->first->process_priority < b->first->process_priority;
    };
    if (!std::is_sorted(due.nodes.begin(), due.nodes.end(), earlier))
      std::stable_sort(due.nodes.begin(), due.nodes.end(), earlier);
    return due;
  };
  auto alive = [this](const std::pair<Node*, LifetimeRef>& p) {
    return !p.second.expired() && p.first->tree_ == this && !p.first->queued_;
  };

  const double step = physics_step();
  physics_acc_ += dt;
  int ticks = 0;
  // The small epsilon keeps a frame of exactly one step from being a tick short by rounding.
  while (physics_acc_ + 1e-9 >= step && ticks < MAX_PHYSICS_TICKS) {
    physics_acc_ -= step;
    ++ticks;
    ++physics_frames_;
    physics_frame.emit(step);
    const Due due = snapshot(true);
    for (const auto* p : due.nodes)
      if (alive(*p)) p->first->physics_process(step);
  }
  if (ticks == MAX_PHYSICS_TICKS && physics_acc_ >= step) physics_acc_ = 0;

  const Due due = snapshot(false);
  for (const auto* p : due.nodes)
    if (alive(*p)) p->first->process(dt);

  run_deferred();
  run_frees();
  if (reload_) do_reload();
}

void SceneTree::collect(Node* n, std::vector<Node*>& out) const {
  out.push_back(n);
  for (auto& c : n->children_) collect(c.get(), out);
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
  std::sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; });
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
  reshaped();
  ++nodes_;
  for (auto& g : n->groups_) group_add(n, g);
}

void SceneTree::node_exited(Node* n) {
  reshaped();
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
