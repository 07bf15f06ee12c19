#pragma once
// The replicated instance tree. Its instance records and drawn parts come with the replicated
// scene; for now it counts the replication ops it is given and keeps nothing of them.
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/node.h"

namespace kiv {

class World;

class Tree_ : public Node3D {
 public:
  // One instance record: class name, properties by name, children in the order added.
  struct N {
    int id = 0;
    std::string cls;
    nlohmann::json p = nlohmann::json::object();
    std::vector<int> kids;
  };

  Tree_() : Node3D("Tree") {}

  // Applies an array of replication ops in order.
  void apply(const nlohmann::json& ops, bool from_server = false);

  World* world = nullptr;    // the static map, given before the tree is added
  bool mapped = false;       // the place streams its own map into the scripts
  std::map<int, N> all;      // instance records by id
  std::set<int> bent;        // character parts changed this frame
  std::set<int> tinted;      // instances tinted this frame
  std::size_t ops_seen = 0;  // replication ops handed in so far
};

}  // namespace kiv
