#pragma once
// Redaction of log text before it leaves the computer: crash reports and trouble notes carry
// the tail of a run's log to the hub, and a log line may hold the player's home folder, names of
// other players, an e-mail address, an address with its query, or a token, ticket or code. What
// identifies a person or grants access is replaced; what helps to find a fault stays.
//
// Everything here counts characters (UTF-8 code points), never bytes: a name of two Cyrillic
// letters is two characters long, and a line is never cut inside a character.
#include <string>
#include <string_view>
#include <vector>

namespace kiv::diag {

// The most lines `clean` keeps (the last ones) and the most characters of one line.
constexpr std::size_t CLEAN_LINES = 40;
constexpr std::size_t CLEAN_CHARS = 300;

// The log text as redacted lines, for the player names given, with the home folder taken from
// the environment (USERPROFILE on Windows, HOME elsewhere):
//   1. the home folder, also with its backslashes as slashes, becomes "~"; then the user's
//      folder name after a slash or backslash, in any letter case, becomes "~" (each only when
//      longer than 2 characters);
//   2. each player name longer than 2 characters becomes "(player)";
//   3. empty lines are dropped and the last CLEAN_LINES kept;
//   4. in each line an e-mail-like word, an address's query, an IP address, the value after a
//      word such as "token=" or "code:", and a run of 28 or more letters, digits, "_" and "-"
//      each become "…"; the line is cut to CLEAN_CHARS characters.
std::vector<std::string> clean(std::string_view text, const std::vector<std::string>& names);
// The same with the home folder given ("" for none).
std::vector<std::string> clean(std::string_view text, const std::vector<std::string>& names,
                               std::string_view home);
// One line through step 4 alone (the health report's error texts take this too).
std::string clean_line(std::string_view line);

// Characters (code points) in UTF-8 text; a byte that starts no character counts as one.
std::size_t chars(std::string_view text);
// The first `most` characters of UTF-8 text.
std::string_view cut_chars(std::string_view text, std::size_t most);

}  // namespace kiv::diag
