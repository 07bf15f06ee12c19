#pragma once
// The launcher: the client's start screen and its loading screen. A full-screen control with three
// layers, from the back: the backdrop (the chosen project's picture), the front page (the project
// list in a side panel, the body with Play and the server table) and the loading layer (five
// steps from the first request to a settled world). The interface root makes exactly one and
// puts the account card inside it.
//
// Behind the front page runs the probe: every few seconds the configured address is asked for its
// status, and a hub named there for its project list (cached in `projects.json`); the delays to
// the listed game servers are measured by TCP connects on worker threads, and the projects'
// pictures are fetched into `pictures/` and decoded off the main thread.
//
// What must outlive the scene reload with which the client leaves a game (the failure note, the
// flag that stops the automatic join, a development mismatch's version) is class-wide. Main
// thread only, except the delay tasks, which own their sockets and hand their results back
// through the loop's queue.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/control.h"
#include "platform/task.h"
#include "platform/texture.h"

namespace kiv {

class Main;
class BoxContainer;
class Button;
class Label;
class TextField;
class Backdrop;
class LoadingLog;

// The hub's answer to GET /v1/projects: {"version", "starts", "publishers": [{"id", "name",
// "projects": [{"id", "name", "line", "state", "pictures", "players", "max", "places",
// "servers": [{"job", "place", "players", "max", "at"}]}]}]}.
using ProjectList = nlohmann::json;

// The last failure: {"title", "text", "update", "again", "place", "job"}; empty for none.
using LauncherNote = nlohmann::json;

class Launch : public Control {
 public:
  static constexpr double EVERY = 5.0;       // seconds between probes
  static constexpr double DEAD_EVERY = 3.0;  // while nothing answers
  static constexpr double ASK_LIMIT = 6.0;   // seconds for a status or projects request
  static constexpr double PICTURE_LIMIT = 30.0;
  static constexpr std::size_t PICTURE_BYTES = std::size_t{8} << 20;  // larger pictures are refused
  static constexpr int MAX_PROBED = 32;        // servers whose delay is measured per probe
  static constexpr double REJOIN_WINDOW = 45;  // seconds a KIV_REJOINED mark counts as a rejoin
  // The project shown first (a setting of the build).
  static constexpr std::string_view PRIMARY = "kiv";

  // The loading steps, the texts under their bars, and the store names of the "files" step.
  static constexpr std::array<std::string_view, 5> STEPS = {"server", "files", "map", "character", "around"};
  static constexpr std::array<std::string_view, 5> NAMES = {"Server", "Files", "Map", "Character",
                                                            "Surroundings"};
  static constexpr std::array<std::string_view, 4> NEED = {"data/world.json", "data/world.bin", "cars.json",
                                                           "hulls.bin"};
  static constexpr double SIGHT = 220.0, LIMIT = 20.0, STILL = 3.0, CALM = 1.5, TURN = 7.0;

  // ---- Class-wide: they outlive the scene ----
  static LauncherNote note;
  static bool stay;                // after a return, start-up does not join by itself
  static std::string version;      // the build the probed servers run; empty until known
  static std::string loading_job;  // the job the loading screen names
  // Where "Open releases" goes when no boot loader updates the client: the build's setting
  // (KIV_RELEASES), empty when it names none, and then the update prompt offers no button.
  static std::string releases;
  static std::string text_of(const nlohmann::json& value);  // a text field or ""

  Launch();
  ~Launch() override;

  // Builds the layers and controls, restores the choice and the cached list, starts the probe.
  void setup(Main* main);
  Main* main() const { return main_; }

  // ---- Probe ----
  Task<void> turn();
  Task<void> ask();
  struct Got {
    int code = 0;
    std::string bytes;
  };
  Task<Got> get_(std::string url, double limit = ASK_LIMIT, std::size_t most = 1 << 20);
  static nlohmann::json parsed(const Got& answer);  // the body as an object on status 200, else {}
  void set_projects(nlohmann::json publishers);
  void gone();
  void alone(const nlohmann::json& status);
  std::vector<nlohmann::json*> all();
  nlohmann::json* find(std::string_view id);
  nlohmann::json* find_place(long long place);
  nlohmann::json* now();
  const nlohmann::json* best(const nlohmann::json* project) const;
  bool old() const;
  std::string reach(std::string_view at) const;
  std::string cleaned() const;
  // The help overlay is open.
  bool help_open() const { return help_ != nullptr; }
  // Opens the help overlay on a topic's page (the topic buttons of the side panel).
  void open_help(int topic);
  // Opens the branch list for the current hub (the "Branches" entry, shown to admins).
  void open_branches();
  // Opens the hub's developer page in the browser after the admin check (the "DevHub" entry,
  // shown to admins); a failed check hides both admin entries.
  Task<void> open_portal();
  void delay();
  void measured(const std::string& at, double ms);
  // One TCP connect time to the address (ms), the best of two tries; -1 when unreachable.
  static double connect_ms(const std::string& address);
  void pictures();
  Task<void> picture(std::string path);
  void show_();
  void flat();
  // A picture path from the hub may be joined to its address: one leading "/", no "//", "@" or
  // "\", nothing outside printable ASCII.
  static bool picture_path(std::string_view path);
  static std::string md5_hex(std::string_view text);
  // "pvp_arena" / "PvPArena" → "Pvp Arena"; the name of a direct server's map.
  static std::string capitalised(std::string_view map);

  // ---- Loading screen ----
  void step(std::string_view name);
  void cancel();
  std::vector<double> far() const;
  // The three pending counts a settle test reads: interface, map cells, things near.
  struct Counts {
    int own = 0, cells = 0, near = 0;
  };
  std::function<Counts()> counting;  // a seam for tests; empty reads the client's own counts
  Counts counts() const;
  bool settled();
  void done();
  void menu();
  void stop_log();

  // ---- Failures and updates ----
  void failed(const std::string& why, bool out, bool update = false);
  void leave(LauncherNote n = LauncherNote::object());
  static std::string version_error(std::string_view client, std::string_view server);
  bool update_needed() const;
  bool can_update() const;
  void offer_update();
  void dismiss_update();
  void accept_update();
  std::string apk_url() const;

  // ---- Front page ----
  void fill();
  void choose(const std::string& id);
  void body(const nlohmann::json* project);
  void rows();
  void play(const std::string& job = "");
  void place();
  bool front_shows() const;
  bool loading_shows() const;
  // The settings entry: the account card gives way, then the in-game menu opens on Settings.
  void settings();
  // ---- Admin entries: "Vez Odo ↗", "Branches" and "Stats on join" ----
  // At every refresh: shows them when the hub's "/v1/me" for the account known here (`name`)
  // grants admin rights, asking again only when the hub or the name changed. Reads the account
  // file as last read: the caller has just read it (a non-empty `name` comes from known()).
  void show_portal(const std::string& name);
  // Hides the three entries, forgets the check (the next refresh asks again), closes the branch
  // list and drops the account layer's stats key while the front page or the account card
  // shows. Also run each time the account card is shown or hidden.
  void hide_portal();
  // The stats toggle: shown beside the developer page entry while the stats key is set, "On"
  // (highlighted) or "Off".
  void show_stats();
  // Flips the admin's stored choice, unless the account file's token changed under us (another
  // process signed in or out), which hides the admin entries instead.
  void toggle_stats();
  // The signed-in admin chose to open the network and performance graphs when a game starts.
  bool stats_on_join() const;
  // Identity (hub + "/" + account name) of the last admin check, "" when none holds.
  std::string portal_user;
  nlohmann::json info() const;

  void process(double dt) override;
  bool gui_input(const UiEvent& event, Vec2 local) override;
  void exit_tree() override;
  void layout() override;
  bool reshapes() const override { return true; }
  // Launcher keys, before the game sees them; true when taken.
  bool key(const UiEvent& event);
  // F9 and Ctrl+C (Cmd+C) of the loading log while the loading layer shows; true when taken.
  bool log_key(const UiEvent& event);

  // ---- State ----
  std::string state = "look";
  nlohmann::json list = nlohmann::json::array();
  bool starts = false;
  std::string id;
  std::string hub;
  bool alive = true;
  bool asking = false;
  int probes = 0;  // probes started (tests and `info`)
  std::map<std::string, double> delays;
  std::map<std::string, Texture> shots;
  std::map<std::string, bool> coming;
  std::optional<nlohmann::json> loading;
  std::optional<nlohmann::json> server;
  int turns = 0;
  bool offered = false;

  // Loading state.
  int at = -1;
  double begun = 0;
  std::map<int, double> times;
  double share = 0;
  double next = 0;
  int most = 0, rest = 0, calm = 0;
  double still = 0, rough = 0, since = 0;
  std::uint64_t seen = 0;
  Counts last;
  std::string ended;  // the end reason of the last settle test that ended

  Backdrop* view = nullptr;
  LoadingLog* loading_log = nullptr;  // F9 on the loading screen; made at the first F9
  Control* front = nullptr;
  Control* load_ = nullptr;
  Control* card = nullptr;  // the front page's body, which the account card covers
  Control* prompt = nullptr;
  Button* go = nullptr;  // Play
  Label* go_key_ = nullptr;              // Play's key hint "Enter"
  BoxContainer* server_rows_ = nullptr;  // the server table's rows, in its scrolling window

 private:
  void build_front();
  // Sizes the server table's window to at most six rows (two and a half on small screens).
  void fit_rows();
  void build_load();
  void draw_bars();
  void frame_loading(double dt);
  bool rejoining() const;
  void keep_list();
  Label* value_label(int i) const;

  Main* main_ = nullptr;
  bool flat_seen_ = false, flat_was_ = false;
  std::string made_, shown_;
  BoxContainer* side_ = nullptr;
  BoxContainer* table_ = nullptr;
  Label *note_title_ = nullptr, *note_text_ = nullptr, *title_ = nullptr, *line_ = nullptr, *hint_ = nullptr,
        *empty_ = nullptr, *load_title_ = nullptr, *load_line_ = nullptr;
  Control* note_ = nullptr;
  Control* fields_ = nullptr;
  TextField *name_ = nullptr, *address_ = nullptr;
  Button* address_button_ = nullptr;
  Button* account_ = nullptr;
  class LauncherHelp* help_ = nullptr;  // the open help overlay
  class Branches* branches_ = nullptr;  // the open branch list
  Button* branch_entry_ = nullptr;      // "Branches", shown to admins only
  Button* dev_entry_ = nullptr;         // "Vez Odo ↗", shown to admins only
  Button* stats_entry_ = nullptr;       // "Stats on join", shown to admins with a stats key
  Label* stats_state_ = nullptr;        // its right label, "On" or "Off"
  Task<void> check_portal(std::string who, std::string hub);
  Task<void> account_pressed();
  std::vector<Control*> bars_;
  std::vector<Label*> names_, values_;
  std::map<std::string, Button*> entries_;
  bool other_ = false;
  std::vector<std::unique_ptr<Node>> trash_;  // removed controls, freed at the next frame
};

}  // namespace kiv
