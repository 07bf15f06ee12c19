/*
 * Scans the script from top to bottom in one pass and gives one list of coloured byte runs per
 * input line. At each position it tries a comment, a string, a number and then a word; what fits
 * none of them is stepped over uncoloured. Two flags live longer than a line: one for a block
 * comment still open, one for a "function" keyword still waiting for its name. The lines must
 * therefore come together and in order, since a slice starting inside a block comment would be
 * coloured as code.
 */
#include "dev/luau_colours.h"

#include <array>
#include <cctype>

#include "dev/dev_type.h"

namespace kiv {

namespace {

constexpr std::array<std::string_view, 24> KEYWORDS = {
    "and",   "break",  "continue", "do",   "else", "elseif", "end",   "export",
    "false", "for",    "function", "if",   "in",   "local",  "nil",   "not",
    "or",    "repeat", "return",   "then", "true", "type",   "until", "while"};

// The cast matters: these character functions are undefined for negative values, which bytes above
// 127 become where char is signed.
bool word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool LuauColours::keyword(std::string_view word) {
  for (auto k : KEYWORDS)
    if (k == word) return true;
  return false;
}

std::vector<std::vector<LuauColours::Span>> LuauColours::of(const std::vector<std::string>& lines) {
  std::vector<std::vector<Span>> out(lines.size());
  bool in_block = false;        // inside a block comment that began on an earlier line
  bool after_function = false;  // the last word was "function": the next name is its name
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string& s = lines[l];
    auto& spans = out[l];
    const int n = int(s.size());
    int i = 0;
    auto add = [&](int from, int to, Color c) {
      if (to > from) spans.push_back({from, to, c});
    };
    // The run includes the closing brackets. For "abc ]] x" they are found at 4, so the run is [0,
    // 6) and scanning goes on at 6; without them the whole line is dim and the flag stays set.
    if (in_block) {
      std::size_t close = s.find("]]");
      int end = close == std::string::npos ? n : int(close) + 2;
      add(0, end, DevType::DIM);
      in_block = close == std::string::npos;
      i = end;
    }
    while (i < n) {
      char c = s[std::size_t(i)];
      if (c == '-' && i + 1 < n && s[std::size_t(i + 1)] == '-') {
        // `compare` clamps its length at the end of the line, so a bare "--" there simply fails to
        // match and becomes a line comment.
        if (s.compare(std::size_t(i), 4, "--[[") == 0) {
          std::size_t close = s.find("]]", std::size_t(i) + 4);
          int end = close == std::string::npos ? n : int(close) + 2;
          add(i, end, DevType::DIM);
          in_block = close == std::string::npos;
          i = end;
        } else {
          add(i, n, DevType::DIM);
          i = n;
        }
        continue;
      }
      if (c == '"' || c == '\'' || c == '`') {
        int j = i + 1;
        while (j < n && s[std::size_t(j)] != c) j += s[std::size_t(j)] == '\\' ? 2 : 1;
        // An escape skips two bytes, so a backslash at the end of the line leaves j one past n.
        // The clamp keeps the run inside the line.
        int end = j < n ? j + 1 : n;
        add(i, end, DevType::GOOD);
        i = end;
        after_function = false;
        continue;
      }
      if (digit(c) || (c == '.' && i + 1 < n && digit(s[std::size_t(i + 1)]))) {
        // A sign belongs to the number only straight after an e, so "1e-5" is one run while "1-2"
        // gives two.
        int j = i + 1;
        // Hex digits, exponents and separators are all part of the number's run.
        while (j < n && (word_char(s[std::size_t(j)]) || s[std::size_t(j)] == '.' ||
                         ((s[std::size_t(j)] == '+' || s[std::size_t(j)] == '-') &&
                          (s[std::size_t(j - 1)] == 'e' || s[std::size_t(j - 1)] == 'E'))))
          ++j;
        add(i, j, DevType::WARN);
        i = j;
        continue;
      }
      if (word_start(c)) {
        int j = i + 1;
        while (j < n && word_char(s[std::size_t(j)])) ++j;
        std::string_view word(s.data() + i, std::size_t(j - i));
        if (keyword(word)) {
          add(i, j, DevType::PINK);
          after_function = word == "function";
        } else {
          // Blanks may stand between a name and its parenthesis. In "function a.b" the a is
          // followed by a dot, so it stays uncoloured and the flag survives to colour b.
          int k = j;
          while (k < n && (s[std::size_t(k)] == ' ' || s[std::size_t(k)] == '\t')) ++k;
          bool called = k < n && s[std::size_t(k)] == '(';
          bool dotted = k < n && (s[std::size_t(k)] == '.' || s[std::size_t(k)] == ':');
          // The name a "function" keyword defines (its last part when dotted), or a name called.
          if (called || (after_function && !dotted)) add(i, j, DevType::BLUE);
          if (!dotted) after_function = false;
        }
        i = j;
        continue;
      }
      // Blanks, dots and colons keep the flag alive between the parts of a name. Anything else
      // ends the wait, such as the parenthesis of an unnamed function, whose first parameter would
      // otherwise be coloured as its name.
      if (c != ' ' && c != '\t' && c != '.' && c != ':') after_function = false;
      ++i;
    }
  }
  return out;
}

}  // namespace kiv
