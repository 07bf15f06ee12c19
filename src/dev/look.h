#pragma once
// The developer tools' one door into the in-process script VM: it sends the VM's inspection
// commands (all named "look_...") through the VM host's `run`, keeps a window of the VM's
// flattened tree rows, and keeps short-lived caches of property sheets and boxes, so that panels
// that read the selection every frame cost the VM a bounded number of calls.
//
// Only a host in mode "core" whose VM exists and has started has one (`of`); the host may go away
// while an adapter exists, and then every command answers nothing. Answers of the wrong shape
// count as no answer. Main thread only; every command is a synchronous call into the VM.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/math.h"
#include "platform/signal.h"

namespace kiv {

class GameVm;
class Main;

class VmLook {
 public:
  using json = nlohmann::json;

  static constexpr int WINDOW = 100;         // rows fetched at a time
  static constexpr int BEFORE = 20;          // of which this many before the asked row
  static constexpr std::size_t KEEP = 4000;  // stored rows beyond which the window is forgotten
  static constexpr double BOX_MS = 100;      // a box is reused this long
  static constexpr std::size_t BOXES = 50;   // boxes kept before the cache is emptied
  static constexpr double SHEET_MS = 80;     // a sheet is reused this long
  static constexpr int HUNT = 4;             // the allowance callers pass to `look_hunt`
  static constexpr int TREE_LIMIT = 400;     // rows asked of `look_tree`

  // Flag bits of a row.
  static constexpr int DIMMED = 1, OPEN = 2, FOLDER = 4;

  struct Row {
    std::int64_t id = 0;
    int depth = 0;
    std::string name;
    std::string cls;
    int kids = 0;
    int flags = 0;
    bool operator==(const Row&) const = default;
  };
  struct Box {
    Transform3D at;
    Vec3 size;
  };

  // An adapter for the main node's VM host when it runs in mode "core", its VM exists and it has
  // started; otherwise none.
  static std::unique_ptr<VmLook> of(Main* main);
  explicit VmLook(GameVm* host);

  // The host is still alive and its VM exists.
  bool ok() const;
  // Runs a command with its arguments; nothing when not `ok`. The host logs the VM's error.
  json ask(std::string_view command, const json& args = json::array());

  // Asks `look_rows` for n rows from max(from, 0); with `again` the window is emptied first.
  void rows(int from, int n, bool again);
  // The stored row i, fetching a window around it when it is missing; the empty row when the VM
  // has none there.
  Row row(int i);
  // The VM's box of an instance, reused for BOX_MS (an answer of the wrong shape is cached too).
  std::optional<Box> box(std::int64_t id);
  // The VM's sheet of an instance (a list of eight values), reused for SHEET_MS; one is kept.
  std::optional<json> sheet(std::int64_t id);
  // Empties the sheet and box caches, so the next reads show an edit.
  void forget();

  // An edit request sent to the VM: the reply map ({ok, why, r}); the caches are emptied after it.
  // A reply of the wrong shape is a failure.
  json edit(const json& request);
  // Ends the inspection.
  void shut();

  // A row of six values from a flat list at an offset; none when the values have the wrong types.
  static std::optional<Row> row_at(const json& list, std::size_t at);

  int count = 0;
  std::map<int, Row> win;
  // Milliseconds now; the steady clock unless a test sets it.
  std::function<double()> clock_ms;

 private:
  double now() const;

  GameVm* host_ = nullptr;
  LifetimeRef life_;
  std::map<std::int64_t, std::pair<double, std::optional<Box>>> boxes_;
  std::optional<std::pair<std::int64_t, std::pair<double, std::optional<json>>>> sheet_;
};

}  // namespace kiv
