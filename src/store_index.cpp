/*
 * Turns the index text into maps and back, and reconciles what it reads with the files really
 * present. Reading is lenient: a malformed entry is skipped without losing the others. That lets
 * load build its result from the present set and use the parsed text only for details.
 */
#include "store_index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/files.h"
#include "platform/json_in.h"

namespace kiv {
namespace {

using nlohmann::json;

std::optional<std::int64_t> integer(const json& v) {
  if (v.is_number_integer()) {
    // Above INT64_MAX the signed read below would wrap to a negative number.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Casting NaN, infinity or an out-of-range double is undefined; 9e18 stays under the int64
    // maximum of about 9.22e18. In range, the fraction is cut: 12.9 gives 12.
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

StoreIndex StoreIndex::parse(std::string_view text) {
  StoreIndex idx;
  // Stands unless the text gives a readable form, so an index without one loses its names in load.
  idx.form = 1;
  auto parsed = json_in::parse(text);
  if (!parsed || !parsed->is_object()) return idx;
  const json& j = *parsed;
  if (auto f = j.find("form"); f != j.end())
    if (auto n = integer(*f)) idx.form = static_cast<int>(std::clamp<std::int64_t>(*n, 0, 1000));
  if (auto f = j.find("files"); f != j.end() && f->is_object()) {
    for (auto& [id, v] : f->items()) {
      if (!v.is_array() || v.size() != 3) continue;
      auto size = integer(v[0]), used = integer(v[1]), verified = integer(v[2]);
      if (!size || !used || !verified) continue;
      // Any negative size, say -7, becomes -1, the mark for not recorded.
      idx.files[id] = Entry{*size < 0 ? -1 : *size, *used, *verified};
    }
  }
  if (auto n = j.find("names"); n != j.end() && n->is_object()) {
    for (auto& [name, id] : n->items())
      if (id.is_string()) idx.names[name] = id.get<std::string>();
  }
  return idx;
}

std::string StoreIndex::dump() const {
  json f = json::object();
  for (const auto& [id, e] : files) f[id] = json::array({e.size, e.used, e.verified});
  json n = json::object();
  for (const auto& [name, id] : names) n[name] = id;
  json j = {{"files", std::move(f)}, {"names", std::move(n)}, {"form", form}};
  // With replace, invalid UTF-8 in a name becomes a substitute character; the default handler
  // would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

StoreIndex StoreIndex::load(const std::filesystem::path& path, const std::set<std::string>& present,
                            std::int64_t begun) {
  auto text = Files::read(path);
  // An unreadable file is parsed as empty text, so every present file still gets a fresh entry
  // below.
  StoreIndex read = parse(text ? *text : std::string_view());
  StoreIndex idx;
  for (const auto& id : present) {
    auto it = read.files.find(id);
    idx.files[id] = it != read.files.end() ? it->second : Entry{-1, begun, 0};
  }
  if (read.form >= FORM)
    for (const auto& [name, id] : read.names)
      if (present.contains(id)) idx.names[name] = id;
  return idx;
}

bool StoreIndex::write(const std::filesystem::path& path) const { return Files::write_atomic(path, dump()); }

}  // namespace kiv
