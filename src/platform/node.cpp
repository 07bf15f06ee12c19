/*
 * Links owned nodes into a tree and reports changes to the SceneTree while tree_ is set. Adding a
 * child sends two walks down its subtree, one to enter and one to make ready; removing it sends an
 * exit walk before ownership goes back to the caller. Switches, groups and queued deletion are
 * stored on the node first and then reported. Node3D climbs the parent_ links on every query and
 * caches no result.
 */
#include "platform/node.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/scene_tree.h"

namespace kiv {

Node::Node(std::string name) : name_(std::move(name)) {}

Node::~Node() {
  // Tasks bound to this node must never resume into it.
  Tasks::cancel_bound(this);
  if (tree_) tree_->node_exited(this);
  while (!children_.empty()) children_.pop_back();
  // Ends after the children are gone, so this node's lifetime outlasts theirs.
  life_.reset();
}

int Node::index() const {
  if (!parent_) return -1;
  auto& c = parent_->children_;
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i].get() == this) return static_cast<int>(i);
  return -1;
}

Node* Node::add_child(std::unique_ptr<Node> child) {
  if (!child) return nullptr;
  if (child->parent_) {
    log::warning("node: add_child of a node that already has a parent: " + child->name_);
    return nullptr;
  }
  Node* c = child.get();
  c->parent_ = this;
  children_.push_back(std::move(child));
  if (tree_) {
    // The subtree enters before the ready walk starts, so a ready() finds the nodes added with it
    // already inside the tree.
    c->propagate_enter(tree_);
    c->propagate_ready();
  }
  return c;
}

std::unique_ptr<Node> Node::remove_child(Node* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](auto& p) { return p.get() == child; });
  if (it == children_.end()) return nullptr;
  // Runs while the child is still linked, so its exit callbacks can use parent() and tree().
  if (child->tree_) child->propagate_exit();
  // Found again: exit callbacks may have reordered the children.
  it = std::find_if(children_.begin(), children_.end(), [&](auto& p) { return p.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<Node> out = std::move(*it);
  children_.erase(it);
  out->parent_ = nullptr;
  return out;
}

// The place is counted after the child is taken out: moving A to 1 in A, B, C gives B, A, C, and a
// place past the end means last.
void Node::move_child(Node* child, std::size_t to) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](auto& p) { return p.get() == child; });
  if (it == children_.end()) return;
  std::unique_ptr<Node> c = std::move(*it);
  children_.erase(it);
  to = std::min(to, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(to), std::move(c));
  if (tree_) tree_->order_changed();
}

Node* Node::find(std::string_view path) const {
  const Node* at = this;
  while (!path.empty() && at) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Node* next = nullptr;
    for (auto& c : at->children_)
      if (c->name_ == part) {
        next = c.get();
        break;
      }
    at = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  // An empty path never leaves this node and gives null; a trailing slash changes nothing.
  return const_cast<Node*>(at == this ? nullptr : at);
}

void Node::set_process(bool on) {
  if (on == process_on_) return;
  process_on_ = on;
  if (tree_) tree_->switched(this, false);
}

void Node::set_physics_process(bool on) {
  if (on == physics_on_) return;
  physics_on_ = on;
  if (tree_) tree_->switched(this, true);
}

void Node::process(double) {
  process_plain_ = true;
  if (tree_) tree_->plain_found();
}

void Node::physics_process(double) {
  physics_plain_ = true;
  if (tree_) tree_->plain_found();
}

void Node::queue_free() {
  if (queued_) return;
  queued_ = true;
  if (tree_) tree_->queue_delete(this);
}

void Node::add_to_group(const std::string& group) {
  if (in_group(group)) return;
  groups_.push_back(group);
  if (tree_) tree_->group_add(this, group);
}

void Node::remove_from_group(const std::string& group) {
  auto it = std::find(groups_.begin(), groups_.end(), group);
  if (it == groups_.end()) return;
  groups_.erase(it);
  if (tree_) tree_->group_remove(this, group);
}

bool Node::in_group(const std::string& group) const {
  return std::find(groups_.begin(), groups_.end(), group) != groups_.end();
}

void Node::propagate_enter(SceneTree* tree) {
  tree_ = tree;
  tree->node_entered(this);
  enter_tree();
  // Walks by index, since a callback may add children and move the vector's storage.
  for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->propagate_enter(tree);
}

void Node::propagate_ready() {
  for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->propagate_ready();
  // readied_ stays set after an exit, so a node removed and added again gets no second ready().
  if (!readied_ && tree_) {
    readied_ = true;
    ready();
  }
}

void Node::propagate_exit() {
  tree_exiting.emit();
  // Goes backwards and checks the bound again, since exit callbacks may remove children.
  for (std::size_t i = children_.size(); i-- > 0;)
    if (i < children_.size()) children_[i]->propagate_exit();
  exit_tree();
  if (tree_) tree_->node_exited(this);
  // Cleared last, so exit_tree() above can still reach the tree.
  tree_ = nullptr;
}

// Each ancestor multiplies from the left, nearest first; plain nodes between are passed over
// without breaking the chain. Unrotated, unscaled nodes at x = 1, 2 and 4 down the chain give 7.
Transform3D Node3D::global_transform() const {
  Transform3D t = transform_;
  for (Node* p = parent(); p; p = p->parent())
    if (p->spatial_) t = static_cast<Node3D*>(p)->transform_ * t;
  return t;
}

bool Node3D::transform_under(const Node* top, Transform3D& out, bool& shown) const {
  Transform3D t = transform_;
  bool vis = visible_;
  const Node* p = parent();
  for (; p && p != top; p = p->parent())
    if (p->spatial_) {
      const auto* up = static_cast<const Node3D*>(p);
      t = up->transform_ * t;
      vis = vis && up->visible_;
    }
  // Running out of parents means `top` was not met. Its own transform and visibility are left out
  // of the result.
  if (!p || !top) return false;
  out = t;
  shown = vis;
  return true;
}

bool Node3D::visible_in_tree() const {
  if (!visible_) return false;
  for (Node* p = parent(); p; p = p->parent())
    if (p->spatial_ && !static_cast<Node3D*>(p)->visible_) return false;
  return true;
}

}  // namespace kiv
