#pragma once
// The chat window of the in-game HUD: the last 200 lines with their senders' names in colour,
// optional channel tabs and an input bar of at most 200 characters. It fades when idle, counts
// unread lines while hidden and takes its look from the place's scripts. What the user sends
// leaves as `said`; the interface root routes it. Main thread only.
#include <array>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/color.h"
#include "platform/control.h"
#include "platform/rich_text.h"
#include "platform/signal.h"

namespace kiv {

class Button;
class Hints;
class PanelContainer;
class TextField;

// One line of the log.
struct ChatLine {
  std::string from;  // the sender as shown, in the chat markup; empty for a system line
  std::string text;  // in the chat markup
  std::string who;   // the sender's plain name
  std::string ch;    // the channel; empty for player lines from the server
  std::string with;  // the tab a channel that is neither general nor team is listed under
  std::string sheet;
  std::string tag;
  std::optional<Color> head;  // name colour
  std::optional<Color> ink;   // text colour
};

class Chat : public Control {
 public:
  static constexpr std::size_t MOST = 200;
  static constexpr std::size_t LONGEST = 200;  // input characters
  static constexpr float ROUND = 14;
  static constexpr std::array<std::array<int, 3>, 8> COLOURS{{{253, 41, 67},
                                                             {1, 162, 255},
                                                             {2, 184, 87},
                                                             {107, 50, 124},
                                                             {218, 133, 65},
                                                             {245, 205, 48},
                                                             {232, 186, 200},
                                                             {215, 197, 154}}};

  // A name's colour (brightened) and the brightening itself.
  static Color colour(std::string_view name);
  static Color bright(Color c);
  // The tab a line belongs to.
  static std::string sheet(std::string_view channel, std::string_view with);
  // &, < and > as entities, so that a player's text shows as typed.
  static std::string escape(std::string_view text);
  // A colour value: exactly three numbers 0..1; anything else is none.
  static std::optional<Color> rgb(const nlohmann::json& v);
  // The chat markup into styled runs: b, i, u, s, font colour, br and entities. Any closing tag
  // closes the newest open style; what does not form a tag is drawn as it stands. `shade` maps
  // every colour drawn.
  static RichText::Paragraph spell(std::string_view markup, Color plain,
                                   const std::function<Color(Color)>& shade = {});

  Chat();
  std::string kind() const override { return "ChatWindow"; }

  // A player line from the server (escaped), a line from the scripts (markup kept; `more` adds
  // ch, with, who, tag, head and ink), a ready line.
  void add(std::string_view from, std::string_view text);
  void rich(std::string_view from, std::string_view text, const nlohmann::json& more);
  void put(ChatLine line);
  void look(const nlohmann::json& config);
  void show_chat(bool on);
  void enable(bool on);
  bool hotkey(std::string_view key) const;
  void open();
  bool typing() const;
  void escape_();
  void close();
  void wake();
  void layout() override;
  bool reshapes() const override { return true; }
  // A configuration value with its default (px values scaled).
  nlohmann::json get_(std::string_view part, std::string_view key) const;
  Color shade(Color c) const;
  bool shows() const;
  void choose_tab(const std::string& tab);
  void submit();
  std::string channel() const;
  void process(double dt) override;

  Signal<std::string, std::string> said;
  Signal<int> unread_changed;
  // The sender's team colour, set by the interface root.
  std::function<std::optional<Color>(std::string_view)> team;

  const std::deque<ChatLine>& lines() const { return lines_; }
  RichText* log_ = nullptr;
  TextField* box = nullptr;
  Hints* hints = nullptr;  // the command hints over or under the input bar
  Button* send = nullptr;
  Control* tabs = nullptr;
  PanelContainer* back = nullptr;  // the custom backdrop
  bool on = true, wanted = true;
  int unread = 0;
  double calm = 0, quiet = 0;
  std::string tab;  // empty: "General"
  bool lit = false;
  float chrome = 0;  // the chrome's alpha
  float words = 0;   // the log text's alpha

 private:
  bool under_tab(const ChatLine& l) const;
  RichText::Paragraph line_runs(const ChatLine& l) const;
  void write();
  void fill_tabs();
  void dress();
  bool was_visible_ = false;
  bool focus_next_ = false;
  nlohmann::json conf_ = {{"window", nlohmann::json::object()}, {"bar", nlohmann::json::object()},
                          {"tabs", nlohmann::json::object()}};
  std::deque<ChatLine> lines_;
  std::vector<std::string> tab_order_;
};

}  // namespace kiv
