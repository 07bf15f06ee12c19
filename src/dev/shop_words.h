#pragma once
// The Shop panel's rules that need no panel: what a typed command asks for, and the one line of
// Luau that offers an item in the game. Every id written into that line is checked to be a whole
// number first, so no text from the server or a field can change what the line does.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kiv {

class ShopWords {
 public:
  static constexpr const char* HELP =
      "GamePass 123, Asset 1, Bundle 1, Subscription EXP-1, Premium, Group 55 200, user 1234";

  struct Command {
    bool nothing = false;       // nothing typed
    bool help = false;          // not understood: the help toast
    std::int64_t user = 0;      // "user N": look at this person
    std::string kind;           // else a kind to give
    nlohmann::json id;          // its id (a number, or a text for subscriptions)
    nlohmann::json on = true;   // true, or a group rank
  };
  static Command read(const std::string& text);
  // A whole number written as digits (an optional leading minus), within 64 bits.
  static std::optional<std::int64_t> whole(const std::string& word);
  // A value from the server or a row that must be a whole number: an integer, a real without a
  // fraction, or a text of digits; nothing otherwise.
  static std::optional<std::int64_t> whole(const nlohmann::json& v);
  // The purchase prompt for a kind, or empty when the kind offers nothing.
  static std::string prompt(const std::string& kind);
  // The line run on the server, or nothing when the kind offers nothing or an id is not a whole
  // number.
  static std::optional<std::string> offer_line(const std::string& kind, const nlohmann::json& user,
                                               const nlohmann::json& id);
};

}  // namespace kiv
