/*
 * Remembers which instances belong to a few wanted classes and turns colour values into colours.
 * `take` adds ids as replication ops arrive, and `list` later looks them up in the tree and drops
 * the stale ones, so removals need no message of their own. The colour functions are static and
 * use only the palette and a record of numbers already logged.
 */
#include "core/index.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include "platform/log.h"

namespace kiv {

namespace {

struct Brick {
  int number;
  const char* name;
  unsigned char r, g, b;
};

// The published palette, every row of it. A number outside it is drawn as the palette's medium
// stone grey (194), and said once in the log.
#include "brick_palette.inc"

// Both numbers must be rows of the palette: `colour` uses the result of `find` for them without a
// null check.
constexpr int GREY = 194;
constexpr int WHITE = 1;

Color of(const Brick& b) { return Color{b.r / 255.0f, b.g / 255.0f, b.b / 255.0f, 1}; }

const Brick* find(long long number) {
  for (const auto& b : BRICK)
    if (b.number == number) return &b;
  return nullptr;
}

// Non-finite values are caught first because a NaN would pass through the clamp unchanged.
float unit(const nlohmann::json& v) {
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  if (!std::isfinite(d)) return 0;
  return static_cast<float>(std::clamp(d, 0.0, 1.0));
}

}  // namespace

int Index::slot(std::string_view cls) {
  for (std::size_t i = 0; i < WANT.size(); ++i)
    if (WANT[i] == cls) return static_cast<int>(i);
  return -1;
}

bool Index::take(const nlohmann::json& ops) {
  if (!ops.is_array()) return false;
  bool took = false;
  for (const auto& op : ops) {
    if (!op.is_array() || op.size() < 3 || op[0] != "new" || !op[2].is_string()) continue;
    int s = slot(op[2].get_ref<const std::string&>());
    if (s < 0) continue;
    auto id = Tree_::id_of(op[1]);
    if (!id) continue;
    took = true;
    Set& set = by_[s];
    // `has` keeps a repeated id from being listed twice; the call still returns true for it.
    if (set.has.insert(*id).second) set.order.push_back(*id);
  }
  return took;
}

std::vector<const Tree_::N*> Index::list(std::string_view cls) {
  std::vector<const Tree_::N*> out;
  int s = slot(cls);
  if (s < 0 || !dm_) return out;
  Set& set = by_[s];
  std::vector<Id> kept;
  kept.reserve(set.order.size());
  for (Id id : set.order) {
    const Tree_::N* n = dm_->get(id);
    if (n && n->cls == cls) {
      out.push_back(n);
      kept.push_back(id);
    } else {
      // Forgotten here too, so that the id can be taken again later; it then joins at the end of
      // the order.
      set.has.erase(id);
    }
  }
  set.order = std::move(kept);
  return out;
}

std::vector<const Tree_::N*> Index::kids(const Tree_::N& record) const {
  std::vector<const Tree_::N*> out;
  if (!dm_) return out;
  for (Id id : record.kids.list())
    if (const Tree_::N* n = dm_->get(id)) out.push_back(n);
  return out;
}

std::optional<Color> Index::brick(long long number) {
  if (const Brick* b = find(number)) return of(*b);
  return std::nullopt;
}

Color Index::colour(const nlohmann::json& value) {
  if (value.is_array() && value.size() >= 4 && value[0] == "c3")
    return Color{unit(value[1]), unit(value[2]), unit(value[3]), 1};
  if (value.is_array()) {
    std::optional<long long> number;
    if (value.size() >= 2 && value[1].is_number()) {
      double d = value[1].get<double>();
      // Only whole numbers count: 194.0 finds row 194, 194.5 finds none. The size limit keeps the
      // cast within range.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) number = static_cast<long long>(d);
    }
    if (number)
      if (const Brick* b = find(*number)) return of(*b);
    static std::mutex said_mutex;
    static std::set<long long> said;
    // All values without a usable number share the key -1 and so one log line. At most 256
    // different keys are logged.
    long long key = number.value_or(-1);
    bool first = false;
    {
      std::lock_guard lock(said_mutex);
      first = said.insert(key).second && said.size() <= 256;
    }
    if (first)
      log::print("PEOPLE BrickColor " + (number ? std::to_string(*number) : std::string("(not a number)")) +
                 " is not in the palette; drawn grey");
    return of(*find(GREY));
  }
  return of(*find(WHITE));
}

}  // namespace kiv
