#pragma once
// The search language of the developer tools, compiled to terms that must all hold: words match
// titles; "t:", "type:" and "class:" test the class name; "is:" the class ancestry; "tag:" a tag;
// "@name" an attribute (with an operator, a comparison); "#id" one thing; any other "key op value"
// compares a property, a "." in the key picking a component of a vector or colour. Operators are
// ":" (contains), "=" (equals), ">" and "<" (numbers). The matcher reads the things it tests
// through `Thing`, so the same terms run over every kind of thing.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class Query {
 public:
  using json = nlohmann::json;
  using Id = std::int64_t;

  enum class Kind { name, cls, is, id, tag, attribute, property };
  struct Term {
    Kind kind = Kind::name;
    std::string text;   // name and class: lower case; is, tag: as written; attribute, property: the name
    std::string op;     // ":", "=", ">", "<", or empty for presence
    std::string value;  // the wanted text of a comparison
    std::string part;   // a property's component ("Y" of "Size.Y"), empty for the whole value
    Id id = 0;          // the thing an id term names; 0 names nothing
    bool operator==(const Term&) const = default;
  };

  // What the matcher reads of one thing.
  struct Thing {
    virtual ~Thing() = default;
    virtual Id id() const = 0;
    virtual std::string title() const = 0;
    virtual std::string cls() const = 0;
    // Whether the thing's flattened class chain holds the name, in exact letter case.
    virtual bool is(std::string_view ancestor) const = 0;
    virtual bool tagged(std::string_view tag) const = 0;
    // An attribute's value; none when the thing has no such attribute (or has none at all).
    virtual std::optional<json> attribute(std::string_view name) const = 0;
    // A property's value, null when there is none.
    virtual json prop(std::string_view key) const = 0;
    // The display text of a value.
    virtual std::string show(const json& value) const = 0;
  };

  // The hint the search field shows.
  static constexpr const char* HINT =
      "name  t:Class  is:BasePart  Material=Neon  Size.Y>10  @attribute  tag:X  #id";

  // The terms of a query; `resolve` names the thing an id text names (0 when none).
  static std::vector<Term> compile(std::string_view text, const std::function<Id(std::string_view)>& resolve);
  // A value against an operator and a wanted text; `show` gives its display text.
  static bool compare(const json& value, std::string_view op, std::string_view wanted,
                      const std::function<std::string(const json&)>& show);
  // The component `part` (X/R, Y/G, Z/B) of a tagged list value; the value whole for any other
  // part or value; null when the list is too short for it.
  static json component(const json& value, std::string_view part);
  // Every term holds for the thing.
  static bool holds(const std::vector<Term>& terms, const Thing& thing);

  static std::string lower(std::string_view text);
  static std::optional<double> number(std::string_view text);
};

}  // namespace kiv
