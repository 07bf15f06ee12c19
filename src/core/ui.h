#pragma once
// The interface root: the one canvas layer (stacking number 1) that owns every screen layer of
// the client. It switches between the start screen and the in-game interface, routes input
// (its early hook, the controls, its late hook, then the game's hook), tells whether interface
// elements block the game, lays everything out again when the screen metrics change, and draws
// the interface over the 3D view. The main node creates it, adds it and calls `setup`.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notify.h"
#include "platform/color.h"
#include "platform/control_tree.h"
#include "platform/image.h"
#include "platform/layer.h"
#include "platform/task.h"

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
class Topbar;
class TextField;
class ScrollContainer;
class GridContainer;
class Dash;
class CarCard;
class Chat;
class Index;
class People;
class Hotbar;
class Belt;
class CharacterView;
class Bubbles;
class Tags;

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
  // The built-in interface parts the place may switch, by the place's enum number.
  static constexpr std::array<std::string_view, 10> CORE{
      "PlayerList", "Health",   "Backpack", "Chat",           "All",
      "EmotesMenu", "SelfView", "Captures", "AvatarSwitcher", "ExperienceShop"};
  // Longest chat line, sender name and status note laid out, in bytes.
  static constexpr std::size_t LINE_MOST = 2000, NAME_MOST = 64;
  // `type` is an enum number or a name of CORE; anything else is ignored.
  void set_core_gui_enabled(const nlohmann::json& type, bool on);
  bool get_core_gui_enabled(const nlohmann::json& type) const;
  // The place's settings of built-in parts (value null when the action has none).
  void set_core(std::string_view name, const nlohmann::json& value);
  // The players list changed.
  void roster();
  // Shows a notification; false (nothing shown) unless "Title" and "Text" are texts. The second
  // form adds the function called with the pressed button's text, never once `owner` is gone.
  bool notify(const nlohmann::json& record);
  bool notify(const nlohmann::json& record, std::function<void(const std::string&)> callback,
              LifetimeRef owner = {});
  bool notify(NotificationRecord record);
  // A chat line; an empty sender marks a system line.
  void chat(std::string_view from, std::string_view text);
  // A chat line from the scripts: markup kept, `more` adds the line's fields.
  void rich(std::string_view from, std::string_view text, const nlohmann::json& more);
  // A chat line the user typed (`said` of the chat window): to the scripts for a named channel
  // while they run the chat, otherwise to the game server.
  void said(std::string_view text, std::string_view channel);
  // The menu's character reset.
  void reset_character();
  // A player's health.
  void health(int player, double hp);
  // The chat window's team colour of a sender; none without a team.
  std::optional<Color> team_colour(std::string_view name) const;
  // The last "sim" message: its "signin" state, acted on when it changes.
  void studio(const nlohmann::json& sim);
  // The Studio sign-in request.
  void sign_in();
  // Replication ops for the player and team index; new people mark the player list dirty.
  void ops(const nlohmann::json& ops);
  // The underwater tint.
  void wet(bool on);
  // The voice button's action (the button and M) and its refresh.
  void microphone();
  void voice();
  // Takes a screenshot: hides the notifications, copies the next drawn frame, saves it as PNG on
  // a worker under the Pictures folder and tells the user.
  void picture_();
  // The chat geometry for the scripts.
  void tell_chat();
  // The status line's text.
  std::string status_text(double fps) const;
  // The garage: toggled by G, the "Garage" button and Escape while it shows; withdrawn for good
  // when the place's scripts take over.
  void garage();
  void no_garage();
  bool garage_shown() const;
  void build_shop();
  void place_shop();
  void fill_shop();
  void photos();

  // Whether interface elements hold the keyboard or the pointer.
  bool blocking() const;
  bool system_blocking() const;
  // The player report form shows.
  bool report_shown() const;
  bool system_cursor() const;
  // Toggles the in-game menu (on `page`).
  void menu(std::string_view page = "");
  bool menu_open() const;
  void settings() { menu("Settings"); }
  // A physical key the game did not use; true when the interface used it.
  bool key(int code);
  // The chat box (Enter, Slash): opens the input bar and frees the pointer.
  void open_chat();
  // The top bar's button ids.
  void tapped(std::string_view id);

  // The input passes: the early hook, then the controls, then the late hook. What none takes
  // goes to `game` (the main node's key handling).
  bool route(const UiEvent& event);
  bool early(const UiEvent& event);
  bool late(const UiEvent& event);
  std::function<bool(const UiEvent&)> game;
  // Every routed event before the controls see it, and each event that no control took (the
  // script host's input translation and its processed flag); neither consumes the event.
  std::function<void(const UiEvent&)> watch;
  std::function<void(const UiEvent&)> unclaimed;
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
  // The last paint drew what the one before it did.
  bool unchanged() const { return unchanged_; }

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
  Topbar* topbar = nullptr;    // the top bar with the health bar
  Notify* notes = nullptr;     // the notification cards, over the rest of the HUD
  People* people = nullptr;    // the player list
  Chat* chat_window = nullptr; // the chat window
  Hotbar* hotbar = nullptr;    // the tool bar and backpack
  Belt* belt = nullptr;        // feeds the tool bar from the tree and sends equip requests
  // The open character preview, or null (it blocks game input while open).
  CharacterView* preview() const;
  // The open backpack pane lies over this control.
  bool pane_over(const Control* c) const;
  Tags* tags = nullptr;        // name tags and health bars, in the in-world layer
  Bubbles* bubbles = nullptr;  // chat bubbles, in the in-world layer over the name tags
  // The Humanoid, Player and Team instances of the session's tree.
  Index* index() const { return index_.get(); }

  // The place's switches and the session's state of the services.
  std::map<std::string, bool, std::less<>> enabled;
  bool bar = true;
  nlohmann::json told;  // the chat geometry last told to the scripts
  bool signed_out = false;
  int asked = 0;
  std::string complaint;
  bool voice_added = false;

  // Screenshots: where they go (the Pictures folder joined with "Kiv"), how the window's picture
  // is read (the renderer's last frame; none without one), and the clock of the file name.
  static std::filesystem::path pictures();
  std::function<std::optional<Image>()> grab;
  std::function<std::string()> stamp;  // "YYYY-MM-DD HH.MM.SS" in local time
  // Shows a file in the system's file manager (an argument list, never a shell).
  std::function<void(const std::filesystem::path&)> reveal;
  // Saves `png` under `folder` as "Kiv <stamp>.png", never over an existing file: a second
  // picture in the same second gets " (2)", " (3)" … Written to a temporary, then linked into
  // place, so the name appears complete or not at all. Answers the path, or none.
  static std::optional<std::filesystem::path> save_new(const std::filesystem::path& folder,
                                                       const std::string& stamp, const std::string& png);
  int shooting = 0;  // a screenshot is waiting or saving
  std::filesystem::path last_shot;

  // The garage and the car dash.
  PanelContainer* shop = nullptr;
  TextField* find = nullptr;
  ScrollContainer* scroll = nullptr;
  GridContainer* grid = nullptr;
  Dash* dash = nullptr;
  Label* drive_tip = nullptr;
  std::function<void(CarCard*)> picture;  // requests a card's photo

  std::string last_error;  // the last text handed to `error`
  bool in_game = false;    // `joined` was called
  double next = 0;         // seconds until the next 0.1-second step of `tick`
  bool laying = false;     // a layout pass runs
  bool holding = false;    // layouts asked for now wait for the one at the end of a change
  int layouts = 0;         // layout passes run to their end

 private:
  std::unique_ptr<Index> index_;
  void build_start();
  // The tool bar, its feed and their links to the player list and the pointer.
  void build_tools();
  void draw_overlay(int width, int height);
  Task<void> shoot();
  void apply_core(std::string_view name, bool on);
  void drive_step();

  Main* main_ = nullptr;
  ControlTree tree_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<Canvas> last_;  // the canvas painted before this one
  bool unchanged_ = false;
  bool stills_ = false;  // the engine's still check is this root's
  std::unique_ptr<CanvasGl> gl_;
  bool hooked_ = false;
  int heard_ = 0;
  double frames_ = 0, seconds_ = 0, fps_ = 0;
  int hiding_ = 0;  // screenshots waiting for a frame without the notifications
};

}  // namespace kiv
