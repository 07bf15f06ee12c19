/*
 * Turns sectioned settings into text and back, and stores that text plain or sealed under a pass
 * phrase. Writing walks the nested maps and formats each value so that reading restores the same
 * type. Reading goes line by line through small helpers that consume a string_view from the front,
 * so one helper starts where the last stopped. Loads clear the old content first, then hand the
 * text to one shared parser. The encrypted pair adds only a header, a derived key and the sealing
 * around that same text.
 */
#include "platform/config_file.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kiv {

namespace {

// Encrypted file: MAGIC, VERSION, salt, then Crypto::seal's nonce + ciphertext + tag. The
// header is sealed as associated data, so it cannot be changed unnoticed either.
constexpr std::string_view MAGIC = "KIVC";
constexpr char VERSION = 1;
constexpr std::size_t SALT_SIZE = 16;
// Comes to 4 + 1 + 16 = 21 bytes. Loading cuts the file at this offset, so a change here leaves
// files already saved unreadable.
constexpr std::size_t HEADER_SIZE = MAGIC.size() + 1 + SALT_SIZE;
// About 5 ms of PBKDF2 on a desktop core: cheap enough for a read on every use, costly enough
// to slow guessing of a weak pass phrase.
constexpr int ITERATIONS = 10000;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The characters shut out here have a meaning of their own in a line: header, assignment, quote,
// escape or comment. strchr would also find the terminating NUL, but the range test has ruled that
// out by then.
bool is_bare(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::strchr("[]=\"\\;#", c) == nullptr;
}

void trim_front(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

// Drops a carriage return too, so text with CRLF line ends reads the same as text with LF.
void trim_back(std::string_view& s) {
  while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
}

void write_quoted(std::string& out, std::string_view s) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass for a
    // control character below.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          // High half first, so byte 0x1f becomes the digits 1 and f. Small values get two digits
          // as well, since read_quoted() takes exactly two.
          out.push_back(DIGITS[u >> 4]);
          out.push_back(DIGITS[u & 0xF]);
        } else {
          out.push_back(c);  // bytes from 0x80 up pass as they are, so UTF-8 stays readable
        }
    }
  }
  out.push_back('"');
}

// An empty name is quoted too: read_name() refuses an empty bare run but reads a pair of quotes as
// an empty name.
void write_name(std::string& out, std::string_view name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), is_bare)) {
    out += name;
  } else {
    write_quoted(out, name);
  }
}

// The last branch uses std::get, which throws on another type, so an alternative added to Value
// needs its own branch before it.
void write_value(std::string& out, const ConfigFile::Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    write_quoted(out, *s);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    out += *b ? "true" : "false";
  } else if (const auto* d = std::get_if<double>(&value)) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);  // shortest exact form
    std::string_view digits(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
    out += digits;
    // "100" would read back as a whole number; inf and nan are reals already.
    if (digits.find_first_of(".eEin") == std::string_view::npos) out += ".0";
  } else {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<std::int64_t>(value));
    if (ec == std::errc()) out.append(buffer, end);
  }
}

// Answers 0 to 15, or -1 for anything else. Capitals are taken too, though write_quoted() emits
// small letters.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at the front of `s` and consumes it. Nothing when it is unterminated or
// holds an unknown escape.
std::optional<std::string> read_quoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') {
      // i is already past the closing quote, so it is the length to consume: 4 for a quoted ab.
      // This is the only place that changes s; a failed read leaves it as it was.
      s.remove_prefix(i);
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i >= s.size()) return std::nullopt;
    char e = s[i++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        // i stands just past the x here, and two characters must follow. A closing quote among
        // them fails as a non-digit.
        if (i + 2 > s.size()) return std::nullopt;
        int hi = hex_digit(s[i]);
        int lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// A section name or key: quoted, or a run of bare characters. Consumes it from `s`.
std::optional<std::string> read_name(std::string_view& s) {
  if (!s.empty() && s.front() == '"') return read_quoted(s);
  std::size_t n = 0;
  while (n < s.size() && is_bare(s[n])) ++n;
  if (n == 0) return std::nullopt;
  std::string out(s.substr(0, n));
  s.remove_prefix(n);
  return out;
}

// The whole of `s` (trimmed) as one value.
std::optional<ConfigFile::Value> read_value(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '"') {
    auto text = read_quoted(s);
    // Only blanks may follow the closing quote, so a remark after a value makes the line broken.
    trim_front(s);
    if (!text || !s.empty()) return std::nullopt;
    return ConfigFile::Value(std::move(*text));
  }
  if (s == "true") return ConfigFile::Value(true);
  if (s == "false") return ConfigFile::Value(false);
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // The sign is set aside only for the digit test; from_chars gets the whole text, so -12 keeps
  // its sign. A lone minus leaves no digits and then fails as a real.
  std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Digits only: a whole number, or broken when out of range (never quietly a real).
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last) return std::nullopt;
    return ConfigFile::Value(n);
  }
  double d = 0;
  // from_chars ignores the locale, so the decimal mark is a point everywhere, and it accepts the
  // inf and nan that write_value() may emit. Stopping early, as at the x in 1.5x, or leaving the
  // range of a double makes the value broken.
  auto [end, ec] = std::from_chars(first, last, d);
  if (ec != std::errc() || end != last) return std::nullopt;
  return ConfigFile::Value(d);
}

}  // namespace

std::optional<ConfigFile::Value> ConfigFile::value(std::string_view section, std::string_view key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

namespace {

// get_if matches the held type and converts nothing: a stored whole number 5, asked for with a
// default of 2.5, answers 2.5.
template <typename T>
T typed(const std::optional<ConfigFile::Value>& value, T fallback) {
  if (value) {
    if (const T* v = std::get_if<T>(&*value)) return *v;
  }
  return fallback;
}

}  // namespace

std::string ConfigFile::get(std::string_view section, std::string_view key, std::string_view fallback) const {
  return typed(value(section, key), std::string(fallback));
}

// Without this overload a string literal would pick the bool one, because pointer to bool is a
// standard conversion and beats the one to string_view. A null fallback counts as empty text.
std::string ConfigFile::get(std::string_view section, std::string_view key, const char* fallback) const {
  return get(section, key, std::string_view(fallback ? fallback : ""));
}

bool ConfigFile::get(std::string_view section, std::string_view key, bool fallback) const {
  return typed(value(section, key), fallback);
}

double ConfigFile::get(std::string_view section, std::string_view key, double fallback) const {
  return typed(value(section, key), fallback);
}

std::int64_t ConfigFile::get(std::string_view section, std::string_view key, std::int64_t fallback) const {
  return typed(value(section, key), fallback);
}

// Lets a plain int default compile: int converts equally well to bool, double and int64_t, so the
// call would otherwise be ambiguous.
std::int64_t ConfigFile::get(std::string_view section, std::string_view key, int fallback) const {
  return get(section, key, static_cast<std::int64_t>(fallback));
}

// Creates a section only together with a key. Setting a key again replaces the value and possibly
// its type, so of duplicate lines in a parsed text the last readable one counts.
void ConfigFile::set(std::string_view section, std::string_view key, Value value) {
  auto s = sections_.find(section);
  if (s == sections_.end()) s = sections_.emplace(std::string(section), decltype(s->second){}).first;
  auto k = s->second.find(key);
  if (k == s->second.end()) {
    s->second.emplace(std::string(key), std::move(value));
  } else {
    k->second = std::move(value);
  }
}

bool ConfigFile::has(std::string_view section, std::string_view key) const {
  return value(section, key).has_value();
}

bool ConfigFile::erase(std::string_view section, std::string_view key) {
  auto s = sections_.find(section);
  if (s == sections_.end()) return false;
  auto k = s->second.find(key);
  if (k == s->second.end()) return false;
  s->second.erase(k);
  // Keeps the rule that no stored section is empty; empty() and sections() rely on it.
  if (s->second.empty()) sections_.erase(s);
  return true;
}

void ConfigFile::clear() { sections_.clear(); }

bool ConfigFile::empty() const { return sections_.empty(); }

std::vector<std::string> ConfigFile::sections() const {
  std::vector<std::string> out;
  out.reserve(sections_.size());
  for (const auto& [name, keys] : sections_) out.push_back(name);
  return out;
}

std::vector<std::string> ConfigFile::keys(std::string_view section) const {
  std::vector<std::string> out;
  auto s = sections_.find(section);
  if (s == sections_.end()) return out;
  out.reserve(s->second.size());
  for (const auto& [key, value] : s->second) out.push_back(key);
  return out;
}

// Both map levels are sorted, so the order in which keys were set does not show in the text.
std::string ConfigFile::text() const {
  std::string out;
  for (const auto& [name, keys] : sections_) {
    if (!out.empty()) out.push_back('\n');
    out.push_back('[');
    write_name(out, name);
    out += "]\n";
    for (const auto& [key, value] : keys) {
      write_name(out, key);
      out.push_back('=');
      write_value(out, value);
      out.push_back('\n');
    }
  }
  return out;
}

bool ConfigFile::parse(std::string_view text) { return parse_from(text, "settings text"); }

bool ConfigFile::parse_from(std::string_view text, const std::string& origin) {
  clear();
  if (text.find('\0') != std::string_view::npos) {
    log::warning(origin + " is not a settings text");
    return false;
  }
  std::string section;
  bool in_section = false;  // false before the first header and after a broken one
  int line_no = 0;
  int content = 0;
  int good = 0;
  int broken = 0;
  int first_broken = 0;
  auto fail = [&] {
    if (broken++ == 0) first_broken = line_no;
  };
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // npos means a last line without a newline: substr() took the rest, and removing all of it
    // here ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_no;
    trim_front(line);
    trim_back(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    ++content;
    if (line.front() == '[') {
      line.remove_prefix(1);
      trim_front(line);
      auto name = read_name(line);
      trim_front(line);
      // Exactly the closing bracket may be left after the name: [audio] and [ audio ] pass, while
      // [audio] followed by a remark does not.
      if (name && line == "]") {
        section = std::move(*name);
        in_section = true;
        // A good header counts as a readable line, so a text of headers alone is accepted, though
        // it leaves no sections.
        ++good;
      } else {
        in_section = false;
        fail();
      }
      continue;
    }
    auto key = read_name(line);
    trim_front(line);
    // The emptiness test has to come before front(), which is undefined on an empty view.
    // Well-formed keys under a broken header end here too and are counted as broken.
    if (!in_section || !key || line.empty() || line.front() != '=') {
      fail();
      continue;
    }
    line.remove_prefix(1);
    trim_front(line);
    auto value = read_value(line);
    if (!value) {
      fail();
      continue;
    }
    set(section, *key, std::move(*value));
    ++good;
  }
  // Blank or comment-only text has no content and passes as empty settings. With content but
  // nothing good, set() was never reached, so the object is still empty.
  if (content > 0 && good == 0) {
    log::warning(origin + " holds no readable settings line");
    return false;
  }
  if (broken > 0) {
    log::warning(origin + ": skipped " + std::to_string(broken) + " broken line(s), the first at line " +
                 std::to_string(first_broken));
  }
  return true;
}

bool ConfigFile::load(const std::filesystem::path& path) {
  // parse_from() clears as well, but a failed read returns before reaching it.
  clear();
  auto bytes = Files::read(path);
  if (!bytes) return false;
  return parse_from(*bytes, path.string());
}

bool ConfigFile::save(const std::filesystem::path& path) const { return Files::write_atomic(path, text()); }

bool ConfigFile::load_encrypted(const std::filesystem::path& path, std::string_view pass) {
  clear();
  auto bytes = Files::read(path);
  if (!bytes) return false;
  std::string_view data = *bytes;
  // The length is tested first, so the version byte is in range when indexed and the cuts below
  // stay within the data.
  if (data.size() < HEADER_SIZE + Crypto::NONCE_SIZE + Crypto::TAG_SIZE || !data.starts_with(MAGIC) ||
      data[MAGIC.size()] != VERSION) {
    log::warning(path.string() + " is not an encrypted settings file");
    return false;
  }
  std::string_view header = data.substr(0, HEADER_SIZE);
  // The salt starts at offset 5, after MAGIC and the version. The iteration count is not stored in
  // the file, so changing ITERATIONS keeps files saved earlier from opening.
  auto key = Crypto::derive_key(pass, header.substr(MAGIC.size() + 1), ITERATIONS);
  if (!key) return false;
  auto plain = Crypto::open(*key, data.substr(HEADER_SIZE), header);
  // Done before the result is looked at, so the key is cleared on the failing path too.
  Crypto::wipe(key->data(), key->size());
  if (!plain) {
    log::warning("could not open " + path.string() + " with its pass phrase");
    return false;
  }
  bool ok = parse_from(*plain, path.string());
  // The parsed values live on in sections_; this clears only the decrypted text they were read
  // from.
  Crypto::wipe(plain->data(), plain->size());
  return ok;
}

bool ConfigFile::save_encrypted(const std::filesystem::path& path, std::string_view pass) const {
  // A fresh salt at each save gives a different key for the same pass phrase. Loading takes it
  // back from the header. A short answer from random_bytes() ends the save before the file is
  // touched.
  std::string salt = Crypto::random_bytes(SALT_SIZE);
  if (salt.size() != SALT_SIZE) return false;
  auto key = Crypto::derive_key(pass, salt, ITERATIONS);
  if (!key) return false;
  std::string header;
  header += MAGIC;
  header.push_back(VERSION);
  header += salt;
  std::string plain = text();
  auto sealed = Crypto::seal(*key, plain, header);
  // Key and plain text are wiped ahead of the check, so a failed seal clears them as well.
  Crypto::wipe(key->data(), key->size());
  Crypto::wipe(plain.data(), plain.size());
  if (!sealed) return false;
  return Files::write_atomic(path, header + *sealed, 0600);
}

}  // namespace kiv
