#pragma once
// The start screen's help overlay ("LauncherHelp"): one of three pages at a time (files and
// updates, sign-in through Roblox, network and data) with its link, questions and answers, and a
// footer with one detail the player can copy: the installed build's client pack hash, the
// platform's OAuth API host, or the hub's address. The overlay keeps the language it opened in.
//
// The pack's hash is computed on a worker, at most once per overlay, and only for a build id
// that is a plain file name (it becomes part of a path). Main thread only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launch/help_text.h"
#include "platform/control.h"
#include "platform/rect2.h"
#include "platform/signal.h"
#include "platform/task.h"

namespace kiv {

class BoxContainer;
class Button;
class Label;

class LauncherHelp : public Control {
 public:
  struct Topic {
    const char* title;
    const char* subtitle;
  };
  static const std::vector<Topic>& TOPICS();
  static constexpr double COPY_RESET_S = 1.6;

  LauncherHelp();

  // The host of an address: after "://", cut at "/", "?" and "#", after the last "@"; a port
  // stays. Empty without "://".
  static std::string hub_host(std::string_view address);
  // A build id usable as one file name: letters, digits, ".", "_" and "-", not "." or "..".
  static bool plain_build(std::string_view build);
  // The link of a page: its address and its caption in the language.
  static std::string source_address(int page);
  static std::string source_caption(int page, bool ru);
  // A topic button for the start screen's side panel (static, as the side panel owns it): the
  // topic's icon beside its title over its subtitle.
  static std::unique_ptr<Button> topic_button(int topic);
  // Sizes a topic button for the screen: compact buttons (a low or compact screen) drop the
  // subtitle and use a smaller title.
  static void fit_topic(Button* button);
  // The short tab captions of small screens.
  static std::string short_tab(int page, bool ru);
  // A small screen: the compact rule, or a safe area narrower than 980 points.
  static bool small_screen();
  // Lays the overlay out for the current safe area (the start screen calls it with its layout).
  void arrange();
  bool small = false;  // laid out for a small screen

  void show_for(std::string build, std::string address, int topic);
  void select_page(int index);
  std::string article_text() const;
  void copy_detail();
  void copy_to_clipboard(Button* button, const std::string& text);
  void reset_copy_buttons();
  // Keys while the overlay is open (physical scan codes); true when used.
  bool key(int physical);
  bool gui_input(const UiEvent& event, Vec2 local) override;
  // Gives the columns their widths (the questions 1.55 times the intro when side by side) and
  // the wrapped paragraphs the height of their text at those widths.
  void layout() override;
  bool reshapes() const override { return true; }

  Signal<bool> dismissed;

  std::vector<HelpPage> pages;
  bool ru = false;
  std::string version;
  std::string hub;
  int selected = -1;
  std::string checksum;
  std::vector<Button*> tabs;
  Button* source = nullptr;
  Label* foot = nullptr;
  Button* copy = nullptr;
  Button* copy_page = nullptr;
  int feedback = 0;

 private:
  std::string say(const char* en, const char* ru_text) const { return ru ? ru_text : en; }
  std::string detail() const;
  void fit_columns();
  Task<void> hash_pack();
  Task<void> reset_later(int mark);

  Control* card_ = nullptr;
  BoxContainer* column_ = nullptr;
  BoxContainer* columns_ = nullptr;
  Button* back_ = nullptr;
  Rect2 arranged_{-1, -1, -1, -1};  // the area last laid out for
  int arranged_page_ = -1;
  float fitted_width_ = -1;  // the columns' width the paragraphs were last fitted to
  int fitted_page_ = -1;
  bool fitted_small_ = false;
  BoxContainer* intro_ = nullptr;
  BoxContainer* questions_ = nullptr;
  bool hashing_ = false;
};

}  // namespace kiv
