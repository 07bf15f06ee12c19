#pragma once
// The player report form: a dimmed screen with the card "ReportCard", where the player says
// whom the report is about (the game or another player in the session), picks one reason and may
// add a few words. "Send" hands the report to the game server on the game socket and closes; the
// form waits for no answer. The typed text goes into the report only, never into the log.
//
// Made by the reporting node at the first opening and kept, a child of the interface root.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/control.h"

namespace kiv {

class Main;
class Button;
class ButtonGroup;
class BoxContainer;
class TextField;

class ReportForm : public Control {
 public:
  static constexpr float WIDE = 400;  // the card's least width
  static constexpr float WELL = 74;   // the text box's least height

  explicit ReportForm(Main* main);
  ~ReportForm() override;

  // Shows the form for the game (0) or for that player; a player who is not in the session any
  // more (or the own player) falls back to the game.
  void open(std::int64_t player = 0);
  // Sends the report when a reason is chosen, then closes.
  void send();
  // Hides the form and gives the keyboard and the pointer back.
  void close();
  // The cancel key while the form shows closes it; true when the key was taken.
  bool escape(int physical);

  // Whom the report is about: 0 for the game.
  std::int64_t whom() const;
  // The chosen reason's text, "" while none is.
  std::string why() const;

  void process(double dt) override;
  void layout() override;
  void draw(CanvasLayer& layer) const override;
  bool gui_input(const UiEvent& event, Vec2 local) override;

  Control* card = nullptr;
  BoxContainer* whom_list = nullptr;  // the choice list "Whom"
  Control* reason_grid = nullptr;     // the reason buttons, two to a row
  TextField* what = nullptr;
  Button* cancel_button = nullptr;
  Button* send_button = nullptr;

 private:
  void choose(std::int64_t player);  // selects a Whom entry and lists its reasons
  void list_reasons();

  Main* main_;
  std::shared_ptr<ButtonGroup> whom_group_, why_group_;
  std::vector<std::pair<std::int64_t, Button*>> entries_;
  std::vector<std::unique_ptr<Node>> trash_;  // removed buttons, freed a frame later
  bool focus_first_ = false;
};

}  // namespace kiv
