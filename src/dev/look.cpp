/*
 * Asks the game VM about its tree through text commands and keeps the answers for a while. Every
 * question goes through `ask`, which gives null once the host is gone, and callers test an
 * answer's shape before using it, so a bad one becomes an empty result. Rows stay in `win` until
 * it is cleared, while boxes and the sheet expire by age. An edit drops boxes and the sheet early,
 * and `shut` drops everything.
 */
#include "dev/look.h"

#include <algorithm>
#include <cmath>

#include "main_node.h"
#include "place/game_vm.h"
#include "platform/clock.h"

namespace kiv {

namespace {

using json = nlohmann::json;

bool whole(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

bool finite_numbers(const json& v, std::size_t n) {
  if (!v.is_array() || v.size() != n) return false;
  for (const json& x : v)
    if (!x.is_number() || !std::isfinite(x.get<double>())) return false;
  return true;
}

}  // namespace

std::unique_ptr<VmLook> VmLook::of(Main* main) {
  GameVm* host = main ? main->vm : nullptr;
  if (!host || host->mode != "core" || !host->vm || !host->on) return nullptr;
  return std::make_unique<VmLook>(host);
}

VmLook::VmLook(GameVm* host) : host_(host), life_(host ? host->lifetime() : LifetimeRef()) {}

// The order matters: `host_` is a plain pointer, so the lifetime must be tested before anything is
// read through it.
bool VmLook::ok() const { return host_ && !life_.expired() && host_->vm != nullptr; }

double VmLook::now() const { return clock_ms ? clock_ms() : double(Clock::ticks_usec()) / 1000.0; }

json VmLook::ask(std::string_view command, const json& args) {
  if (!ok()) return nullptr;
  // Anything but a list is sent as an empty list.
  return host_->run(command, args.is_array() ? args : json::array());
}

std::optional<VmLook::Row> VmLook::row_at(const json& list, std::size_t at) {
  if (!list.is_array() || at + 6 > list.size()) return std::nullopt;
  const json& id = list[at];
  const json& depth = list[at + 1];
  const json& name = list[at + 2];
  const json& cls = list[at + 3];
  const json& kids = list[at + 4];
  const json& flags = list[at + 5];
  if (!whole(id) || !whole(depth) || !name.is_string() || !cls.is_string() || !whole(kids) || !whole(flags))
    return std::nullopt;
  return Row{id.get<std::int64_t>(), depth.get<int>(), name.get<std::string>(),
             cls.get<std::string>(), kids.get<int>(),  flags.get<int>()};
}

void VmLook::rows(int from, int n, bool again) {
  from = std::max(from, 0);
  json answer = ask("look_rows", json::array({from, n, again}));
  if (!answer.is_array() || answer.empty() || !whole(answer[0])) return;
  count = std::max(0, answer[0].get<int>());
  // Cleared only after the answer has passed its check, so a failed refresh keeps the old rows.
  if (again) win.clear();
  int index = from;
  // The answer is flat: the total count, then six values a row. Asked from 40, an answer of 13
  // values holds rows at 1 and 7, stored as `win[40]` and `win[41]`.
  for (std::size_t at = 1; at + 6 <= answer.size(); at += 6, ++index) {
    auto r = row_at(answer, at);
    if (!r) break;  // a broken row ends the list rather than shifting the ones after it
    win[index] = std::move(*r);
  }
}

VmLook::Row VmLook::row(int i) {
  if (i < 0 || !ok()) return {};
  auto it = win.find(i);
  if (it != win.end()) return it->second;
  // Dropped whole before the fetch, so the rows about to arrive are not lost.
  if (win.size() > KEEP) win.clear();
  // Starts a little before the wanted row, so that neighbours above it are at hand too; near the
  // top `rows` raises a negative start to 0.
  rows(i - BEFORE, WINDOW, false);
  // `count` may just have been renewed by the fetch, so it is tested only now.
  if (i >= count) return {};
  it = win.find(i);
  return it != win.end() ? it->second : Row{};
}

std::optional<VmLook::Box> VmLook::box(std::int64_t id) {
  if (!ok()) return std::nullopt;
  double t = now();
  auto it = boxes_.find(id);
  if (it != boxes_.end() && t - it->second.first < BOX_MS) return it->second.second;
  json answer = ask("look_box", json::array({id}));
  std::optional<Box> got;
  // Twelve numbers make the pose and three the vector beside it; anything else leaves the box
  // empty.
  if (answer.is_array() && answer.size() == 2 && finite_numbers(answer[0], 12) &&
      finite_numbers(answer[1], 3)) {
    if (auto at = GameVm::pose(answer[0])) {
      const json& s = answer[1];
      got = Box{*at, Vec3(s[0].get<float>(), s[1].get<float>(), s[2].get<float>())};
    }
  }
  if (boxes_.size() > BOXES) boxes_.clear();
  // An empty result is kept as well, so an id without a box is not asked about on every call, only
  // once BOX_MS has passed.
  boxes_[id] = {t, got};
  return got;
}

std::optional<nlohmann::json> VmLook::sheet(std::int64_t id) {
  if (!ok()) return std::nullopt;
  double t = now();
  // One sheet is held at a time: asking for another id replaces it, and a missing answer is
  // remembered for SHEET_MS too.
  if (sheet_ && sheet_->first == id && t - sheet_->second.first < SHEET_MS) return sheet_->second.second;
  json answer = ask("look_sheet", json::array({id}));
  std::optional<json> got;
  if (answer.is_array()) got = std::move(answer);
  sheet_ = std::make_pair(id, std::make_pair(t, std::move(got)));
  return sheet_->second.second;
}

void VmLook::forget() {
  boxes_.clear();
  sheet_.reset();
}

nlohmann::json VmLook::edit(const json& request) {
  if (!ok()) return json{{"ok", false}, {"why", "the client scripts are not running"}};
  json reply = ask("look_edit", json::array({request}));
  // Done before the reply is judged, because an edit may have taken effect even when its answer is
  // unusable. The rows in `win` stay until they are asked for again.
  forget();
  if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean())
    return json{{"ok", false}, {"why", "the client scripts gave no answer"}};
  return reply;
}

void VmLook::shut() {
  // Only the command needs a living host; the local copies are emptied either way.
  if (ok()) ask("look_shut");
  win.clear();
  count = 0;
  forget();
}

}  // namespace kiv
