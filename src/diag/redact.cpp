/*
 * Takes personal and secret parts out of log text before it is passed on. `clean` first replaces
 * the home folder, the user's folder name and the player names over the whole text, then keeps the
 * last non-blank lines and sends each through `clean_line`. That function applies pattern passes
 * in turn, each working on the result of the one before. The passes rest on two walkers:
 * `by_words` hides the tail of a word, `by_runs` a whole run of characters from one set.
 */
#include "diag/redact.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace kiv::diag {

namespace {

constexpr std::string_view GONE = "\xE2\x80\xA6";  // "…"
// Counted in characters of `token_char`: a run of 27 stays, one of 28 is replaced.
constexpr std::size_t LONG_TOKEN = 28;

// UTF-8 bytes of the form 10xxxxxx continue a character; any other byte begins one.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving `at`, and the loop would never
  // end.
  if (from.empty()) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(s, at, hit - at);
    out += to;
  }
  out.append(s, at);
  s = std::move(out);
}

// `sep` + name in any ASCII letter case becomes `sep` + "~".
void replace_folder(std::string& s, char sep, std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The length test comes first, so the comparison below cannot run past the end of the text.
    if (s[i] == sep && i + 1 + name.size() <= s.size()) {
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(s[i + 1 + k]) == lower(name[k]);
      if (same) {
        out += sep;
        out += '~';
        i += 1 + name.size();
        continue;
      }
    }
    out += s[i++];
  }
  s = std::move(out);
}

// Word by word (runs without blanks): a word for which `hide` answers where its secret part
// begins (npos: nothing) keeps what comes before and gets "…" for the rest.
template <class Hide>
std::string by_words(std::string_view line, Hide hide) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (space(line[i])) {
      out += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && !space(line[end])) ++end;
    std::string_view word = line.substr(i, end - i);
    std::size_t from = hide(word);
    if (from == std::string_view::npos) {
      out += word;
    } else {
      out += word.substr(0, from);
      out += GONE;
    }
    i = end;
  }
  return out;
}

// An e-mail-like word: something, "@", something, ".", something.
std::size_t email(std::string_view w) {
  // Searching from 1 demands a character before the "@", and `at + 2` one between "@" and dot. A
  // match answers 0, which hides the whole word, not just the part after the "@".
  for (std::size_t at = w.find('@', 1); at != std::string_view::npos; at = w.find('@', at + 1)) {
    std::size_t dot = w.find('.', at + 2);
    if (dot != std::string_view::npos && dot + 1 < w.size()) return 0;
  }
  return std::string_view::npos;
}

// An address's query and fragment: the text after the first "?" or "#" of a word with "://".
std::size_t query(std::string_view w) {
  std::size_t scheme = w.find("://");
  if (scheme == std::string_view::npos) return std::string_view::npos;
  std::size_t q = w.find_first_of("?#", scheme + 3);
  return q == std::string_view::npos || q + 1 >= w.size() ? std::string_view::npos : q + 1;
}

// The value after a secret's name: "token=…", "ticket: …" (the name in any letter case).
std::size_t keyed(std::string_view w) {
  static constexpr std::string_view NAMES[] = {"token",    "ticket", "code", "secret",
                                               "password", "bearer", "key"};
  std::string low(w);
  for (char& c : low) c = lower(c);
  for (std::string_view n : NAMES)
    for (std::size_t at = low.find(n); at != std::string::npos; at = low.find(n, at + 1)) {
      std::size_t after = at + n.size();
      // The name must begin a word part, with "_" counting as a break: "access_token=x" matches,
      // while "monkey=x" does not, as "n" stands before "key".
      bool starts = at == 0 || !token_char(low[at - 1]) || low[at - 1] == '_';
      if (starts && after + 1 < low.size() && (low[after] == '=' || low[after] == ':')) return after + 1;
    }
  return std::string_view::npos;
}

// Runs of characters from `in` that `is_secret` judges are replaced by "…".
template <class In, class Secret>
std::string by_runs(std::string_view line, In in, Secret is_secret) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!in(line[i])) {
      out += line[i++];
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && in(line[end])) ++end;
    std::string_view run = line.substr(i, end - i);
    if (is_secret(run))
      out += GONE;
    else
      out += run;
    i = end;
  }
  return out;
}

bool ipv4(std::string_view run) {
  // Four groups of 1 to 3 digits, with an optional ":port" after them.
  int groups = 0, digits = 0;
  std::size_t i = 0;
  for (; i < run.size() && run[i] != ':'; ++i) {
    if (run[i] == '.') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else if (run[i] >= '0' && run[i] <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return digits > 0 && groups == 3;
}

bool ipv6(std::string_view run) {
  // Hex groups between colons: either "::" somewhere or eight groups, and at least two colons,
  // so that a time of day such as 12:30:45 is not taken for one.
  std::size_t colons = std::count(run.begin(), run.end(), ':');
  if (colons < 2) return false;
  bool gap = run.find("::") != std::string_view::npos;
  // Seven colons separate eight groups. "12:30:45" has two and no "::", so it stays, while "::1"
  // passes through `gap`.
  if (!gap && colons < 7) return false;
  return std::any_of(run.begin(), run.end(), [](char c) { return hex(c) || c == ':'; }) &&
         std::all_of(run.begin(), run.end(), [](char c) { return hex(c) || c == ':' || c == '.'; });
}

}  // namespace

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += continuation(c) ? 0 : 1;
  return n;
}

std::string_view cut_chars(std::string_view text, std::size_t most) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuation(static_cast<unsigned char>(text[i]))) continue;
    // Cuts only where a new character begins, so no UTF-8 sequence is split: "éab" with `most` 2
    // gives the three bytes of "éa".
    if (n++ == most) return text.substr(0, i);
  }
  return text;
}

std::string clean_line(std::string_view line) {
  std::string s = by_words(line, email);
  s = by_words(s, query);
  s = by_runs(
      s, [](char c) { return hex(c) || c == '.' || c == ':'; },
      [](std::string_view r) { return ipv4(r) || ipv6(r); });
  s = by_words(s, keyed);
  // The "…" left by earlier passes is no token character, so it separates runs and is never itself
  // counted into one.
  s = by_runs(s, token_char, [](std::string_view r) { return r.size() >= LONG_TOKEN; });
  // Shortening comes last: cut earlier, a long token at the limit could fall below LONG_TOKEN and
  // stay readable.
  return std::string(cut_chars(s, CLEAN_CHARS));
}

std::vector<std::string> clean(std::string_view text, const std::vector<std::string>& names,
                               std::string_view home) {
  std::string s(text);
  // A home such as "/" would turn every slash in the text into "~", so very short ones are left
  // out.
  if (chars(home) > 2) {
    // Runs before the player names: if a player is called like the user, replacing the name first
    // would break up the path and the home folder would no longer match.
    replace_all(s, home, "~");
    std::string slashed(home);
    // Also catches a Windows home that was written with forward slashes.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    replace_all(s, slashed, "~");
    std::string_view trimmed = home;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
    std::size_t sep = trimmed.find_last_of("/\\");
    // The last folder of the home, "anna" for "/home/anna/", is looked for on its own because it
    // can also occur in paths outside the home.
    std::string_view user = sep == std::string_view::npos ? trimmed : trimmed.substr(sep + 1);
    if (chars(user) > 2) {
      replace_folder(s, '/', user);
      replace_folder(s, '\\', user);
    }
  }
  for (const std::string& name : names)
    if (chars(name) > 2) replace_all(s, name, "(player)");

  // The views point into `s`, which must not change from here on.
  std::deque<std::string_view> lines;
  std::string_view rest = s;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (std::all_of(line.begin(), line.end(), space)) continue;
    lines.push_back(line);
    // Dropping from the front keeps the newest lines, and as blank ones were skipped before, they
    // use up no place.
    if (lines.size() > CLEAN_LINES) lines.pop_front();
  }
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string_view line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(clean_line(line));
  }
  return out;
}

std::vector<std::string> clean(std::string_view text, const std::vector<std::string>& names) {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  // With the variable unset the home is empty, and the three-character test skips all folder
  // replacement.
  return clean(text, names, home ? std::string_view(home) : std::string_view());
}

}  // namespace kiv::diag
