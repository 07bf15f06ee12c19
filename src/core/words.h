#pragma once
// The interface's languages. Screens are written in English; the English texts are the keys of
// one table that gives each its Russian text. `use` installs the tables into the translation
// service and picks the language; controls then show their texts in it. Texts composed at run
// time go through `say`; texts given per language (from places, players, servers) through `of`.
// Static only; main thread only.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiv {

class Words {
 public:
  // The languages offered: code and its name in that language.
  static const std::vector<std::pair<std::string, std::string>>& HAS();
  // English key and Russian text, in table order.
  static const std::vector<std::pair<std::string_view, std::string_view>>& RU();

  // "en" until the first `use`.
  static std::string lang;

  // Installs the translations on the first call and chooses the language: `how` when offered,
  // else the system's language when offered, else English.
  static void use(std::string_view how = "auto");

  using Arg = std::variant<long long, double, std::string>;
  // The text in the current language (itself without a translation), with printf-style
  // placeholders (%s, %d, %02d …) filled from `args` in order when any are given.
  static std::string say(std::string_view text, const std::vector<Arg>& args = {});
  // The text for the current language from a value given per language: an object of language
  // code to text (the current language, else "en", else its first entry), or a plain value.
  static std::string of(const nlohmann::json& value);
  // A size in megabytes: whole from 10 on, else one decimal (a comma in Russian).
  static std::string mb(double bytes);

  // Back to English with nothing installed (tests).
  static void reset();
};

}  // namespace kiv
