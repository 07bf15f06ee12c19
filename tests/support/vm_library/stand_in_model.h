#pragma once
// The scripted stand-in VM with a small model of its own, built as a loadable library for
// development builds (see entry.cpp), so that the running client's in-process VM paths can be
// driven end to end. It runs no scripts. What it models:
//   - data-model ops it is handed (JSON news, wire frames, state snapshots): it notes the
//     Workspace they name and logs what it took;
//   - map pieces: a piece is a JSON text {"piece": NAME, "parts": [[x, y, z], ...]}; each entry
//     becomes an anchored Part under the Workspace (its own one when none came), handed to the
//     client's tree in the next flush; "unpiece" deletes them again;
//   - scene queries: every step it casts a ray through each of its parts not yet found and logs
//     "stand-in: built ID at X" when the ray first meets that part (a parked part has no
//     collider, so the lines show the order in which the client built them);
//   - inspection: the "look_" commands over the small instance tree of `StandInLook`, which the
//     JSON and wire ops it takes add to ("src" gives a script its source);
//   - "eval" of a few plain statements, enough to make an instance and set its properties:
//     `local g = Instance.new("Class")`, `g.Property = true|false|number|"text"` and
//     `g.Parent = workspace`; anything else is reported as the call's error;
//   - profiling: the profiler commands and "heap" over the fixed tree and heap of `StandInProf`;
//   - physics: assemblies it owns move 1 unit a second along x, remote ones stay where their
//     last heard state put them; `states` reports the owned ones.
// The wire body it reads and writes is the JSON text of the ops (the test server builds the
// same). Lines go to the host's log as "SCRIPTS stand-in: ...".
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/stand_in_look.h"
#include "support/stand_in_prof.h"
#include "support/stand_in_vm.h"

namespace kiv {

class StandInModel : public StandInVm {
 public:
  static constexpr std::uint32_t CAN =
      KivVm::TIDY | KivVm::PHYSICS | KivVm::RAY | KivVm::RUN_BIN | KivVm::PEEK_BIN;
  static constexpr int RAYS_PER_STEP = 256;  // keeps a step cheap however many parts wait

  StandInModel();

  bool boot(std::string_view side, long long uid, const json& options, const json& texts, Outside outside,
            std::string_view extra) override;
  json run(std::string_view name, const json& args) override;
  json run_bin(std::string_view call, std::span<const std::uint8_t> bytes, int offset) override;
  json run_json(std::string_view call, std::string_view text) override;
  json flush() override;
  void file(std::string_view name, std::span<const std::uint8_t> bytes) override;
  std::int64_t memory() override;

  void physics(const json& ids) override;
  void map(const std::vector<std::vector<std::uint8_t>>& sections) override;
  void hulls(std::span<const std::uint8_t> bytes) override;
  void hull(std::string_view name, const json& data) override;
  void place(std::span<const std::uint8_t> bytes) override;
  void hear(double ts, const json& rows) override;
  json simulate(double dt, double time) override;
  std::string states() override;
  json ray(const json& query) override;
  int count() override;

  json peek_bin(std::span<const std::uint8_t> frame, int offset, bool mapped) override;
  std::string wire_names(std::string_view classes) override;
  json prof(std::string_view command) override;

 private:
  using Id = long long;
  struct Part {
    Id id = 0;
    double x = 0, y = 0, z = 0;
  };
  using State = std::array<double, 18>;

  void say(const std::string& text);
  void fail(const std::string& text);
  // Data-model ops the scripts take: notes the Workspace.
  void take(const json& ops, std::string_view how);
  // A body after `offset` as JSON; discarded when it is not.
  static json parse(std::span<const std::uint8_t> bytes, int offset);
  json piece(const std::string& name);
  void eval(const std::string& source);
  bool unpiece(const std::string& name);
  void look();

  StandInLook look_;
  StandInProf prof_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<std::string, std::vector<Id>> pieces_;
  std::vector<Part> unseen_;
  json out_ = json::array();
  Id space_ = 0;
  Id next_ = 9100000;
  std::vector<Id> owned_;
  std::map<Id, State> bodies_;
  int hulls_ = 0;
};

}  // namespace kiv
