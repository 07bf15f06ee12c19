#pragma once
// The Help panel: the developer keys the current access allows, grouped under their context.
#include <string>
#include <vector>

#include "dev/panel_.h"

namespace kiv {

class Help : public Panel_ {
 public:
  struct Row {
    bool heading = false;
    std::string keys;  // the heading's text for a heading row
    std::string what;
  };
  static constexpr float WIDE = 720, TALL = 660, X = 40, Y = 30;
  static constexpr int KEYS_COLUMN = 37;  // characters

  Help();
  void start() override;
  void tick(double dt) override;

  // The list for the host's access, in key-table order.
  static std::vector<Row> list(const DevHost& dev);

  std::vector<Row> rows;
};

}  // namespace kiv
