/*
 * Formats JSON values, paths and times for display, and reads fields out of replies whose shape is
 * not assumed. The readers str, number and yes turn a missing or wrongly typed field into an empty
 * text, 0 or false, and describe, the comparisons and the reply checks build on them. Longer texts
 * go through shown, which limits characters and not bytes. The functions share no state, so they
 * can be called in any order.
 */
#include "dev/store_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "dev/dev_type.h"

namespace kiv {

using nlohmann::json;

std::string StoreText::short_text(const json& v) {
  if (v.is_null()) return "nil";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Integers are handled before the general number case because a double cannot hold every 64-bit
  // integer exactly.
  if (v.is_number_integer()) return v.dump();
  if (v.is_number()) {
    const double d = v.get<double>();
    // A whole double such as 5.0 would dump as "5.0"; this branch prints "5". The bound also keeps
    // the digits well within the buffer.
    if (std::isfinite(d) && std::abs(d) < 1e15 && d == std::floor(d)) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", d);
      return buf;
    }
    return v.dump();
  }
  // The replace handler puts a replacement character where a text is not valid UTF-8; the default
  // handler would throw.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string StoreText::quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // As a signed char, the bytes of a UTF-8 character would be negative and fall under the
    // control-character test below. Unsigned, they pass through as they are, while byte 1 becomes
    // \x01.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

Table::Cell StoreText::cell(const json& v) {
  // Quoting comes before the cut, so the quote marks and escapes count towards MOST_SHOWN.
  if (v.is_string()) return {shown(quoted(v.get<std::string>())), DevType::GOOD};
  if (v.is_boolean()) return {short_text(v), DevType::PINK};
  if (v.is_object()) return {"{" + std::to_string(v.size()) + "}", DevType::DIM};
  if (v.is_array()) return {"[" + std::to_string(v.size()) + "]", DevType::DIM};
  return {shown(short_text(v)), DevType::BLUE};
}

// A dot goes before a key only when something precedes it, and never before a position:
// ["a",0,"b"] gives "a[1].b".
std::string StoreText::path_text(const json& path) {
  std::string out;
  if (!path.is_array()) return out;
  for (const json& e : path) {
    if (e.is_number()) {
      const auto at = static_cast<std::int64_t>(e.get<double>());
      out += "[" + std::to_string(at + 1) + "]";
    } else {
      if (!out.empty()) out += ".";
      out += short_text(e);
    }
  }
  return out;
}

// Positions stay counted from 0 here, unlike in path_text: ["a",0] gives a tab, "a", a tab and
// "0". StoreTree extends these keys one element at a time and looks up differences and folds by
// them, so the format must stay the same in both places.
std::string StoreText::path_key(const json& path) {
  std::string out;
  if (!path.is_array()) return out;
  for (const json& e : path) out += "\t" + short_text(e);
  return out;
}

namespace {

std::tm local(double unix_ms) {
  // Rounding down, not towards zero, puts times before 1970 in the right second: -1 ms belongs to
  // second -1.
  const auto secs = static_cast<std::time_t>(std::floor(unix_ms / 1000));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string StoreText::date(double unix_ms) {
  // number gives 0 for a missing field, so an entry without a time shows "?" too.
  if (!std::isfinite(unix_ms) || unix_ms == 0) return "?";
  const std::tm tm = local(unix_ms);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string StoreText::clock(double unix_ms) {
  const std::string d = date(unix_ms);
  // date gives either "?" or 19 characters, of which the last 8 are the time. The short form is
  // returned without milliseconds.
  if (d.size() < 8) return d;
  // The second fmod brings negative remainders into 0 to 999: -1 ms becomes 999, which agrees with
  // the second that local rounds down to.
  const auto ms = static_cast<int>(std::fmod(std::fmod(unix_ms, 1000) + 1000, 1000));
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%03d", ms);
  return d.substr(d.size() - 8) + buf;
}

std::string StoreText::describe(const json& entry) {
  if (!entry.is_object()) return "";
  std::string users;
  // Users and metadata are left out altogether when they are missing, empty or of another type.
  if (auto ids = entry.find("ids"); ids != entry.end() && ids->is_array() && !ids->empty()) {
    users = "   users ";
    bool first = true;
    for (const json& id : *ids) {
      if (!first) users += ", ";
      users += short_text(id);
      first = false;
    }
  }
  std::string meta;
  if (auto m = entry.find("meta"); m != entry.end() && m->is_object() && !m->empty())
    meta = "   " + shown(m->dump(-1, ' ', false, json::error_handler_t::replace));
  std::string ver;
  if (const std::string v = str(entry, "ver"); !v.empty()) ver = "version " + v.substr(0, 27);
  return date(number(entry, "at")) + "   " + DevType::bytes(std::int64_t(number(entry, "size"))) + users + meta +
         "   " + ver;
}

std::string StoreText::shown(std::string_view text) {
  if (DevType::length(text) <= MOST_SHOWN) return std::string(text);
  // Cut at a character boundary.
  std::size_t chars = 0, at = 0;
  // Each round steps over one lead byte and then its continuation bytes (10xxxxxx), so a two-byte
  // "é" counts as one character and is never split. The "…" comes on top of the limit.
  while (at < text.size() && chars < MOST_SHOWN) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  return std::string(text.substr(0, at)) + "…";
}

// Bytes outside A to Z are untouched, so UTF-8 stays intact and the length does not change.
std::string StoreText::lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool StoreText::holds(std::string_view text, std::string_view part) {
  // An empty part is held by every text, so an empty search matches everything.
  return part.empty() || lower(text).find(lower(part)) != std::string::npos;
}

std::string StoreText::trim(std::string_view text) {
  const auto a = text.find_first_not_of(" \t\r\n");
  // A text of blanks alone has no first character to keep, and the length below could not be
  // worked out from it.
  if (a == std::string_view::npos) return "";
  const auto b = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(a, b - a + 1));
}

std::string StoreText::mark(std::string_view state) {
  if (state == "changed") return "~";
  if (state == "new") return "+";
  if (state == "removed") return "-";
  if (state == "same") return "=";
  return "";
}

Color StoreText::colour(std::string_view state) {
  if (state == "changed") return DevType::WARN;
  if (state == "new") return DevType::GOOD;
  if (state == "removed") return DevType::BAD;
  if (state == "same") return DevType::DIM;
  return DevType::TEXT;
}

std::string StoreText::str(const json& o, std::string_view key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double StoreText::number(const json& o, std::string_view key) {
  if (!o.is_object()) return 0;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return 0;
  const double d = it->get<double>();
  // An infinite or NaN number would upset later arithmetic and integer casts, so it reads as 0.
  return std::isfinite(d) ? d : 0;
}

bool StoreText::yes(const json& o, std::string_view key) {
  if (!o.is_object()) return false;
  auto it = o.find(key);
  // Only a JSON true counts; 1 or the text "true" gives false.
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// A field missing on both sides compares equal, as two empty texts. Anything that is not an object
// matches nothing, not even itself.
bool StoreText::same_store(const json& a, const json& b) {
  return a.is_object() && b.is_object() && str(a, "kind") == str(b, "kind") && str(a, "store") == str(b, "store") &&
         str(a, "scope") == str(b, "scope");
}

bool StoreText::same_key(const json& a, const json& b) { return same_store(a, b) && str(a, "key") == str(b, "key"); }

bool StoreText::ok(const json& reply) { return yes(reply, "ok"); }

std::string StoreText::why(const json& reply) {
  // An empty reason and a reply that is not an object both end in the fallback text.
  std::string w = str(reply, "why");
  return w.empty() ? "The server did not answer" : w;
}

}  // namespace kiv
