#pragma once
// The inspection model: the one view through which the developer tools see every thing of a
// running game — the replicated instance tree, the client VM's own instances, the entities, the
// players, the parts of the baked static map, the groups that sort those parts and five fixed
// roots. Every thing has one integer id (`Id`, 0 names nothing):
//
//   1 .. 2^30-1          a replicated instance (its id in the tree)        code "42"
//   2^30 .. ENT-1        an instance of the client's script VM             code "c5"
//   ENT + entity id      a character or a car                              code "e3"
//   PLR + player id      a player                                          code "p2"
//   MAP + row            one part of the static map                        code "m12"
//   GROUP + kind*1000    all map parts of one kind                         code "g2000"
//   ... + 1 + material   the map parts of one kind and one material        code "g2001"
//   PEOPLE .. NONE       the fixed roots "Players", "Characters", "Cars", "Map", "<nil>"
//
// Tree instances, entities and players are read live at every call; the three developer files
// the game server offers ("/dev/explorer.json", "/dev/classes.json", "/dev/parts.bin") are read
// once per `open`. A file that does not arrive or does not parse leaves its share empty. An id
// that names nothing gives nothing, 0, "", false or an empty list, never an error.
//
// The client VM's instances come through the VM inspection adapter (`look`), made by `open` when
// the place's scripts run in the native VM in-process and have started; without one, client-VM
// ids name nothing. With it, the VM describes every id below ENT that it holds.
//
// Main thread only, except that the map-part arrays are read-only once `ready`.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "dev/pick.h"
#include "ent.h"
#include "platform/math.h"
#include "platform/physics.h"
#include "platform/task.h"
#include "scene/tree_.h"

namespace kiv {

class Main;
struct PlayerRecord;
class VmLook;

class Things {
 public:
  using Id = std::int64_t;
  using json = nlohmann::json;

  static constexpr Id VM = Id{1} << 30;
  static constexpr Id ENT = 3000000000;
  static constexpr Id PLR = 3500000000;
  static constexpr Id MAP = 4000000000;
  static constexpr Id GROUP = 5000000000;
  static constexpr Id PEOPLE = 6000000001;
  static constexpr Id CHARS = 6000000002;
  static constexpr Id CARS = 6000000003;
  static constexpr Id WORLD = 6000000004;
  static constexpr Id NONE = 6000000005;
  // Titles of the fixed roots, PEOPLE first.
  static constexpr std::array<std::string_view, 5> WHO = {"Players", "Characters", "Cars", "Map", "<nil>"};
  // Character states by slot 15 of the entity state.
  static constexpr std::array<std::string_view, 7> STATES = {"air", "ground", "swim", "climb",
                                                             "sit", "crouch", "lie"};
  // Material names when the map head gives none.
  static constexpr std::array<std::string_view, 5> OWN_MATS = {"plastic", "grid", "rock", "grass", "metal"};
  // Beyond this many map parts, "Map" lists kind groups instead of every part.
  static constexpr int FLAT_MOST = 300;
  // Indexing the map rows yields to the next frame after this much work.
  static constexpr std::int64_t SLICE_US = 4000;
  // Material groups of one kind stop here: beyond, ids would reach into the next kind's range.
  static constexpr int MATS_MOST = 998;
  // A box of a container gathers its members' boxes down to this depth.
  static constexpr int BOX_DEPTH = 12;

  // A placement (rotation and centre) with a full size along its axes.
  struct Box {
    Transform3D at;
    Vec3 size;
  };
  // A class with its superclasses folded in: defaults, value types and the chain's names.
  struct Flat {
    json d = json::object();
    json p = json::object();
    std::set<std::string> chain;
  };
  // Where the live things are read from; `open` takes them from main, tests set them.
  struct Live {
    Tree_* tree = nullptr;
    const std::vector<PlayerRecord>* players = nullptr;
    const std::map<int, EntPtr>* ents = nullptr;
    const json* cars = nullptr;  // car model name -> definition
    bool rays = false;           // native physics answers rays: solid rows are not collected
  };

  // --- loading ---
  // Fetches the three developer files through main's fetch (which adds the bearer line to
  // "/dev/" paths of the granting server), learns them and indexes the map rows, yielding to the
  // next frame after every SLICE_US of indexing. Returns at once when ready or already loading.
  Task<void> open(Main& main);
  // Forgets every file's data; `ready` becomes false. Live sources stay.
  void shut();
  // Each learner takes one file's text; a text that does not parse leaves that share empty.
  void learn_explorer(std::string_view text);
  void learn_classes(std::string text);
  // Takes the parts file against the map head (its "count", "mats", "names", "meshIds",
  // "textures"). A file whose size is not exactly count × 76 bytes, or a head without a usable
  // count, leaves the map empty and answers false.
  bool learn_parts(std::string_view bytes, const json& head);
  // Indexes rows (solid/thin lists and groups) until done or `budget_us` of work has passed;
  // true when every row is indexed. The clock is the engine's (tests replace its source).
  bool index_some(std::int64_t budget_us = SLICE_US);

  // --- navigation ---
  bool is_map(Id id) const { return id >= MAP && id < MAP + parts; }
  bool exists(Id id) const;
  std::vector<Id> roots() const;
  std::vector<Id> kids(Id id) const;
  std::size_t size(Id id) const;
  Id parent(Id id) const;
  std::string title(Id id) const;
  std::string cls(Id id) const;
  std::string code(Id id) const;
  std::string path(Id id) const;
  // A player's name for display: "server" for 0, "nobody" below 0, "player %d" when not listed.
  std::string who(std::int64_t player) const;
  // The id a number or a text names ("42", "m12", "c5", a path of titles); 0 when none.
  Id resolve(const json& value) const;
  const Flat& class_(const std::string& name);
  // The category of a property in a class ("-" hidden; "Data" without an explorer file).
  std::string head(const std::string& cls, const std::string& property) const;
  // One property value, or null when there is none.
  json prop(Id id, const std::string& key);
  // The properties shown for a thing, in display order.
  std::vector<std::pair<std::string, json>> props(Id id) const;
  std::string mat(int row) const;
  std::optional<Box> box(Id id) const;
  // A map part that the VM also holds as an instance: that instance; else the id itself.
  Id real(Id id) const;
  // The live records, or none.
  Tree_::N* node(Id id) const;
  const Ent* ent(Id id) const;
  const PlayerRecord* player(Id id) const;

  // --- picking ---
  // The thing under the ray from `from` along the unit `direction` through the game's physics
  // space (invisible things only with `unseen`); none when nothing is hit or there is no space.
  std::optional<Pick::Result> pick(Vec3 from, Vec3 direction, bool unseen = false);
  // A tree instance whose node is shown; a map part with its Visible flag and a transparency
  // byte of 250 or less; anything else.
  bool visible(Id id) const;
  // The distance along the ray to the thing's own mesh (a tree instance's drawn mesh or its
  // batch's, a map part's loaded mesh stretched onto its box): `far` when there is no mesh to
  // test, −1 when the ray passes by it.
  float touches(Id id, Vec3 from, Vec3 direction, float far) const;
  // The drawn tree instances that have no collision body, which no ray can hit; none once the
  // tree holds LOOSE_MOST instances or more.
  std::vector<Id> loose() const;
  static constexpr std::size_t LOOSE_MOST = 60000;

  // --- value texts ---
  // The display text of a property value.
  std::string show(const json& value) const;
  // The text an editor starts with.
  std::string write(const json& value) const;
  // Reads an edited text by the property's value type ("" for attributes). Either the new value
  // (null is a valid value) or an error text.
  std::variant<json, std::string> read(std::string_view type, std::string_view text, const json& old) const;
  // An enum's item names from the classes file, in file order.
  std::vector<std::string> enum_items(const std::string& name) const;

  // --- edit requests (sent through the host's `ask`, which refuses them without full access) ---
  static json set_request(Id id, const std::string& key, const json& value);
  static json att_request(Id id, const std::string& key, const json& value);
  static json tag_request(Id id, const std::string& tag, bool on);
  static json get_request(Id id);
  static json del_request(Id id);

  // --- state (read by the other tools) ---
  Live live;
  Main* main = nullptr;
  std::vector<float> F;
  std::vector<std::int32_t> I;
  int parts = 0;
  std::vector<std::string> mats, names, ids;
  std::map<std::string, std::string> textures;  // mesh id text -> texture
  std::unordered_map<Id, std::vector<Id>> groups;
  std::vector<Id> kinds;  // kind groups in the order of their first parts
  std::vector<int> solid, thin;
  // As the classes file gives them, members in file order (an enum's items keep their order).
  nlohmann::ordered_json classes = nlohmann::ordered_json::object();
  nlohmann::ordered_json enums = nlohmann::ordered_json::object();
  std::map<std::string, std::int64_t> order;
  std::map<std::string, std::string> one;
  std::map<std::string, std::string> heads;  // property -> category
  std::map<std::string, std::set<Id>> tags;  // filled by search
  bool ready = false;
  bool busy = false;
  VmLook* look = nullptr;

  Things();
  ~Things();
  Things(const Things&) = delete;
  Things& operator=(const Things&) = delete;
  // Hands the model an adapter of its own (`open` makes it; tests give a stand-in's).
  void adopt(std::unique_ptr<VmLook> adapter);

 private:
  // The VM's sheet of an id below ENT, with a live adapter; none otherwise.
  std::optional<json> vm_sheet(Id id) const;
  std::int64_t weight(const std::string& cls) const;
  std::optional<Box> gather(Id id, int depth) const;
  json map_prop(int row, const std::string& key) const;
  std::vector<std::pair<std::string, json>> ent_props(const Ent& e) const;
  Id resolve_path(std::string_view text) const;

  Physics* space() const;
  void make_pick_body();
  void free_pick_body();

  std::unique_ptr<VmLook> own_look_;
  // The pick body: one box per `thin` row on the pick layer, in the space it was made in.
  BodyId pick_body_ = BodyId::none;
  Physics* pick_space_ = nullptr;
  std::unordered_map<std::string, Flat> flat_;
  int indexed_ = 0;  // rows indexed so far
  bool any_heads_ = false;
};

}  // namespace kiv
