#pragma once
// The stand-in VM's inspection side: a small instance tree of its own that answers the "look_"
// commands the way the developer tools rely on (rows of the visible tree, a search found a few
// instances a call, sheets, boxes, sources, paths, edits, tree listings). It runs no scripts.
// The tree it starts with, by id (the replication ops it takes add to it, see `take`):
//   1001 Workspace > 1002 Baseplate (Part), 1003 House (Model) > 1004 Door (Part, attribute
//   Health 80, tag "Openable")
//   1005 ReplicatedStorage > 1006 Shared (ModuleScript)
//   1007 StarterPlayer > 1008 StarterPlayerScripts > 1009 Hello (LocalScript, readable source)
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class StandInLook {
 public:
  using json = nlohmann::json;
  using Id = std::int64_t;

  struct Thing {
    Id id = 0;
    Id parent = 0;
    std::string name;
    std::string cls;
    std::map<std::string, json> props;  // name -> value
    json attrs = json::object();
    std::vector<std::string> tags;
    std::string source;  // a client script's text; empty: none to read
    double at[3] = {0, 0, 0};
    double size[3] = {0, 0, 0};
    bool part = false;
  };

  // The script source of "Hello", for tests that look for it where it must not be.
  static constexpr const char* HELLO = "local greeting = \"hello from the stand-in\"\nprint(greeting)\n";

  StandInLook();

  // Whether a command is one of the inspection commands.
  static bool answers(std::string_view name) { return name.substr(0, 5) == "look_"; }
  json run(std::string_view name, const json& args);
  // Takes replication ops into the tree: "new" (id, class, parent, properties), "set", "par",
  // "del", and "src" (id, source text), which gives a script its readable source.
  void take(const json& ops);
  // Makes an instance of the scripts' own (ids from VM_IDS on) under `parent`; its id.
  Id make(const std::string& cls, Id parent);

  // Instances the VM's scripts make take ids from here on, as the inspection model expects.
  static constexpr Id VM_IDS = Id{1} << 30;

  std::map<Id, Thing> things;
  std::map<std::string, double> order;  // class -> sort weight, from "look_order"

 private:
  std::vector<Id> kids(Id parent) const;
  void visible(Id parent, int depth, std::vector<std::pair<Id, int>>& out) const;
  std::vector<std::pair<Id, int>> listed() const;
  std::string path(Id id) const;
  json sheet(Id id) const;
  json edit(const json& request);
  json tree(Id top, int depth, int limit) const;

  Id next_ = VM_IDS;
  std::map<Id, bool> open_;
  bool searching_ = false;
  std::string query_;
  std::vector<Id> found_;
  std::vector<Id> pending_;  // still to look at, in id order
};

}  // namespace kiv
