#pragma once
// The start screen and launcher. The screens come with the account and launcher subsystem; for
// now it keeps what the session and start-up read and write, and the failure note.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kiv {

class Main;

class Launch {
 public:
  // Set when the player left a game, so that start-up does not join at once.
  static bool stay;
  // The server version to show after a development mismatch.
  static std::string version;
  // The job shown on the loading screen.
  static std::string loading_job;
  // The last failure: {"title", "text", "update"}; survives the scene reload that follows it.
  static nlohmann::json note;

  // The loading screen's step ("server", "files", "map", "character", "around"); a step at or
  // before the shown one is ignored.
  static void step(std::string_view name);
  // The player's switch "Stats on join".
  static bool stats_on_join() { return false; }
  // The text for a client that does not match the server's version.
  static std::string version_error(std::string_view client, std::string_view server);
  // A failed join or an ended session: notes it, and leaves the game when the session ended or
  // the socket was live; otherwise back to the menu.
  static void failed(Main* main, const std::string& text, bool out, bool update);
  // Keeps the note, marks that the next start-up must not join by itself, and leaves the game.
  static void leave(Main* main, nlohmann::json note);

  static int shown_step;  // index of the loading step shown, -1 for none
};

}  // namespace kiv
