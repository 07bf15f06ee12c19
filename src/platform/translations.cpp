/*
 * Holds the translation tables and the current language in static storage. A look-up finds the
 * table for locale_, then the text in it, and a miss at either step gives back the source text.
 */
#include "platform/translations.h"

#include <cctype>
#include <cstdlib>

namespace kiv {

std::map<std::string, Translations::Table, std::less<>> Translations::tables_;
std::string Translations::locale_ = "en";

void Translations::install(const std::string& lang, Table table) { tables_[lang] = std::move(table); }

bool Translations::installed(std::string_view lang) { return tables_.find(lang) != tables_.end(); }

std::string Translations::tr(std::string_view text) {
  auto t = tables_.find(locale_);
  if (t != tables_.end()) {
    if (auto it = t->second.find(text); it != t->second.end()) return it->second;
  }
  return std::string(text);
}

bool Translations::has(std::string_view text) {
  auto t = tables_.find(locale_);
  return t != tables_.end() && t->second.find(text) != t->second.end();
}

std::string Translations::system_language() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string code;
    // Stops at the first character that is not a letter, so "pt_BR" gives "pt" and the region is
    // lost.
    for (const char* p = v; *p && std::isalpha(static_cast<unsigned char>(*p)); ++p)
      code += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    // The first non-empty variable decides: LC_ALL=C gives "" even when LANG names a language.
    if (code == "c" || code == "posix") return "";
    return code;
  }
  return "";
}

void Translations::clear() {
  tables_.clear();
  locale_ = "en";
}

}  // namespace kiv
