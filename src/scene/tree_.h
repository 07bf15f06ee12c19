#pragma once
// The replicated instance tree: the client's copy of the place's instances, kept up to date by
// the replication ops of the game server and of the client scripts, and what is drawn for them.
// The tree node holds the 3D world: the pivot of every drawn Workspace part hangs directly under
// it, the nodes of other instances under their parent's node. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/color.h"
#include "platform/math.h"
#include "platform/node.h"

namespace kiv {

class World;
class View;
class DynBatch;
class Marks;
struct BatchEntry;
class Parts;
class PartHost;
class RenderServer;

class Tree_ : public Node3D {
 public:
  using Id = std::int64_t;
  using json = nlohmann::json;

  // Child ids in arrival order, with constant-time membership and removal.
  class Kids {
   public:
    bool add(Id id);  // false when already present
    bool erase(Id id);
    bool contains(Id id) const { return at_.count(id) != 0; }
    std::size_t size() const { return at_.size(); }
    bool empty() const { return at_.empty(); }
    std::vector<Id> list() const;  // a copy, safe to walk while the tree changes

   private:
    std::vector<Id> order_;  // slots of removed ids stay until the next compaction
    std::unordered_map<Id, std::size_t> at_;
  };

  // One instance record. Nodes named here are owned by the scene and freed by the tree.
  struct N {
    Id id = 0;
    std::string cls;
    Id parent = 0;            // a parent not in the tree leaves the record a root
    json p = json::object();  // properties: tagged arrays or plain JSON values
    json a = json::object();  // attributes, only stored
    Node3D* node = nullptr;   // a part's pivot, an attachment, light, emitter, ...
    Node3D* mesh = nullptr;   // a part's own mesh, child of the pivot
    Node3D* stuck = nullptr;  // a part's decal and texture overlay
    Node* body = nullptr;     // a part's collision body
    Kids kids;                // child ids in arrival order
    Transform3D from, to;     // interpolation start and target, local to the home
    float at = 1.0f;          // interpolation progress, 1 = at `to`
    Id home = 0;              // a part's home when last drawn
    bool stub = false;        // a placeholder made by a "stub" op
  };
  using Ref = std::shared_ptr<N>;

  // Work done when a record of a class is built: true ends the building of that record.
  using MakeFn = bool (*)(Tree_& tree, N& n);
  // The reaction to one changed property: true ends the reaction.
  using ChangeFn = bool (*)(Tree_& tree, N& n, const std::string& key);

  // Make work by class name, the reaction of a drawn part by property name, and the reactions
  // of other instances by class name.
  static const std::unordered_map<std::string, MakeFn>& makes();
  static const std::unordered_map<std::string, ChangeFn>& part_changes();
  static const std::unordered_map<std::string, ChangeFn>& changes();

  // Class sets.
  static bool is_part(std::string_view cls);
  static bool is_joint(std::string_view cls);       // JOINTS
  static bool is_dull(std::string_view cls);        // DULL: changes need no drawing work
  static bool is_nowhere(std::string_view cls);     // NOWHERE: contents never drawn
  static bool is_node_class(std::string_view cls);  // NODES
  static bool is_clothing(std::string_view cls);

  // The default part colour.
  static constexpr Color GREY{0.639f, 0.635f, 0.647f};

  // Moves a node under another holder, keeping it and what hangs under it; nothing moves when
  // it hangs there already or its parent does not give it up.
  static void move_node(Node3D* node, Node3D* holder);

  // Value readers. Each takes a stored property value (null when missing) and never fails.
  static Transform3D cf(const json& v);
  static Vec3 v3(const json& v, Vec3 d = {});
  static Color col(const json& v, Color d = GREY);
  static std::string name_of(const json& v, std::string_view d = {});
  static std::string number(const json& v);
  // An instance id from a JSON number or decimal text; none when it is not an exact integer.
  static std::optional<Id> id_of(const json& v);
  // The id of a "ref" value, or none.
  static std::optional<Id> ref_of(const json& v);
  // A decoded rigid transform as a stored property value, and the test for one.
  static json xf(const Transform3D& t);
  static bool is_xf(const json& v);
  // A property of a record, or null when it is missing.
  static const json& prop(const N& n, std::string_view key);

  Tree_();
  ~Tree_() override;

  // Applies a list of replication ops in order; `server` for ops from the game server.
  void apply(const json& ops, bool server = false);
  // Applies ops [from, to) of a list whose characters were already marked (`people_of`), so
  // that a long list can be applied in steps without copying it.
  void apply(const json& ops, std::size_t from, std::size_t to, bool server);
  // Marks in `folk` every character model that the list names.
  void people_of(const json& ops);
  // The reaction to one changed property.
  void change(N& n, const std::string& key);
  // Builds what is drawn for a record (character code and the dispatch use it).
  void make(N& n);
  // Starts drawing a part; `always` draws it alone, even where its home does not draw.
  void part(N& n, bool always = false);
  // Removes a record with its subtree.
  void remove(N& n, bool with_parent = false);
  // Empties the tree.
  void clear();

  // --- far-part parking and moving parts ---
  // Records within this distance of the eye are never parked; parked ones within it are built
  // first and under a larger budget.
  static constexpr float NEAR = 128.0f;
  // Per-frame budget for building parked records, in milliseconds: KIV_PARK_MS when it is a
  // number (a value above PARK_MS_MAX is cut to it; zero or less switches parking off), else 2.
  static float park_ms;
  static constexpr float PARK_MS_MAX = 1000.0f;
  // Reads a budget text as KIV_PARK_MS is read; a missing or unreadable text gives 2.
  static float park_ms_of(const char* text);
  // True when the record was parked and must not be built now (from `make`).
  bool park_if_far(N& n);
  // A parked part got a new "CFrame".
  void moved_while_parked(N& n);
  // Ends the parking of a record.
  void unpark(N& n);
  // Builds parked records, nearest first, within the budget (microseconds; by default park_ms).
  void unpark_some(std::int64_t budget_us);
  void unpark_some();
  // A drawn part's "CFrame" changed to t: slid there over SLIDE seconds, or snapped when far.
  void move(N& n, const Transform3D& t);
  static constexpr float SLIDE = 0.07f;
  static constexpr float SNAP = 25.0f;
  // The part's current transform in its holder.
  Transform3D cur_xform(const N& n) const;
  // Puts a part at t at once, on its node and in its batch slot.
  void apply_xform(N& n, const Transform3D& t);
  // Microseconds of a steady clock; tests set it.
  std::function<std::int64_t()> now_us;
  std::unordered_map<Id, Id> park_rows;  // map row -> parked id
  std::vector<Id> park_list;             // building order: farthest first, nearest last
  Vec3 park_eye{std::numeric_limits<float>::infinity(), 0, 0};  // infinity forces a new order
  bool waking = false;  // true while `build` runs

  // --- highlights ---
  // Hands a Highlight to the highlight layer, made as the tree's child on first use.
  void mark(N& n);
  // Whether a part's mesh carries highlight copies (such a part is never batched).
  bool is_marked(Id id) const;
  Marks* marks() const { return marks_; }

  // --- decal and texture layers ---
  // A Decal or Texture record was made, changed or removed (on removal it has already left its
  // parent's children).
  void picture(N& d);
  // The part's overlay is laid again at the end of the frame.
  void stick(N& n);
  // Lays the overlays of the parts waiting for one.
  void stick_all();

  // --- clothing of models with a Humanoid ---
  // Clothing or a Humanoid of a model was made, changed or removed. A player character's model
  // counts a character change (its avatar dresses it); any other model has its limbs drawn
  // again at the end of the frame, one pass however many changes arrive.
  void rewear(Id model);
  // Draws again the limb parts of the models waiting for it.
  void dress_all();

  // --- moving-part batches ---
  // The batches of like parts, made with part drawing when batching is on; null otherwise.
  DynBatch* dyn() const { return dyn_.get(); }
  // Takes a part out of its batch and draws it alone.
  void unbatch(N& n);
  // Moves a batched part into the group of its current state.
  void rebatch_group(N& n);
  struct Group {
    std::string name;
    Node3D* parent = nullptr;
    Transform3D at;
  };
  Group group_for(const N& n);
  // The batch callbacks: draw the part alone again; stop drawing it alone.
  void materialize_solo(Id id);
  void demote_solo(Id id);

  // The world position of an instance, or none.
  std::optional<Vec3> place(Id id);
  // The global transform of a drawn record, or none.
  std::optional<Transform3D> part_global(const N& n) const;
  // The home of a record: 0 the world, -1 nowhere, or a ViewportFrame id.
  Id home_of(const N& n) const;
  // The node that holds what is drawn at a home.
  Node3D* nest(Id home);
  // Whether parts are drawn at a home.
  bool draws(Id home) const;
  // The view of a ViewportFrame: made, with the frame's parts built into it, on the first call
  // for a frame that holds a part; null for anything else.
  View* open(Id frame);
  // A record inside a ViewportFrame that has a view asks it for renders.
  void seen(const N& n);
  // A model's pivot.
  Transform3D pivot(const N& m) const;
  // Asks for the lighting to be gathered again on the next frame.
  void relight();
  // The scripts' particle ops: a one-shot burst of `count` particles from a ParticleEmitter,
  // and clearing an emitter's particles or a Trail's band. An Explosion instance explodes at the
  // end of the frame in which it was built.
  void burst(Id id, double count);
  void wipe(Id id);
  void explode(Id id);

  // The record of an id, or null.
  N* get(Id id) const;
  // Places a free attachment (under a Model) at the model's pivot times its own "CFrame".
  void loose_now(N& n);

  World* world = nullptr;          // set by main before the tree enters the scene
  RenderServer* render = nullptr;  // with it, parts are drawn (else only their pivots are kept)
  bool mapped = false;             // the place streams its map into the scripts
  std::unordered_map<Id, Ref> all;
  std::unordered_set<Id> folk;  // instances that belong to player characters
  int folks = 0;                // bumped when `folk` or character joints may have changed
  std::set<Id> bent;            // character joints changed this frame
  std::set<Id> tinted;          // character parts whose look changed this frame
  std::unordered_map<Id, Ref> moving;
  std::unordered_map<Id, Ref> prompts;
  std::unordered_map<Id, View*> views;
  Node3D* limbo = nullptr;  // holds nodes of instances that live nowhere; never in the scene
  std::vector<Id> lost;     // removed ids, emptied by the place GUI mirror
  int tools = 0;            // bumped on every change that can alter a player's tools
  std::unordered_map<Id, Vec3> parked;  // parked records and the position they are judged by
  Node3D* lamps = nullptr;  // the light budget, a child of the tree made with the first light

  // Hands the gathered lighting to the world: Lighting's properties, and class name -> list of
  // property dictionaries of Lighting's children and the current camera's effects.
  std::function<void(const json& props, const json& parts)> lit;
  // Sets the world's clouds from a Clouds instance's properties (empty: off).
  std::function<void(const json& props)> cloudy;

  std::size_t ops_seen = 0;  // replication ops handed in so far

  // With KIV_MEM set: op name and class -> {ops applied, change of heap use in bytes}.
  static std::map<std::string, std::array<long long, 2>> spent;

  void process(double dt) override;

  // Part drawing, made with the first part drawn while `render` is set; null before.
  Parts* drawing() const { return parts_.get(); }

 private:
  void apply_one(const json& op, bool server);
  void sets(const json& op);
  bool people(const json& op) const;
  void hang(N& n, Id up);
  void claim(N& n, bool yes);
  void rehome(N& n, Id home);
  View* view_for(Id frame);
  void stale_views(const json& op, bool before);
  void build(N& n);
  void awake(N& n);
  void loose(N& n);
  void free_node(N& n);
  void gather_light();
  bool would_cycle(Id id, Id up) const;
  bool drawn(const N& n) const;
  Parts* parts();
  void adopt_waiting(N& n);
  void enter(N& n);
  void leave(N& n);
  Ref record(Id id) const;
  void remove_one(N& n, bool with_parent);
  void resent(N& n, Id parent, json props, json attrs);

  // Records whose parent had not arrived, by the awaited parent id.
  std::unordered_map<Id, Kids> waiting_;
  bool relight_pending_ = false;
  Id lighting_ = 0;        // the cached Lighting record
  std::vector<Id> loose_;  // free attachments to place at the end of the frame
  std::unique_ptr<Node3D> limbo_;
  std::unique_ptr<PartHost> host_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<DynBatch> dyn_;
  Marks* marks_ = nullptr;  // a child node, made on the first Highlight
  std::set<Id> stick_;      // parts waiting for their overlay
  bool stick_due_ = false;  // stick_all is scheduled

  std::set<Id> rewear_;      // models whose limbs wait to be dressed again
  bool rewear_due_ = false;  // dress_all is scheduled
  friend class TreePartHost;
  bool batch_part(const BatchEntry& e);
  void slide(double dt);
  bool finite(const Transform3D& t) const;
  std::size_t bad_ = 0;     // malformed ops in the list being applied
  std::int64_t ticks_ = 0;  // frames seen while outside a scene tree
  std::int64_t relight_at_ = 0;
};

}  // namespace kiv
