#pragma once
// The scene tree: the root node, the frame (loop queue, timers, fixed-rate physics ticks,
// per-frame callbacks, deferred calls, end-of-frame frees), groups, scene reload and quit.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/node.h"
#include "platform/task.h"

namespace kiv {

class SceneTree {
 public:
  static constexpr double PHYSICS_HZ = 60.0;
  // A slow frame runs at most this many physics ticks; the rest of the backlog is dropped so a
  // stall never snowballs into ever longer frames.
  static constexpr int MAX_PHYSICS_TICKS = 8;

  SceneTree();
  ~SceneTree();
  SceneTree(const SceneTree&) = delete;
  SceneTree& operator=(const SceneTree&) = delete;

  // The tree most recently made and not yet destroyed.
  static SceneTree* current();

  Node* root() const { return root_.get(); }
  // The nodes in the tree now, the root included.
  std::size_t node_count() const { return nodes_; }

  // The scene is the root child that a factory makes; `reload_scene` frees it, and every other
  // root child not marked `keep_on_reload`, at the end of the frame and makes a new one.
  void set_scene(std::function<std::unique_ptr<Node>()> factory);
  Node* scene() const { return scene_; }
  void reload_scene();
  int reloads() const { return reloads_; }
  // Frees every node under the root now, the scene and the nodes kept across reloads alike, last
  // added first, each told of its exit while what it uses still stands; pending timers, deferred
  // calls and frees go with them. The tree stays usable (an empty root). The engine calls it when
  // its run ends, before the render server and the window that the nodes hold go.
  void free_all();

  // One frame of dt seconds.
  void frame(double dt);
  double time() const { return time_; }  // engine seconds, advanced by frames
  std::int64_t frames() const { return frames_; }
  std::int64_t physics_frames() const { return physics_frames_; }
  double physics_step() const { return 1.0 / PHYSICS_HZ; }
  // Whether the engine's own physics simulation runs in this tick. The engine's physics spaces
  // hold static colliders for ray queries only, so there is nothing of its own to step yet; the
  // switch is kept for what steps with it.
  void set_physics_active(bool on) { physics_active_ = on; }
  bool physics_active() const { return physics_active_; }

  // Runs at the end of this frame (before frees), in call order; dropped when owner expired.
  void call_deferred(std::function<void()> fn, LifetimeRef owner = {});
  // Runs once `seconds` of engine time have passed; dropped when owner expired.
  void after(double seconds, std::function<void()> fn, LifetimeRef owner = {});
  // Awaitable timer. A task waiting on it is destroyed if the tree goes first.
  Pending<void> wait(double seconds);
  std::size_t timers() const { return timers_.size(); }
  // The mark of the next timer set; `drop_timers_since` drops every timer set from it on, unrun
  // (a task waiting on one is destroyed, as when its resolver goes unresolved).
  std::uint64_t timer_mark() const { return timer_seq_; }
  void drop_timers_since(std::uint64_t mark);

  std::vector<Node*> group(const std::string& name) const;
  void call_group(const std::string& name, const std::function<void(Node*)>& fn) const;

  void quit(int code = 0);
  bool quitting() const { return quit_; }
  int exit_code() const { return exit_code_; }

  // How many times the frame's lists of nodes to call were made: they are kept from frame to
  // frame and made again only after the tree changed (a node joined, left or moved among its
  // siblings, switched a callback on that had left the list, or any node's priority was set).
  // Nodes switched off, gone or found plain are tidied out of the lists in place, without a new
  // build.
  std::uint64_t list_builds() const { return list_builds_; }
  // How many nodes the frame's per-frame (fixed-rate) list holds now: the nodes it calls, and
  // those switched off since it was last tidied.
  std::size_t listed(bool physics) const { return (physics ? physics_list_ : process_list_).size(); }

  // Emitted at the start of each frame after the loop's queue, and before each physics tick.
  Signal<double> process_frame;
  Signal<double> physics_frame;

 private:
  friend class Node;
  void node_entered(Node* n);
  void node_exited(Node* n);
  void order_changed() { lists_stale_ = true; }
  void switched(Node* n, bool physics);
  void plain_found() { plain_seen_ = true; }
  void make_lists();
  void walk(bool physics, double dt);
  void tidy(bool physics);
  // Whether the node's callback of that kind has work to be called for: switched on and not plain.
  static bool calls(const Node* n, bool physics) {
    return physics ? n->physics_on_ && !n->physics_plain_ : n->process_on_ && !n->process_plain_;
  }
  void group_add(Node* n, const std::string& g);
  void group_remove(Node* n, const std::string& g);
  void queue_delete(Node* n);
  void collect(Node* n, std::vector<Node*>& out) const;
  void run_timers();
  void run_deferred();
  void run_frees();
  void do_reload();

  struct Timer {
    double at;
    std::uint64_t seq;
    std::function<void()> fn;
    LifetimeRef owner;
    bool owned;
  };
  struct Deferred {
    std::function<void()> fn;
    LifetimeRef owner;
    bool owned;
  };

  std::unique_ptr<Node> root_;
  Node* scene_ = nullptr;
  std::function<std::unique_ptr<Node>()> factory_;
  bool reload_ = false;
  int reloads_ = 0;
  double time_ = 0;
  double physics_acc_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t physics_frames_ = 0;
  std::uint64_t timer_seq_ = 0;
  std::vector<Timer> timers_;
  std::vector<Deferred> deferred_;
  std::vector<Node*> frees_;
  std::unordered_map<std::string, std::vector<Node*>> groups_;
  // The nodes whose process (physics_process) runs, in the order it runs. A node that leaves the
  // tree has its entry cleared at once, so a walk under way never reaches it; one that joins
  // waits for the next list.
  std::vector<Node*> process_list_;
  std::vector<Node*> physics_list_;
  bool lists_stale_ = true;
  bool plain_seen_ = false;  // a plain callback ran in the walk under way
  std::uint64_t priorities_seen_ = 0;
  std::uint64_t list_builds_ = 0;
  bool quit_ = false;
  bool physics_active_ = true;
  int exit_code_ = 0;
  std::size_t nodes_ = 0;
  SceneTree* previous_ = nullptr;
};

}  // namespace kiv
