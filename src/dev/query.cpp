/*
 * Compiles a line of search text into terms and tests things against them. compile splits the text
 * at spaces and picks a kind for each word; holds then reads the matching fact through Thing and
 * stops at the first term that fails. Attribute and property values go through compare, a property
 * by way of component first. Nothing is kept between calls, so compiled terms can be reused for
 * many things.
 */
#include "dev/query.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace kiv {

namespace {

using json = nlohmann::json;

// The casts matter: the character tests are undefined for negative values, which a plain char may
// hold for non-ASCII text.
bool key_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool op_char(char c) { return c == ':' || c == '=' || c == '>' || c == '<'; }

}  // namespace

std::string Query::lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<double> Query::number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars does not accept a leading plus, so "+5" needs it removed. The check below demands
  // that the whole text is used, so "5x" fails, and it turns away "inf" and "nan", which do parse.
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::vector<Query::Term> Query::compile(std::string_view text,
                                        const std::function<Id(std::string_view)>& resolve) {
  std::vector<Term> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Only spaces divide words and there is no quoting: "Material=Dark Oak" gives a property term
    // wanting "Dark" and a name term "oak".
    std::size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view word = text.substr(i, j - i);
    i = j;
    Term t;
    if (word.front() == '#') {
      t.kind = Kind::id;
      t.text = std::string(word.substr(1));
      // Without a resolver the id is 0, which holds never matches.
      t.id = resolve ? resolve(word.substr(1)) : 0;
      out.push_back(std::move(t));
      continue;
    }
    // A key: an optional "@", a letter or "_", then letters, digits, "_" or ".".
    std::size_t k = word.front() == '@' ? 1 : 0;
    bool keyed = k < word.size() && key_start(word[k]);
    if (keyed) {
      ++k;
      while (k < word.size() && key_char(word[k])) ++k;
    }
    const bool attribute = word.front() == '@';
    if (keyed && k < word.size() && op_char(word[k])) {
      std::string key(word.substr(0, k));
      // The operator is one character and all after it is the value, so "a=b=c" compares a with
      // "b=c".
      t.op = std::string(1, word[k]);
      t.value = std::string(word.substr(k + 1));
      // The key still carries its "@" here, so "@tag:X" is an attribute and not a tag. The class
      // keys need ":", so "type=X" becomes a property named type.
      if ((key == "t" || key == "type" || key == "class") && t.op == ":") {
        t.kind = Kind::cls;
        t.text = lower(t.value);
      } else if (key == "is") {
        t.kind = Kind::is;
        t.text = t.value;
      } else if (key == "tag") {
        t.kind = Kind::tag;
        t.text = t.value;
      } else if (attribute) {
        t.kind = Kind::attribute;
        t.text = key.substr(1);
      } else {
        t.kind = Kind::property;
        std::size_t dot = key.find('.');
        t.text = key.substr(0, dot);
        if (dot != std::string::npos) {
          std::size_t next = key.find('.', dot + 1);
          // Keeps just the piece between the first two dots: "Size.Y" gives the part "Y", and
          // "A.B.C" gives "B".
          t.part = key.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
        }
      }
    } else if (attribute && keyed && k == word.size()) {
      // No operator is stored, which compare reads as a test for presence.
      t.kind = Kind::attribute;
      t.text = std::string(word.substr(1));
    } else {
      t.kind = Kind::name;
      t.text = lower(word);
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool Query::compare(const json& value, std::string_view op, std::string_view wanted,
                    const std::function<std::string(const json&)>& show) {
  // Comes before the presence test, so a null value counts as absent.
  if (value.is_null() || value.is_discarded()) return false;
  if (op.empty()) return true;
  const bool numeric = value.is_number() && std::isfinite(value.get<double>());
  auto want = number(wanted);
  if (op == ">" || op == "<") {
    if (!numeric || !want) return false;
    double v = value.get<double>();
    return op == ">" ? v > *want : v < *want;
  }
  std::string shown = lower(show ? show(value) : value.dump());
  std::string w = lower(wanted);
  // An empty wanted text is found in every text, so "Material:" matches whatever value is not
  // null.
  if (op == ":") return shown.find(w) != std::string::npos;
  if (op == "=") {
    if (shown == w) return true;
    if (!numeric || !want) return false;
    double v = value.get<double>();
    // The tolerance grows with the value but never falls below 0.00001: 1000005 equals a wanted
    // 1000000, since about 10 is allowed there.
    return std::fabs(v - *want) <= std::max(0.00001, 0.00001 * std::fabs(v));
  }
  return false;
}

json Query::component(const json& value, std::string_view part) {
  // The first element has to be a string tag, so components count from 1: "y" of ["v", 4, 5, 6] is
  // 5.
  if (part.empty() || !value.is_array() || value.empty() || !value[0].is_string()) return value;
  std::string p(part);
  for (char& c : p) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::size_t at = 0;
  bool needs_four = false;
  if (p == "X") {
    at = 1;
  } else if (p == "Y") {
    at = 2;
  } else if (p == "R") {
    at = 1, needs_four = true;
  } else if (p == "G") {
    at = 2, needs_four = true;
  } else if (p == "Z" || p == "B") {
    at = 3, needs_four = true;
  } else {
    return value;
  }
  // X and R share a position, but R, G, B and Z need three components. For ["v", 4, 5], X gives 4
  // while R gives null, which compare then rejects.
  if ((needs_four && value.size() <= 3) || at >= value.size()) return nullptr;
  return value[at];
}

bool Query::holds(const std::vector<Term>& terms, const Thing& thing) {
  auto show = [&thing](const json& v) { return thing.show(v); };
  // With no terms the loop never runs and everything matches.
  for (const Term& t : terms) {
    bool ok = false;
    switch (t.kind) {
      case Kind::name:
        ok = lower(thing.title()).find(t.text) != std::string::npos;
        break;
      case Kind::cls:
        ok = lower(thing.cls()) == t.text;
        break;
      case Kind::is:
        ok = thing.is(t.text);
        break;
      case Kind::id:
        // The test for 0 keeps an unresolved id from matching a thing whose own id is 0.
        ok = t.id != 0 && thing.id() == t.id;
        break;
      case Kind::tag:
        ok = thing.tagged(t.text);
        break;
      case Kind::attribute: {
        auto v = thing.attribute(t.text);
        ok = v && compare(*v, t.op, t.value, show);
        break;
      }
      case Kind::property:
        ok = compare(component(thing.prop(t.text), t.part), t.op, t.value, show);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace kiv
