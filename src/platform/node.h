#pragma once
// The node tree. Parents own their children; a node freed with `queue_free` goes at the end of
// the frame, with its subtree. Tasks bound to a node and signal connections owned by it end when
// it is freed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/math.h"
#include "platform/signal.h"

namespace kiv {

class Control;
class SceneTree;

class Node {
 public:
  explicit Node(std::string name = {});
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& name() const { return name_; }

  // The node as an interface control, or null. The interface's layout and drawing passes ask
  // this of every node they walk each frame; a dynamic_cast there was a quarter of a still
  // frame's time.
  virtual Control* as_control() { return nullptr; }
  virtual const Control* as_control() const { return nullptr; }
  void set_name(std::string name) { name_ = std::move(name); }

  Node* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Node>>& children() const { return children_; }
  std::size_t child_count() const { return children_.size(); }
  Node* child(std::size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
  int index() const;  // position among the parent's children, -1 without a parent

  // Takes ownership; the child enters the tree now when this node is inside one.
  Node* add_child(std::unique_ptr<Node> child);
  template <class T, class... A>
  T* add(A&&... a) {
    return static_cast<T*>(add_child(std::make_unique<T>(std::forward<A>(a)...)));
  }
  // Detaches a child (leaving the tree) and hands it back; null when it is not a child.
  std::unique_ptr<Node> remove_child(Node* child);
  void move_child(Node* child, std::size_t to);
  // A direct child by name, or a path of names separated by "/".
  Node* find(std::string_view path) const;

  // Frees this node and its subtree at the end of the frame (at once when not in a tree).
  void queue_free();
  bool queued_for_deletion() const { return queued_; }

  bool inside_tree() const { return tree_ != nullptr; }
  SceneTree* tree() const { return tree_; }

  void add_to_group(const std::string& group);
  void remove_from_group(const std::string& group);
  bool in_group(const std::string& group) const;
  const std::vector<std::string>& groups() const { return groups_; }

  // Expires when the node is destroyed: signals and timers use it to drop connections.
  LifetimeRef lifetime() const { return life_; }

  // Per-frame and fixed-rate callbacks; a node can switch either off. Switching costs the tree
  // nothing: a node switched off keeps its place in the frame's list (skipped) until the list is
  // next tidied, so one that goes idle and gets work again in the next frames is not re-sorted.
  void set_process(bool on);
  void set_physics_process(bool on);
  bool processing() const { return process_on_; }
  bool physics_processing() const { return physics_on_; }
  // A node's place in the frame's order: lower runs first; equal priorities run in tree order
  // (parents before children). It reads and assigns as an int; every assignment, to any node,
  // counts in `changes()`, so the tree knows when the order it keeps may be out of date.
  class Priority {
   public:
    Priority() = default;
    Priority(const Priority&) = delete;
    Priority& operator=(const Priority&) = delete;
    Priority& operator=(int v) {
      value_ = v;
      changes_.fetch_add(1, std::memory_order_relaxed);
      return *this;
    }
    operator int() const { return value_; }
    static std::uint64_t changes() { return changes_.load(std::memory_order_relaxed); }

   private:
    int value_ = 0;
    static inline std::atomic<std::uint64_t> changes_{0};
  };
  Priority process_priority;
  // Kept when the scene reloads (only meaningful for direct children of the root).
  bool keep_on_reload = false;

  virtual void enter_tree() {}
  virtual void ready() {}  // once, after the first entry, children first
  virtual void exit_tree() {}
  // The plain callbacks do nothing and say so: a node whose class keeps them is called once and
  // then left out of the frame's lists, so a tree of mostly plain nodes (a character's limbs,
  // holders, groups) costs its frame nothing for them. An override must not call these.
  virtual void process(double dt);
  virtual void physics_process(double dt);

  Signal<> tree_exiting;

 private:
  friend class SceneTree;
  friend class Node3D;
  void propagate_enter(SceneTree* tree);
  void propagate_ready();
  void propagate_exit();

  std::string name_;
  SceneTree* tree_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::string> groups_;
  Lifetime life_ = make_lifetime();
  bool queued_ = false;
  bool readied_ = false;
  bool process_on_ = true;
  bool physics_on_ = true;
  // Set by the plain callbacks: the class has nothing to do in them, every frame.
  bool process_plain_ = false;
  bool physics_plain_ = false;
  // Where the tree's kept frame lists hold this node (see SceneTree), or NOT_LISTED.
  static constexpr std::uint32_t NOT_LISTED = ~std::uint32_t{0};
  std::uint32_t process_slot_ = NOT_LISTED;
  std::uint32_t physics_slot_ = NOT_LISTED;
  // Last, beside a Node3D's transform and visibility: the walks up the 3D chain read these four
  // of every ancestor, and a crowd's nodes are seldom in the cache.
  Node* parent_ = nullptr;
  // A Node3D: the walks up the 3D chain read this rather than cast every ancestor.
  bool spatial_ = false;
};

// A node placed in 3D space.
class Node3D : public Node {
 public:
  explicit Node3D(std::string name = {}) : Node(std::move(name)) { spatial_ = true; }

  const Transform3D& transform() const { return transform_; }
  void set_transform(const Transform3D& t) { transform_ = t; }
  Vec3 position() const { return transform_.origin; }
  void set_position(Vec3 p) { transform_.origin = p; }
  // The transform in world space: the chain of 3D ancestors applied to this one.
  Transform3D global_transform() const;
  // The transform in the space of the ancestor `top`: the 3D nodes between them applied to this
  // one, and in `shown` whether it and each of them is visible. False (and nothing set) when
  // `top` is not an ancestor. A node that places many descendants composes its own global
  // transform once and each of theirs from here.
  bool transform_under(const Node* top, Transform3D& out, bool& shown) const;

  bool visible() const { return visible_; }
  void set_visible(bool v) { visible_ = v; }
  // Visible only when it and every 3D ancestor are.
  bool visible_in_tree() const;
  std::uint32_t layers = 1;

 private:
  Transform3D transform_;
  bool visible_ = true;
};

}  // namespace kiv
