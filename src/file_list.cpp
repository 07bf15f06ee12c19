/*
 * Turns the JSON text of a content list into a map from store name to entry, and computes and
 * checks content ids. parse refuses the whole text when it is not a JSON object, but drops a bad
 * entry alone and keeps the rest. entry_of checks one entry's value and reads its sizes and
 * offsets through whole, so the list that parse returns holds checked entries.
 */
#include "file_list.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/json_in.h"
#include "platform/log.h"

namespace kiv {
namespace {

using nlohmann::json;

// A whole number in 0 … FileList::MOST; nothing for anything else.
std::optional<std::int64_t> whole(const json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // The library counts unsigned numbers as integers too, so they are told apart first and
    // compared before the cast to signed.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(FileList::MOST)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    auto i = v.get<std::int64_t>();
    if (i < 0 || i > FileList::MOST) return std::nullopt;
    return i;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 12.0 passes as 12 and 12.5 is refused; the range is tested before the cast, which is
    // undefined for a double that does not fit.
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(FileList::MOST) || d != std::floor(d))
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<FileList::Entry> entry_of(const json& v) {
  if (!v.is_array() || (v.size() != 2 && v.size() != 3)) return std::nullopt;
  if (!v[0].is_string()) return std::nullopt;
  FileList::Entry e;
  e.id = v[0].get<std::string>();
  auto size = whole(v[1]);
  if (!FileList::is_id(e.id) || !size) return std::nullopt;
  e.size = *size;
  if (v.size() == 2) return e;
  // An empty parts list is refused because empty parts mark a single file.
  if (!v[2].is_array() || v[2].empty()) return std::nullopt;
  std::int64_t end = 0;
  for (const auto& p : v[2]) {
    if (!p.is_array() || p.size() != 3 || !p[2].is_string()) return std::nullopt;
    auto offset = whole(p[0]);
    auto psize = whole(p[1]);
    FileList::Part part{offset.value_or(0), psize.value_or(0), p[2].get<std::string>()};
    // Parts in order, not overlapping, inside the whole file: joining them can then never
    // write past the size the list announced.
    if (!offset || !psize || !FileList::is_id(part.id) || part.offset < end ||
        part.offset + part.size > e.size)
      return std::nullopt;
    // With a size of 100, parts 0+60 and 60+40 pass; a second part at 50 is refused because end is
    // 60.
    end = part.offset + part.size;
    e.parts.push_back(std::move(part));
  }
  return e;
}

}  // namespace

bool FileList::is_id(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string FileList::id_of(std::string_view bytes) {
  auto digest = Crypto::sha256(bytes);
  return Crypto::hex(std::span<const std::uint8_t>(digest.data(), 16));
}

std::optional<FileList> FileList::parse(std::string_view text) {
  json_in::Refusal why = json_in::Refusal::none;
  auto parsed = json_in::parse(text, {}, &why);
  if (!parsed) {
    log::warning(std::string("STORE the file list was refused: ") + json_in::describe(why));
    return std::nullopt;
  }
  json j = std::move(*parsed);
  if (!j.is_object()) return std::nullopt;
  FileList list;
  int skipped = 0;
  for (auto& [name, value] : j.items()) {
    auto e = name.empty() ? std::nullopt : entry_of(value);
    if (!e) {
      // Names are logged for the first five only, so a long broken list cannot flood the log; dump
      // replaces invalid UTF-8 instead of throwing.
      if (++skipped <= 5)
        log::warning("STORE skips the list entry " +
                     json(name).dump(-1, ' ', false, json::error_handler_t::replace));
      continue;
    }
    list.entries.emplace(name, std::move(*e));
  }
  if (skipped > 5) log::warning("STORE skipped " + std::to_string(skipped) + " list entries");
  return list;
}

// The pointer leads into entries, so it dangles once the entry is removed or the list cleared.
const FileList::Entry* FileList::find(std::string_view name) const {
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

}  // namespace kiv
