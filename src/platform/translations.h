#pragma once
// The translation service: tables of source text to translated text by language code, and the
// current language. Controls that translate their text automatically look it up here when they
// draw, so a change of language shows at once. Static only; main thread only.
#include <map>
#include <string>
#include <string_view>

namespace kiv {

class Translations {
 public:
  using Table = std::map<std::string, std::string, std::less<>>;

  static void install(const std::string& lang, Table table);
  static bool installed(std::string_view lang);
  static const std::string& locale() { return locale_; }
  static void set_locale(std::string lang) { locale_ = std::move(lang); }
  // The text in the current language, or the text itself without a match.
  static std::string tr(std::string_view text);
  // Whether the current language's table has the text.
  static bool has(std::string_view text);
  // The system's language code from the environment ("de" for LANG=de_DE.UTF-8), or "".
  static std::string system_language();
  static void clear();

 private:
  static std::map<std::string, Table, std::less<>> tables_;
  static std::string locale_;
};

}  // namespace kiv
