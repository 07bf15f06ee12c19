// The loading screen's steps and settle test, and the failure notes with the update prompt.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "assets.h"
#include "core/look.h"
#include "core/ui.h"
#include "core/words.h"
#include "dev/dev_host.h"
#include "ent.h"
#include "file_list.h"
#include "launch/account.h"
#include "launch/backdrop.h"
#include "launch/launch.h"
#include "launch/loading_log.h"
#include "main_node.h"
#include "phone.h"
#include "place/game_vm.h"
#include "place/place.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/color_rect.h"
#include "platform/engine.h"
#include "platform/label.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/opener.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "store.h"
#include "world/world.h"

namespace kiv {

using nlohmann::json;

namespace {

double now_ms() { return double(Clock::ticks_usec()) / 1000.0; }

}  // namespace

// Builds the loading view once. The three lists bars_, names_ and values_ grow together, so one
// index means the same step in each of them and in STEPS.
void Launch::build_load() {
  auto* column = load_->add<BoxContainer>(true, "Column");
  column->anchors = {0, 1, 1, 1};
  column->constant_overrides["separation"] = 8;
  load_title_ =
      static_cast<Label*>(column->add_child(Look::label("Kiv", Look::TITLE + 6, std::nullopt, 700)));
  load_title_->auto_translate = false;
  load_title_->set_name("Title");
  load_line_ = static_cast<Label*>(column->add_child(Look::label("", Look::BODY, Look::SOFT)));
  load_line_->set_name("Line");
  auto* steps = column->add<BoxContainer>(false, "Steps");
  steps->constant_overrides["separation"] = 12;
  for (std::size_t i = 0; i < STEPS.size(); ++i) {
    auto* col = steps->add<BoxContainer>(true, std::string(STEPS[i]));
    col->custom_min_size = {120, 0};
    auto* bar = col->add<ColorRect>(Look::FAINT, "Bar");
    bar->custom_min_size = {120, 4};
    bars_.push_back(bar);
    // draw_bars() takes the bar's child 0 as the fill, so this must stay its first child. Its
    // right anchor starts at 0, which is an empty bar.
    auto* fill_ = bar->add<ColorRect>(Look::BLUE, "Fill");
    fill_->anchors = {0, 0, 0, 1};
    names_.push_back(static_cast<Label*>(col->add_child(Look::label(std::string(NAMES[i]), Look::SMALL))));
    auto* v = static_cast<Label*>(col->add_child(Look::label("", Look::TINY, Look::SOFT)));
    v->auto_translate = false;
    v->set_name("Value");
    values_.push_back(v);
  }
  auto* cancel_ = static_cast<Button*>(column->add_child(Look::button("Cancel", "", "bare")));
  cancel_->set_name("Cancel");
  // The button answers to the pointer only and never takes keyboard focus.
  cancel_->focusable = false;
  cancel_->clicked.connect([this] { cancel(); }, lifetime());
}

// Gives null for an index outside the list, including the -1 that at holds while no step is
// running.
Label* Launch::value_label(int i) const {
  return i >= 0 && i < int(values_.size()) ? values_[static_cast<std::size_t>(i)] : nullptr;
}

void Launch::draw_bars() {
  for (int i = 0; i < int(bars_.size()); ++i) {
    // Steps before the current one are full and later ones empty. With at = 2 and share = 0.4,
    // bars 0 and 1 are full, bar 2 is at 40 % and the rest are at 0.
    double f = i < at ? 1.0 : i == at ? share : 0.0;
    auto* fill_ = static_cast<Control*>(bars_[static_cast<std::size_t>(i)]->child(0));
    fill_->anchors.right = float(std::clamp(f, 0.0, 1.0));
    // The anchor takes effect only when the bar lays out its child again.
    bars_[static_cast<std::size_t>(i)]->layout();
    Color c = i == at ? Look::TEXT : i < at ? Look::SOFT : Look::FAINT;
    names_[static_cast<std::size_t>(i)]->color_overrides["font_color"] = c;
  }
}

// Moves the loading screen to a named step, opening the screen first when it isn't shown. Repeated
// or earlier names are ignored while it shows, so frame_loading() can name the same step on every
// frame.
void Launch::step(std::string_view name) {
  int index = -1;
  for (int i = 0; i < int(STEPS.size()); ++i)
    if (STEPS[static_cast<std::size_t>(i)] == name) index = i;
  // An unknown name leaves everything as it was, even a closed screen.
  if (index < 0) return;
  // 1. Steps only move forward.
  if (loading_shows() && index <= at) return;
  // 2. Open the screen.
  if (!loading_shows()) {
    times.clear();
    // The member is read as json and not as a string, so a value of another type doesn't throw
    // here; text_of() makes the text.
    loading_job = server ? text_of(server->value("job", json())) : "";
    if (main_ && main_->dev) main_->dev->loading.assign(3, 0);
    front->set_visible(false);
    load_->set_visible(true);
    turns = 0;
    next = TURN;
    at = -1;
    Account* account = main_ ? main_->account : nullptr;
    if (account && account->chosen != 0 && !loading)
      if (json* p = find_place(account->chosen)) loading = *p;
    bool again = rejoining();
    if (!loading) {
      int open = 0;
      // Each true comparison adds one. The place is guessed below only when a lost connection is
      // being rejoined or exactly one place is open; with two or more open, loading stays empty
      // and the title falls back to the account's place name or "Kiv".
      for (json* p : all()) open += text_of(p->value("state", json())) == "open";
      if (again || open == 1)
        if (json* p = now()) loading = *p;
    }
    std::string line = again ? Words::say("The connection was lost. Joining again") : "";
    std::string job = server ? text_of(server->value("job", json())) : "";
    if (!job.empty()) {
      long long players = server->value("players", 0LL), max = server->value("max", 0LL);
      // The first four characters of the job id are enough to tell servers apart on the screen.
      line = Words::say("%s   %s", {Words::say("Server %s", {job.substr(0, 4)}),
                                    Words::say("%d of %d players", {players, max})});
    } else if (!again && loading && state == "hub" && text_of(loading->value("state", json())) == "open") {
      // An open place with no server list, or an empty one, means that this join has to start a
      // server.
      auto s = loading->find("servers");
      if (starts || s == loading->end() || !s->is_array() || s->empty())
        line = Words::say("A new server starts");
    }
    load_line_->text = line;
    std::string title = loading ? Words::of(loading->value("name", json())) : "";
    if (title.empty() && account) title = account->place_name;
    load_title_->text = title.empty() ? "Kiv" : title;
    // The focused control may belong to the front view hidden above, and would otherwise go on
    // taking keys.
    if (Control* f = Control::focused()) f->release_focus();
    if (loading) {
      auto it = loading->find("pictures");
      if (it != loading->end() && it->is_array())
        for (auto& x : *it) spawn(picture(text_of(x)), this);
    }
    set_visible(true);
    flat();
    show_();
    place();
  }
  // 3. The new step.
  at = index;
  // frame_loading() counts the seconds of the step from this moment.
  begun = now_ms();
  share = 0;
  for (auto* v : values_) v->text.clear();
  draw_bars();
  times[index] = begun;
}

void Launch::cancel() { leave(); }

// Returns the current step's progress as two numbers, done and total, or an empty list when it
// can't be measured. Callers test for a size of exactly 2.
std::vector<double> Launch::far() const {
  if (at < 0) return {};
  std::string_view s = STEPS[static_cast<std::size_t>(at)];
  if (s == "files") {
    // The sizes of the map files in the content list, and how much of them the store holds.
    if (!Store::it) return {};
    double done = 0, total = 0;
    // A piece counts in full once the store holds its id, and not at all before that. One stored
    // file of 10 MB plus two parts of 5 MB with one stored gives 15 of 20 MB.
    auto count = [&](const std::string& id, std::int64_t size) {
      total += double(size);
      if (Store::it->files.count(id)) done += double(size);
    };
    for (std::string_view name : NEED) {
      const FileList::Entry* e = Store::list.find(name);
      // Names missing from the content list add nothing. If none is found the total stays 0, and
      // the step shows its running time instead.
      if (!e) continue;
      if (e->multi())
        for (auto& part : e->parts) count(part.id, part.size);
      else
        count(e->id, e->size);
    }
    if (total > 0) return {done, total};
    return {};
  }
  // "map" counts the pieces the map-piece streamer has loaded of those it was told of.
  if (s == "map") {
    const Place* baked = main_ && main_->vm ? main_->vm->baked : nullptr;
    if (!baked || baked->asked <= 0) return {};
    // Rows still in the list with a name are the pieces not yet loaded. With 50 asked for and 12
    // waiting the result is 38 of 50; the clamp covers a list longer than the number asked for.
    std::int64_t waiting = 0;
    for (const auto& row : baked->list)
      if (row && !row->name.empty()) ++waiting;
    return {double(std::max<std::int64_t>(baked->asked - waiting, 0)), double(baked->asked)};
  }
  // most is the highest count of missing things seen in this step and rest the latest one, so
  // their difference is what has arrived since the peak.
  if (s == "around" && most > 0) return {double(most - rest), double(most)};
  return {};
}

Launch::Counts Launch::counts() const {
  // When a counting function is set, it replaces the real counts entirely.
  if (counting) return counting();
  Counts c;
  c.own = Assets::left(Assets::HERE);
  const Place* baked = main_ && main_->vm ? main_->vm->baked : nullptr;
  // Limited before the cast, so a huge list can't overflow the int.
  c.cells = baked ? int(std::min<std::size_t>(baked->list.size(), 1u << 30)) : 0;
  // Takes the interface's share out of the wider count, so that settled() doesn't add it twice.
  // The clamp below covers the case where the difference is negative.
  int near = Assets::left(SIGHT) - c.own;
  if (main_ && main_->world) near += main_->world->left(SIGHT);
  c.near = std::max(0, near);
  return c;
}

// Runs once per frame of the last step and tells whether the game can be shown. It has state: each
// call moves the timers on, so a second call in the same frame would distort them.
bool Launch::settled() {
  // 1. The time since the last test.
  std::uint64_t t = Clock::ticks_usec();
  // The first test, and one where the clock seems to run backwards, count as no time at all. The
  // unsigned subtraction would otherwise give an enormous step.
  double dt = seen == 0 || t < seen ? 0.0 : double(t - seen) / 1e6;
  seen = t;
  // 2. The counts.
  last = counts();
  int n = last.own + last.cells + last.near;
  // 3. The counters.
  since += dt;
  // still measures the time without progress. A falling count resets it, and so does a previous
  // count of 0, where there was nothing to wait for; an equal or rising count lets it grow.
  if (n < rest || rest == 0)
    still = 0;
  else
    still += dt;
  // Must come after the comparison above, which needs the count of the previous test.
  rest = n;
  most = std::max(most, n);
  // Counts frames in a row that are shorter than 0.07 s with nothing missing. One slow frame or
  // one new missing thing starts it again, and the fifth good frame ends the wait.
  calm = dt < 0.07 && n == 0 ? calm + 1 : 0;
  // Adds up all the time with nothing missing, smooth or not. A machine that never manages five
  // quick frames in a row still gets in once this passes CALM.
  if (n == 0) rough += dt;
  // 4. The line.
  if (since > 1 && load_line_) {
    // The text names the first group that still has something missing, in the order interface,
    // cells, surroundings. The one second delay keeps it from flashing up on a quick join.
    load_line_->text = Words::say(last.own > 0     ? "Letters and pictures of the interface"
                                  : last.cells > 0 ? "The places around you"
                                  : last.near > 0  ? "Walls, things and people around you"
                                                   : "Almost there");
  }
  // 6. The end reason.
  const char* why = calm > 4                 ? "here"
                    : rough > CALM           ? "not smooth"
                    : n > 0 && still > STILL ? "nothing more came"
                    : since > LIMIT          ? "limit"
                                             : nullptr;
  if (!why) return false;
  // Where several reasons hold at once the first in the list wins, so a smooth finish is logged as
  // "here" even when the time limit has passed as well.
  ended = why;
  char line[256];
  if (n > 0)
    std::snprintf(line, sizeof line, "LOADING around %.1f s, %s; not here: interface %d, cells %d, things %d",
                  since, why, last.own, last.cells, last.near);
  else
    std::snprintf(line, sizeof line, "LOADING around %.1f s, %s", since, why);
  log::print(line);
  return true;
}

// The per-frame work of the loading screen: it measures progress, redraws what changed, turns the
// pictures and moves through the steps the launcher decides itself. It does nothing once done() or
// menu() has set at to -1.
void Launch::frame_loading(double dt) {
  if (!loading_shows() || at < 0) return;
  // Without a display the frames of a join need not keep a screen's pace: the join's steps that
  // wait a frame, and the settle test's smooth frames, come as fast as the work allows.
  Engine::quick_frame();
  // 1. Progress.
  auto f = far();
  // A total below 1 divides by 1 instead.
  double s = f.size() == 2 ? f[0] / std::max(1.0, f[1]) : 0.0;
  // New things can turn up during this step and raise the count of missing ones. If 40 of 100 are
  // missing the bar is at 0.6; should the count go back to 100, the new share is 0 but the bar
  // stays at 0.6.
  if (STEPS[static_cast<std::size_t>(at)] == "around") s = std::max(s, share);
  if (s != share) {
    share = s;
    draw_bars();
  }
  // 2. The value label.
  if (Label* v = value_label(at)) {
    // Steps without a measure show their running time, from the second second on, so short steps
    // show no number.
    int secs = int((now_ms() - begun) / 1000);
    std::string text;
    if (f.size() != 2)
      text = secs > 1 ? Words::say("%d s", {static_cast<long long>(secs)}) : "";
    else if (STEPS[static_cast<std::size_t>(at)] == "files")
      text = Words::say("%s of %s MB", {Words::mb(f[0]), Words::mb(f[1])});
    else
      text = Words::say("%d of %d", {static_cast<long long>(f[0]), static_cast<long long>(f[1])});
    v->text = text;
  }
  // 3. Pictures.
  next -= dt;
  if (next <= 0) {
    // The timer starts afresh and doesn't carry the overrun, so a long frame turns one picture and
    // not several.
    next = TURN;
    ++turns;
    show_();
  }
  if (view) view->step(dt);
  // 4. The launcher's own steps, once the welcome has come.
  if (!main_ || !main_->hello) return;
  GameVm* vm = main_->vm;
  // Not working means that there is no placed game or that its machine gives a reason in why. The
  // steps below then go on without waiting for it.
  bool working = main_->placed && vm && vm->why.empty();
  bool started = working && vm->on;
  if (at < 3) {
    const Place* baked = vm ? vm->baked : nullptr;
    // Pieces were asked for and none is left in the list. An empty list with nothing asked for yet
    // doesn't count as loaded.
    const bool streamed = baked && baked->asked > 0 && baked->list.empty();
    if (!working || started || streamed) step("character");
  }
  if (at < 4) {
    // The last step needs the player's own entity with a node in the world; until then this branch
    // is tried again each frame.
    EntPtr me = main_->me();
    if (me && me->node && (!working || started)) {
      step("around");
      // The settle test starts from zero here. A rest of 0 tells settled() that there is no
      // earlier count to compare with, so its first call can't add to still.
      most = rest = calm = 0;
      still = rough = since = 0;
      // Without this the first dt would reach back to an earlier test, or be taken as 0 if there
      // was none.
      seen = Clock::ticks_usec();
    }
    // The settle test begins on the next frame, even when the step has just changed.
    return;
  }
  if (settled()) done();
}

void Launch::done() {
  // 1.
  stop_log();
  Assets::playing();
  load_->set_visible(false);
  set_visible(false);
  // Stops frame_loading() and marks that no step is running.
  at = -1;
  flat();  // the game's view is drawn again
  // 2 and 3. The game takes the input.
  if (main_) {
    main_->focus(true);
    main_->mouse();
  }
}

// Returns to the front view after a failed join. The note is left alone, so failed() can set it
// first and have fill() run with it in place.
void Launch::menu() {
  stop_log();
  load_->set_visible(false);
  front->set_visible(true);
  at = -1;
  // step() looks for a place only while loading is empty, so a leftover value would give the next
  // join the wrong title and pictures.
  loading.reset();
  server.reset();
  set_visible(true);
  flat();
  fill();
  // With no hub known the search starts over, except in the state "dead", which is kept.
  if (hub.empty() && state != "dead") state = "look";
  spawn(ask(), this);
}

void Launch::stop_log() {
  if (main_ && main_->dev) main_->dev->loading.clear();
  if (loading_log) {
    loading_log->set_visible(false);
    // The node is taken out of the tree but kept in trash_, so it isn't destroyed while one of its
    // own calls may still be running.
    if (Node* layer = loading_log->parent()) trash_.push_back(layer->remove_child(loading_log));
    loading_log = nullptr;
  }
}

// Handles two keys while the loading screen shows: F9 toggles the log, and Ctrl or Meta with C
// copies it. It returns true when the key is used up, and leaves C alone while the log is closed.
bool Launch::log_key(const UiEvent& e) {
  if (!loading_shows() || e.kind != UiEvent::Kind::key || !e.pressed) return false;
  constexpr int F9 = 66, C = 6;
  const bool copy = e.physical == C && (e.modifiers & (kModCtrl | kModMeta)) != 0 && loading_log &&
                    loading_log->visible();
  if (e.physical != F9 && !copy) return false;
  // Repeats of a held key are used up without acting, or holding F9 would open and close the log
  // over and over.
  if (e.repeat) return true;
  if (e.physical == F9) {
    // Made on the first F9 of a loading, since stop_log() removes it at the end.
    if (!loading_log) loading_log = static_cast<LoadingLog*>(load_->add_child(std::make_unique<LoadingLog>(this)));
    loading_log->toggle();
  } else {
    // Reached only through copy, which has already checked that the log exists and is visible.
    Clipboard::set(loading_log->report(true));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Failures and updates

void Launch::failed(const std::string& why, bool out, bool update) {
  // A version mismatch takes the title even when the player was also disconnected.
  json n = {{"title", update ? "Versions do not match"
                      : out  ? "Disconnected"
                             : "Could not join"},
            {"text", why},
            {"update", update},
            {"again", true},
            {"place", main_ && main_->account ? main_->account->chosen : 0}};
  // Read before menu() runs, as that clears server. If the server gives no job id, the one in the
  // main node's own data is used.
  std::string job = server ? text_of(server->value("job", json())) : "";
  if (job.empty() && main_) job = text_of(main_->at.value("job", json()));
  n["job"] = job;
  // Once any of the world has been drawn there is a game to take down, so the failure goes through
  // leave() and home(). Otherwise the launcher just shows its menu again.
  bool drawn = main_ && main_->world && main_->world->drawn.value("batches", 0) > 0;
  if (out || drawn || (main_ && main_->live)) {
    leave(std::move(n));
    return;
  }
  note = std::move(n);
  menu();
}

void Launch::leave(LauncherNote n) {
  // A note that is not an object becomes an empty one, so later reads by key work. cancel() comes
  // through here without a note of its own.
  note = n.is_object() ? std::move(n) : json::object();
  stay = true;
  if (main_) spawn(main_->home(), main_);
}

std::string Launch::version_error(std::string_view client, std::string_view server_) {
  // Without a server id, or with one equal to the client's, naming a version would not help the
  // player, so the general text is used.
  if (server_.empty() || server_ == client) return Words::say("Update Kiv to join this server.");
  // The server's build id comes from outside: at most 40 printable characters of it are shown.
  std::string shown;
  for (char c : server_) {
    if (shown.size() >= 40) break;
    // The cast matters where char is signed: bytes of 0x80 and above would be negative and be
    // dropped with the control characters. Dropped bytes don't count towards the 40.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) shown += c;
  }
  return Words::say("You have %s. Use client version %s to join this server.", {std::string(client), shown});
}

// The object test must come first, because value() throws on json that is not an object.
bool Launch::update_needed() const { return old() || (note.is_object() && note.value("update", false)); }

// offer_update() returns at once when this is false, so a "dev" version never shows the prompt.
bool Launch::can_update() const {
  // No browser or Android build exists, so a phone or tablet here cannot update itself.
  return version != "dev" && !Phone::here();
}

// Shows the prompt over the launcher, at most one at a time: prompt is null exactly while none is
// open. The full-size layer stops the mouse, so nothing behind it can be pressed.
void Launch::offer_update() {
  if (prompt || !can_update()) return;
  offered = true;
  auto* layer = add<ColorRect>(Color{0, 0, 0, 0.55f}, "UpdatePrompt");
  layer->cover();
  layer->mouse_filter = MouseFilter::stop;
  prompt = layer;
  auto* panel = layer->add<PanelContainer>("Panel");
  panel->anchors = {0.5f, 0.5f, 0.5f, 0.5f};
  // Around the centre anchor these offsets make a panel of 400 by 180. The text's minimum width of
  // 340 fits inside it.
  panel->offsets = {-200, -90, 200, 90};
  panel->style_overrides["panel"] = Look::box(Look::FILL, Look::R_PANEL, 24, 20);
  auto* col = panel->add<BoxContainer>(true, "Column");
  col->constant_overrides["separation"] = 12;
  col->add_child(Look::label("Update Kiv?", Look::TITLE, std::nullopt, 650));
  auto detail = Look::label("Download the latest version from the releases page to join this server.",
                            Look::BODY, Look::SOFT);
  detail->wrap = true;
  detail->custom_min_size = {340, 0};
  col->add_child(std::move(detail));
  auto* buttons = col->add<BoxContainer>(false, "Buttons");
  auto* later = static_cast<Button*>(buttons->add_child(Look::button("Later", "", "bare")));
  later->set_name("UpdateLater");
  later->clicked.connect([this] { dismiss_update(); }, lifetime());
  // Without a releases page in this build there is nothing to open: only "Later" is offered.
  if (releases.empty()) {
    later->grab_focus();
  } else {
    auto* now_ = static_cast<Button*>(buttons->add_child(Look::button("Open releases", "", "main")));
    now_->set_name("UpdateNow");
    now_->clicked.connect([this] { accept_update(); }, lifetime());
    // The main action takes the focus when it exists, otherwise "Later" has it, so the keyboard
    // always starts inside the prompt.
    now_->grab_focus();
  }
  // Gives the new layer and its panel their sizes now, without waiting for the next layout.
  layout();
}

void Launch::dismiss_update() {
  if (!prompt) return;
  prompt->set_visible(false);
  // This can run from a click on a button inside the prompt. Keeping the removed tree in trash_
  // means that button still exists when its handler returns.
  trash_.push_back(remove_child(prompt));
  prompt = nullptr;
  // The focus left with the prompt, so it goes back to the start button when that can be used.
  if (go && go->visible() && !go->disabled) go->grab_focus();
}

void Launch::accept_update() {
  if (!prompt) return;
  // The prompt closes first, so it is gone whichever way the checks below turn out.
  dismiss_update();
  // With a control option set, the prompt closes but no page is opened.
  if (main_ && !main_->opt["control"].empty()) return;
  // No boot loader and no Android package here: the releases page, and only over https, so
  // that nothing but a secure page is ever opened for an update.
  if (releases.starts_with("https://")) (void)Opener::open(releases);
}

// Uses the hub in use, or the result of cleaned() while none is known. It only builds the text and
// does not check that the file is there.
std::string Launch::apk_url() const { return (hub.empty() ? cleaned() : hub) + "/release/KIV-android.apk"; }

}  // namespace kiv
