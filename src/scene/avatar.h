#pragma once
// A drawn player character: the classic six-limb body (head, torso, two arms, two legs), placed
// and posed each frame from its entity's state and animated by the built-in clips (idle, walk,
// run, jump, fall, climb, sit, crouch, lay) chosen by the motion state and paced by the ground
// speed, with a procedural swim stroke and steering arms for riders. Its shirt and trouser
// colours come from a hash of the player's name, the same on every client.
//
// The entity table makes one per character entity, calls `update` every frame and frees it when
// the entity goes. Main thread only. Once the entity table names the character's model in the
// tree (`dm`, `model`, `known` = −1), the avatar links to it (avatar_wire.cpp): the model's joint
// graph decides which parts are limbs, accessories or loose limbs, the joints' frames and fixed
// poses replace the default rig's, and the limbs wear the model's outfit and colours. Sounds go
// through `sound` (by default `default_sound`: two positional players on the bus "People"), and
// loose limbs ask `physics_pose` (by default the client physics, `Bodies::pose`).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ent.h"
#include "platform/node.h"
#include "platform/signal.h"
#include "scene/animator.h"

namespace kiv {

class Tree_;
class RenderServer;
class PartMesh;
class SoundPlayer;

class Avatar : public Node3D {
 public:
  static constexpr int AIR = 0, GROUND = 1, SWIM = 2, CLIMB = 3, SIT = 4, CROUCH = 5, LAY = 6;
  enum class CameraMode { REMOTE, THIRD, FIRST, SCRIPTED };

  static constexpr std::array<std::uint8_t, 3> YELLOW{245, 205, 48};
  static constexpr std::array<std::array<std::uint8_t, 3>, 6> SHIRTS{
      {{13, 105, 172}, {196, 40, 28}, {107, 50, 124}, {218, 133, 65}, {27, 42, 53}, {0, 143, 156}}};
  static constexpr std::array<std::array<std::uint8_t, 3>, 4> PANTS{
      {{75, 151, 75}, {40, 70, 110}, {99, 95, 98}, {105, 64, 40}}};
  // The built-in clips in their order, and the asset ids the game server serves them under.
  static constexpr std::array<const char*, 9> KEYS{"idle",  "walk", "run",    "jump", "fall",
                                                   "climb", "sit",  "crouch", "lay"};
  static constexpr std::array<const char*, 9> ANIMS{"9101", "9102", "9103", "9104", "9105",
                                                    "9106", "9107", "9108", "9109"};
  static constexpr std::array<int, 9> RANK{0, 1, 2, 3, 2, 2, 2, 4, 4};
  static constexpr std::array<double, 9> FADE{0.12, 0.12, 0.12, 0.12, 0.12, 0.12, 0.05, 0.25, 0.5};
  static constexpr int NONE = -1;
  static constexpr const char* LIMBS[6] = {"Torso", "Head", "Right Arm", "Left Arm", "Right Leg", "Left Leg"};

  // The clip a motion state shows and its speed; `clip` is NONE for swimming.
  struct Choice {
    int clip = NONE;
    double speed = 1;
  };
  static Choice choose(int state, double ground_speed, double vy, double jumped);
  // Shirt and trouser colours (0..1) from the title, or from the id when the title is empty.
  static std::pair<Vec3, Vec3> colours(std::string_view title, int id);

  Avatar() : Node3D("Avatar") {}
  ~Avatar() override;

  // The controlling player, the name to show and whether it is the own character. Builds the
  // rig (with meshes when a render world is at hand) and starts loading the clips.
  void setup(int id, std::string title, bool own);
  // Places and poses the body from an entity state.
  void update(const EntityState& state, double dt);
  // Pushes the limbs' poses to their mesh instances. The rig's meshes are not called by the
  // tree themselves: the character's one call composes its own transform once for all of them.
  void process(double dt) override;
  // Shows or hides the own body; whether the scripts lead the camera.
  void show_body(bool on, bool scripts = false);
  // The head's world position plus 0.6 up.
  Vec3 head() const;
  // A one-shot sound by name, through `sound`.
  void play(std::string_view name);
  // The id of the model's child named "HumanoidRootPart"; 0 when there is none or the model is
  // not in the tree.
  std::int64_t root_part() const;

  // A joint of the tree's model as linked: the node it moves, whether it runs Part1 → Part0,
  // the limb it moves ("" for an accessory or other welded part) and the part it hangs from.
  struct Link {
    Node3D* holder = nullptr;
    bool reversed = false;
    std::string limb;
    std::int64_t from = 0;
  };
  std::map<std::int64_t, Node3D*> hung;                    // part id → node that holds it
  std::map<std::int64_t, Link> joints;                     // joint id → its link
  std::map<std::string, std::int64_t, std::less<>> parts;  // limb → the part it draws
  std::map<std::string, std::int64_t, std::less<>> loose;  // limb → part with no joint to the body
  std::map<std::int64_t, Transform3D> via;                 // joint id → frame put before its C0

  // Sound seam: (avatar, built-in sound name, looping footsteps on/off as "steps:on"/"steps:off").
  // `default_sound` unless a test sets its own.
  static std::function<void(Avatar&, std::string_view)> sound;
  // The character's own sounds: footsteps on `steps` and one-shot sounds on `fx`, made on first
  // use; silent while the place's sounds run and have not asked for the default ones.
  static void default_sound(Avatar& a, std::string_view name);
  static constexpr float SOUND_DB = -8, SOUND_UNIT = 12, SOUND_FAR = 160;
  SoundPlayer* steps = nullptr;
  SoundPlayer* fx = nullptr;
  // The render world the limbs are drawn in; null draws none (holders only).
  static RenderServer* render;
  // The world pose of a part the client physics carries, or none; by default asks `Bodies::it`
  // (none while no client physics runs). Without a pose a loose limb follows the tree's target
  // transform of its part.
  static std::function<std::optional<Transform3D>(std::int64_t part)> physics_pose;
  // The mesh instance that draws the linked limb part `part` whose pivot is `pivot`: the mesh of
  // the limb holder the pivot hangs on, or null (the root part, an accessory, a node no avatar
  // holds). Highlights copy a character part from it.
  static PartMesh* limb_mesh(const Node* pivot, std::int64_t part);

  int player = 0;
  std::string title;
  bool own = false;
  bool seated = false;
  Tree_* dm = nullptr;                            // the tree that holds the character model
  std::int64_t model = 0;                         // the character model's instance id in the tree
  int known = 0;                                  // -1: read the model anew
  nlohmann::json hum = nlohmann::json::object();  // humanoid display values by property name

  int state = GROUND;
  double phase = 0;   // swim stroke phase
  double air = 0;     // seconds airborne
  double fall = 0;    // lowest vertical speed while airborne
  double jumped = 0;  // seconds of jump animation left
  double swim = 0;    // weight of the procedural swim pose
  CameraMode camera_mode = CameraMode::REMOTE;
  std::map<std::string, Node3D*, std::less<>> limbs;
  Animator anim;
  std::array<std::shared_ptr<Animator::Track>, 9> track;
  Vec3 shirt, pants;

 private:
  void build_rig();
  void reset_rig();
  void pose();
  void wire();
  void link(std::int64_t part, Node3D* holder);
  void make_kids(std::int64_t part);
  void release(std::int64_t part);
  void turn(std::int64_t joint);
  void shade(const std::string& limb);
  void show_limb(const std::string& limb);
  void lie(double dt);
  void splash(double power);
  void apply_fade(const std::string& limb);
  void unlink_all();
  Quat last_rot_;
  bool walking_ = false;
  std::map<std::string, PartMesh*, std::less<>> meshes_;  // limb → its mesh instance
  // The rig's meshes in rig order, placed by `process`; the lifetime guards a mesh freed apart.
  struct RigMesh {
    PartMesh* mesh = nullptr;
    LifetimeRef life;
  };
  std::vector<RigMesh> rig_meshes_;
  std::map<std::int64_t, Node3D*> made_;  // part id → the empty node made for a linked limb record
  LifetimeRef tree_life_;                 // the linked tree's lifetime
  const Tree_* linked_ = nullptr;         // the tree it was last linked to
  std::map<std::string, Transform3D, std::less<>> lay_;  // loose limb → where it lies (local)
  nlohmann::json outfit_;
  // Limbs drawn partly see-through: limb → opacity below 1. They wear their material's
  // see-through twin, checked each frame since a head's material may arrive late.
  std::map<std::string, float, std::less<>> fades_;
};

}  // namespace kiv
