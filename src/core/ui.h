#pragma once
// The interface root: the one canvas layer (stacking number 1) that owns every screen layer of
// the client. It switches between the start screen and the in-game interface, routes input
// (its early hook, the controls, its late hook, then the game's hook), tells whether interface
// elements block the game, lays everything out again when the screen metrics change, and draws
// the interface over the 3D view. The main node creates it, adds it and calls `setup`.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control_tree.h"
#include "platform/layer.h"

namespace kiv {

class Main;
class Button;
class Canvas;
class CanvasGl;
class ColorRect;
class Label;
class Launch;
class Menu;
class Settings;
class PanelContainer;
class Tooltip;

class UI : public Layer {
 public:
  // Physical keys (scan codes) and pad buttons the root reads.
  static constexpr int KEY_1 = 30, KEY_0 = 39, KEY_M = 16, KEY_TAB = 43, KEY_ESCAPE = 41, KEY_SLASH = 56,
                       KEY_GRAVE = 53, KEY_PRINT = 70;
  static constexpr int PAD_A = 0, PAD_B = 1, PAD_START = 6, PAD_LEFT_SHOULDER = 9, PAD_RIGHT_SHOULDER = 10;

  UI();
  ~UI() override;

  void setup(Main* main);
  // A failure the user must see, handed to the launcher, which leaves the game when the session
  // had ended or the socket was live.
  void error(std::string_view text, bool ended = false, bool update = false);
  // Redraws the start screen (its texts follow the language).
  void refresh();
  // Back to the launcher's front page.
  void idle();
  // The welcome arrived: the in-game interface shows.
  void joined();
  // The players list changed.
  void roster();
  // A notification record ("Title", "Text", ...).
  void notify(const nlohmann::json& record);
  // A chat line; an empty sender marks a system line.
  void chat(std::string_view from, std::string_view text);
  // A player's health.
  void health(int player, double hp);
  // The last "sim" message.
  void studio(const nlohmann::json& sim) { (void)sim; }
  // Replication ops for the player and team index.
  void ops(const nlohmann::json& ops) { (void)ops; }
  // The underwater tint.
  void wet(bool on);

  // Whether interface elements hold the keyboard or the pointer.
  bool blocking() const;
  bool system_blocking() const;
  bool system_cursor() const;
  // Toggles the in-game menu (on `page`).
  void menu(std::string_view page = "");
  bool menu_open() const;
  void settings() { menu("Settings"); }
  // A physical key the game did not use; true when the interface used it.
  bool key(int code);
  // The garage (G) and the chat box (Enter, Slash): they come with the car dash and the chat
  // window.
  void garage() {}
  void open_chat() {}
  // The top bar's button ids.
  void tapped(std::string_view id);

  // The input passes: the early hook, then the controls, then the late hook. What none takes
  // goes to `game` (the main node's key handling).
  bool route(const UiEvent& event);
  bool early(const UiEvent& event);
  bool late(const UiEvent& event);
  std::function<bool(const UiEvent&)> game;
  // The first reader of every event, before the early hook (the function-key filter and the
  // trackpad's gesture marks); true when it consumed the event.
  std::function<bool(UiEvent&)> first;
  // A press of the left, right or middle mouse button or a touch press that lies neither inside
  // the focused text field nor inside any visible control of `beside` takes the focus from the
  // field, so that clicking the world or another panel ends typing. The focus is one for the
  // whole process, so no viewport is needed to find it.
  static void leave_line(const UiEvent& event, const std::vector<Control*>& beside = {});

  // After every change of the voice component: once a session has begun the settings "hear" and
  // "talk" follow it (not stored), and the page's rows move.
  void voice_changed();
  // Builds the settings page and sets the menu up with it; once, after the settings service
  // has opened.
  void build_settings();
  // Applies the text size, places the screens; a nested call returns at once.
  void layout();
  // Re-measures the window.
  void fit();
  // Puts the theme named by the settings on the whole tree.
  void wear();
  void tick(double dt);
  void process(double dt) override;
  void exit_tree() override;

  // The canvas as drawn last (tests read it); rebuilt every frame.
  const Canvas& canvas() const { return *canvas_; }
  // Lays out and draws the tree into the canvas now.
  void paint();

  Layer* world = nullptr;      // stacking number -1: the in-world layer
  Control* near = nullptr;     // the in-world layer's control: name tags, chat bubbles, prompts
  Label* status = nullptr;     // the status line
  ColorRect* tint = nullptr;   // the underwater tint
  Control* hud = nullptr;      // the in-game interface
  Control* cross = nullptr;    // the crosshair
  Launch* start = nullptr;     // the start screen: front page, loading screen, failure note
  Control* card = nullptr;     // the start screen's main card (the front page's body)
  Menu* menu_ = nullptr;       // the in-game menu
  Settings* config = nullptr;  // the settings page, hosted by the menu
  Tooltip* tip = nullptr;      // drawn over everything of the root

  std::string last_error;  // the last text handed to `error`
  bool in_game = false;    // `joined` was called
  double next = 0;         // seconds until the next 0.1-second step of `tick`
  bool laying = false;     // a layout pass runs
  int layouts = 0;         // layout passes run to their end

 private:
  void build_start();
  void draw_overlay(int width, int height);

  Main* main_ = nullptr;
  ControlTree tree_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<CanvasGl> gl_;
  bool hooked_ = false;
  int heard_ = 0;
};

}  // namespace kiv
