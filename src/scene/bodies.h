#pragma once
// The physics assemblies that the native VM runs: the client side of the place's unanchored
// parts, when the game server runs physics and the scripts run in the client's own VM with
// physics. One `Bodies` at most (`it`), a 3D node under the main node, made by the script host
// at boot (`open`). It loads the map's collision data into the native physics (`land`, `place`),
// steps the simulation each script frame a little behind server time (`simulate`), poses the
// moving assemblies (welded parts named by their root part's id) as child nodes with their
// parts following, takes the states and owners the server sends ("as", "own"), sends the states
// of the assemblies this client owns (at most one message per 32 ms), answers rays against the
// native physics and poses seated characters.
//
// What the server and the VM hand over is checked before it is used: transforms and offsets of
// fewer than 12 finite numbers, state rows shorter than their 18 numbers and map sections that
// lie outside the map's bytes are refused; the VM's states text goes out only when it reads as a
// JSON array, re-encoded, so that a VM can never splice other fields into the message.
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"

namespace kiv {

class Ent;
class GameVm;
class KivVm;
class Main;
class Tree_;

class Bodies : public Node3D {
 public:
  using json = nlohmann::json;
  using Id = std::int64_t;

  static constexpr double SEND_MS = 32;      // the owned states' uplink, at most once per this
  static constexpr std::size_t WIDTH = 18;   // numbers of one assembly state
  static constexpr double FAST = 900;        // units/s beyond which a seated character's speed is 0

  // One moving assembly, placed at its transform; `members` counts the parts it carries.
  class Assembly : public Node3D {
   public:
    Assembly() : Node3D("Assembly") {}
    int members = 0;
  };

  Bodies() : Node3D("Bodies") {}
  ~Bodies() override;

  // Makes `it` under the main node when the host's VM has physics; none otherwise.
  static Bodies* open(GameVm* host, Main* main);
  // Loads the map's physics sections (the map handed over at join) and "/hulls.bin".
  void land();
  // One map piece's physics; false when the native physics reports an error.
  bool place(std::span<const std::uint8_t> bytes);
  // An "own" or "as" message.
  void hear(const json& message);
  // One step, once per script frame; answers null.
  json simulate(double dt);
  // Applies the native step's answer: triples [root, transform, [part, offset, ...]] laid flat.
  void take(const json& list);
  // The tree caught up with the scripts: doubted parts are judged again, and early roots become
  // assemblies of their own.
  void settle();
  // A part leaves its assembly, keeping its place on screen.
  void forget(Id part);
  // The tree's calls. A drawn world part offers itself to the assembly that carries it (its
  // pivot then hangs under the assembly's node at its offset, its batch slot in the assembly's
  // group); a part whose "Anchored" changed is judged again; a removed part leaves its assembly.
  // While the script host replays late server ops the last two wait in `doubt` for `settle`.
  void join(Id part);
  void anchored(Id part);
  void drop(Id part);
  // A part's pose (its assembly's transform times its offset), or none.
  std::optional<Transform3D> pose(Id part) const;
  // Another player's body, or the own walking character, for the native physics.
  void walk(int player, const Transform3D& t, const double velocity[3]);
  // The "HumanoidRootPart" of a character entity, through the tree's Player record; 0 when not
  // known. Cached in `roots` while the part stays in the tree.
  Id root_of(int entity);
  // A diagnostics record.
  json state() const;

  // The nine byte arrays the native physics takes from the map: the sections "F", "I", "st",
  // "sh", "sv", "lp", "li" (lengths in 32-bit words), "lc" (length in bytes, empty when absent)
  // and the head's "pool" as 32-bit little-endian integers. None when a section is missing or
  // lies outside the bytes (offsets and lengths are checked in 64 bits).
  static std::optional<std::vector<std::vector<std::uint8_t>>> sections(const json& head, std::string_view bytes);
  // Where the next remote lateness takes `late`: up at once, down 1 % of the gap.
  static double later(double late, double l) { return std::max(l, late + (l - late) * 0.01); }
  // Where `behind` moves in a step of dt toward what `late` asks.
  static double toward(double behind, double late, double dt);

  // Seated characters.
  void sit(Ent& ent, double dt);

  // With the native physics answering: the first hit on the segment a..b, player characters left
  // out, as [distance from a, part id, ...], or empty. Empty while no native physics runs.
  static std::vector<double> ray(Vec3 a, Vec3 b);
  static std::vector<double> ray(Vec3 a, Vec3 b, const std::vector<Id>& skip);

  // The static map for the native physics: the parsed head and the map rows, shared with the
  // world rather than copied (a large map's rows and head would otherwise be held twice).
  // Emptied (null) when the welcome reports no physics, and once `land` used it.
  static std::shared_ptr<const nlohmann::json> map_head;
  static std::shared_ptr<const std::string> map_rows;
  // True when the native physics answers rays and collision.
  static bool answers;
  // The running component, or none.
  static Bodies* it;
  // `it` when it carries the parts of tree `t`, else null.
  static Bodies* carrying(const Tree_* t);

  std::unordered_map<Id, Assembly*> on;      // root id -> assembly
  std::unordered_map<Id, Id> at;             // part id -> root id
  std::unordered_map<Id, Transform3D> rel;   // part id -> offset in its assembly
  double late = 60, behind = 100;            // ms
  std::map<Id, int> owner_;                  // root id -> owning player
  std::vector<Id> mine;                      // owned roots, ascending
  double sent = -1e18;                       // engine ms of the last states sent
  double took = 0, placed = 0;               // ms
  bool landed = true;
  std::unordered_map<Id, Transform3D> early;  // roots reported before their own part
  std::vector<Id> folk_skip;                  // character roots rays skip
  std::int64_t folk_key = -1;
  std::set<Id> doubt;                 // parts judged once the host has caught up
  std::unordered_map<int, Id> roots;  // character entity -> its root part

  // Leaving the scene, every carried part is handed back to the tree where its assembly left
  // it (pivot under its home's holder, batch slot back among the moving parts), so nothing of
  // the tree hangs under assembly nodes that are about to go.
  void exit_tree() override;

  // Seams: engine and server clocks (ms), the own player id, the text uplink (the game socket
  // while it is open) and the tree. Server files ("/hulls", "/hulls.bin") come through `files`,
  // the content layer's unless set (tests set it before `open`).
  std::function<double()> engine_ms, server_ms;
  std::function<int()> you;
  std::function<bool(std::string_view)> send;
  std::function<Tree_*()> dm;
  static std::function<void(const std::string& path, std::function<void(std::string)>)> files;
  void file(const std::string& path, std::function<void(std::string)> done);

 private:
  KivVm* native() const;
  void join(Id part, Assembly* node);
  void leave(Id root, Id part, const Transform3D& offset);
  bool catching_up() const;
  void restore();

  // The script host, or null once it is gone (it may leave before this node does).
  GameVm* host() const { return host_life_.expired() ? nullptr : host_; }
  GameVm* host_ = nullptr;
  LifetimeRef host_life_;
  Main* main_ = nullptr;
  bool restoring_ = false;
  std::unordered_map<int, std::size_t> missing_;  // entity -> tree and players mark of a failed search
};

}  // namespace kiv
