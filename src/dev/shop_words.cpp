/*
 * Parses typed commands and builds the Luau line for an offer, keeping no state. Both rest on
 * whole(), which turns a word or a JSON value into an integer or nothing.
 */
#include "dev/shop_words.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace kiv {

using nlohmann::json;

std::optional<std::int64_t> ShopWords::whole(const std::string& word) {
  if (word.empty() || word.size() > 19) return std::nullopt;
  std::size_t i = word[0] == '-' ? 1 : 0;
  if (i == word.size()) return std::nullopt;
  for (std::size_t k = i; k < word.size(); ++k)
    if (word[k] < '0' || word[k] > '9') return std::nullopt;
  return std::stoll(word);
}

std::optional<std::int64_t> ShopWords::whole(const json& v) {
  if (v.is_number_integer()) {
    // Larger unsigned values would turn negative when read as signed.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Up to 9e15 a double still holds every whole number exactly. So 5.0 gives 5, while 5.5 and
    // infinity give nothing.
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9e15) return std::nullopt;
    return std::int64_t(d);
  }
  if (v.is_string()) return whole(v.get<std::string>());
  return std::nullopt;
}

// "group 55 200" gives kind Group, id 55 and on 200; without a third word, on stays true. Callers
// must test help before kind, since a bad third word sets help with the kind already filled in.
ShopWords::Command ShopWords::read(const std::string& text) {
  Command c;
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) {
    c.nothing = true;
    return c;
  }
  auto lower = [](std::string s) {
    for (char& ch : s)
      if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return s;
  };
  const std::string first = lower(words[0]);
  if (first == "user") {
    const auto n = words.size() > 1 ? whole(words[1]) : std::nullopt;
    if (!n) c.help = true;
    else c.user = *n;
    return c;
  }
  for (const char* kind : {"GamePass", "Asset", "Bundle", "Subscription", "Premium", "Group"})
    if (first == lower(kind)) c.kind = kind;
  if (c.kind.empty()) {
    c.help = true;
    return c;
  }
  if (c.kind == "Premium") {
    c.id = 0;
  } else if (words.size() < 2) {
    c.help = true;
    return c;
  } else if (c.kind == "Subscription") {
    // Subscription ids such as EXP-1 are texts, so they skip the number check.
    c.id = words[1];
  } else if (auto n = whole(words[1])) {
    c.id = *n;
  } else {
    c.help = true;
    return c;
  }
  if (words.size() > 2) {
    if (auto rank = whole(words[2]))
      c.on = *rank;
    else
      c.help = true;
  }
  return c;
}

std::string ShopWords::prompt(const std::string& kind) {
  if (kind == "GamePass") return "PromptGamePassPurchase";
  if (kind == "Product") return "PromptProductPurchase";
  if (kind == "Asset") return "PromptPurchase";
  if (kind == "Bundle") return "PromptBundlePurchase";
  return "";
}

std::optional<std::string> ShopWords::offer_line(const std::string& kind, const json& user, const json& id) {
  const std::string p = prompt(kind);
  const auto u = whole(user), i = whole(id);
  if (p.empty() || !u || !i) return std::nullopt;
  // The ids are printed from the parsed integers, not copied from the input. For GamePass, user 10
  // and id 123, the call ends in (assert(game.Players:GetPlayerByUserId(10), 'not here'), 123);
  // the assert stops it when that player has left.
  return "game:GetService('MarketplaceService'):" + p + "(assert(game.Players:GetPlayerByUserId(" +
         std::to_string(*u) + "), 'not here'), " + std::to_string(*i) + ")";
}

}  // namespace kiv
