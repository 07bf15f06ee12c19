// The launcher's front page: the project list, the body with Play and the server table, keys,
// layout and the state record for automation.
#include <algorithm>
#include <cmath>

#include "core/glass.h"
#include "core/look.h"
#include "core/ui.h"
#include "core/words.h"
#include "launch/account.h"
#include "launch/backdrop.h"
#include "launch/beta.h"
#include "launch/branch.h"
#include "launch/launch.h"
#include "launch/launch_help.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/color_rect.h"
#include "platform/config_file.h"
#include "platform/files.h"
#include "platform/json_in.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/panel_container.h"
#include "platform/scene_tree.h"
#include "platform/scroll_container.h"
#include "platform/text_field.h"
#include "platform/ui_event.h"

namespace kiv {

using nlohmann::json;

namespace {

// Yields 0 when json_in::integer() has no value, so callers can't tell a missing number from a
// real zero; rows() reads a "max" of 0 as no limit.
long long integer(const json& o, const char* key) { return json_in::integer(o, key).value_or(0); }

std::string after_scheme(const std::string& address) {
  auto p = address.find("://");
  return p == std::string::npos ? address : address.substr(p + 3);
}

}  // namespace

// Builds the controls and connects them. The members set here are plain pointers to controls the
// tree holds. Texts and visibility that depend on state are filled in later by fill() and body(),
// and the offsets by place(), so the empty labels and missing offsets here are meant to be.
void Launch::build_front() {
  auto* panel = front->add<PanelContainer>("Side");
  panel->anchors = {0, 0, 0, 1};
  panel->style_overrides["panel"] = Look::box({0.03f, 0.04f, 0.06f, 0.92f}, 0, 12, 16);
  side_ = panel->add<BoxContainer>(true, "List");
  side_->constant_overrides["separation"] = 4;
  // Anchored to the bottom left corner, with no height of its own: place() gives it a negative top
  // offset from its minimum height, so it grows upwards.
  auto* tail = front->add<BoxContainer>(true, "Tail");
  tail->anchors = {0, 1, 0, 1};
  // Thin lines part the project list, the help topics and the app's own entries.
  auto rule = [tail](const char* name) {
    auto* line = tail->add<ColorRect>(Look::LINE, name);
    line->custom_min_size = {0, 1};
  };
  rule("AfterProjects");
  for (int topic = 0; topic < 3; ++topic) {
    auto* b = static_cast<Button*>(tail->add_child(LauncherHelp::topic_button(topic)));
    // The topic is captured by value, because the loop variable is gone by the time a click
    // arrives.
    b->clicked.connect([this, topic] { open_help(topic); }, lifetime());
  }
  rule("AfterHelp");
  account_ = static_cast<Button*>(tail->add_child(Look::button("Sign in", "person", "bare")));
  account_->set_name("AccountButton");
  account_->clicked.connect([this] { spawn(account_pressed(), this); }, lifetime());
  dev_entry_ = static_cast<Button*>(tail->add_child(Look::button("Vez Odo ↗", "tool", "bare")));
  dev_entry_->set_name("DevHub");
  dev_entry_->auto_translate = false;
  // Stays hidden until check_portal() gets an authorised reply for the signed-in account; the same
  // goes for the branches entry below.
  dev_entry_->set_visible(false);
  dev_entry_->clicked.connect([this] { spawn(open_portal(), this); }, lifetime());
  branch_entry_ = static_cast<Button*>(tail->add_child(Look::button("Branches", "", "bare")));
  branch_entry_->set_name("Branches");
  branch_entry_->set_visible(false);
  branch_entry_->clicked.connect([this] { open_branches(); }, lifetime());
  // The stats toggle: its icon on the button, the two lines and the state in a row over it.
  stats_entry_ = static_cast<Button*>(tail->add_child(Look::button("", "keyboard", "bare")));
  stats_entry_->set_name("StatsOnJoin");
  stats_entry_->left_aligned = true;
  stats_entry_->inset = 10;
  stats_entry_->tooltip = "Open both graphs on join. Alt+N toggles Network. Alt+P or F8 toggles Performance.";
  stats_entry_->set_visible(false);
  stats_entry_->clicked.connect([this] { toggle_stats(); }, lifetime());
  {
    // The box and its labels lie over the button and ignore the mouse, so that a click on the
    // words still reaches the button.
    auto* inside = stats_entry_->add<BoxContainer>(false, "Inside");
    inside->mouse_filter = MouseFilter::ignore;
    inside->constant_overrides["separation"] = 6;
    inside->anchors = {0, 0, 1, 1};
    inside->offsets = {38, 4, -10, -4};  // clear of the icon (inset 10, 20 wide, 8 apart)
    auto* words = inside->add<BoxContainer>(true, "Words");
    words->mouse_filter = MouseFilter::ignore;
    words->expand_h = true;
    words->constant_overrides["separation"] = 1;
    auto title = Look::label("Stats on join", Look::BODY, Look::TEXT);
    title->set_name("Title");
    title->ellipsis = true;  // a longer translation is cut rather than widening the side panel
    title->mouse_filter = MouseFilter::ignore;
    words->add_child(std::move(title));
    auto keys = Look::label("Alt+N  ·  Alt+P", Look::TINY, Look::FAINT);
    keys->set_name("Keys");
    keys->auto_translate = false;
    keys->mouse_filter = MouseFilter::ignore;
    words->add_child(std::move(keys));
    auto on = Look::label("Off", Look::SMALL, Look::FAINT, 600);
    on->set_name("State");
    on->valign = Label::VAlign::center;
    on->expand_v = true;
    on->mouse_filter = MouseFilter::ignore;
    stats_state_ = static_cast<Label*>(inside->add_child(std::move(on)));
  }
  auto* settings = static_cast<Button*>(tail->add_child(Look::button("Settings", "sliders", "bare")));
  settings->set_name("Settings");
  // The local pointer named settings hides the method of the same name, hence the explicit this.
  settings->clicked.connect([this] { this->settings(); }, lifetime());
  auto* quit = static_cast<Button*>(tail->add_child(Look::button("Quit", "leave", "bare")));
  quit->set_name("Quit");
  // The quit task is spawned on main_ rather than on the launcher. Without main_ the tree is ended
  // directly with exit code 0.
  quit->clicked.connect(
      [this] {
        if (main_)
          spawn(main_->quit(), main_);
        else if (tree())
          tree()->quit(0);
      },
      lifetime());
  // Flips other_, which lets body() show the address field. The focus is given after fill(), since
  // the field's row may be hidden until then.
  address_button_ = static_cast<Button*>(tail->add_child(Look::button("", "", "bare")));
  address_button_->set_name("Address");
  address_button_->clicked.connect(
      [this] {
        other_ = !other_;
        fill();
        if (other_ && address_) address_->grab_focus();
      },
      lifetime());

  auto* body_ = front->add<BoxContainer>(true, "Body");
  body_->anchors = {0, 1, 0, 1};
  body_->constant_overrides["separation"] = 10;
  // place() positions the body through card. Here body_ is a local variable in spite of its
  // trailing underscore.
  card = body_;
  auto* n = body_->add<BoxContainer>(true, "Note");
  note_ = n;
  note_title_ = static_cast<Label*>(n->add_child(Look::label("", Look::LARGE, Look::AMBER, 600)));
  note_title_->auto_translate = false;
  note_text_ = static_cast<Label*>(n->add_child(Look::label("", Look::BODY, Look::SOFT)));
  note_text_->auto_translate = false;
  note_text_->wrap = true;
  note_text_->custom_min_size = {400, 0};
  title_ = static_cast<Label*>(body_->add_child(Look::label("Kiv", Look::TITLE + 14, std::nullopt, 750)));
  title_->set_name("Title");
  title_->auto_translate = false;
  line_ = static_cast<Label*>(body_->add_child(Look::label("", Look::BODY, Look::SOFT)));
  line_->auto_translate = false;
  auto* f = body_->add<BoxContainer>(false, "Fields");
  fields_ = f;
  f->constant_overrides["separation"] = 8;
  name_ = f->add<TextField>("YourNameHere");
  name_->placeholder = "Your name";
  name_->max_length = 20;
  name_->custom_min_size = {140, Look::ROW};
  // Enter in the name field acts as Play does: with no job named, play() takes the server best()
  // picks.
  name_->submitted.connect([this](const std::string&) { play(); }, lifetime());
  address_ = f->add<TextField>("ServerAddress");
  address_->placeholder = "Server address";
  address_->custom_min_size = {240, Look::ROW};
  // A new address voids all that was learnt from the old one: the hub here and in the account, the
  // project list, the version and the note. fill() then draws the "look" state before ask()
  // starts, so nothing of the old server stays on screen while the answer is awaited.
  address_->submitted.connect(
      [this](const std::string&) {
        hub.clear();
        if (main_ && main_->account) main_->account->hub.clear();
        other_ = false;
        state = "look";
        list = json::array();
        version.clear();
        note = json::object();
        fill();
        spawn(ask(), this);
      },
      lifetime());
  auto* row = body_->add<BoxContainer>(false, "PlayRow");
  row->constant_overrides["separation"] = 12;
  go = static_cast<Button*>(row->add_child(Look::button("Play", "home", "main")));
  go->set_name("Play");
  Look::least(go, 44, 200);
  go->clicked.connect([this] { play(); }, lifetime());
  {
    // The key hint at Play's right edge: a key's name, the same in every language.
    auto hint = Look::label("Enter", Look::TINY, std::nullopt, 600);
    hint->set_name("Key");
    hint->auto_translate = false;
    hint->mouse_filter = MouseFilter::ignore;
    hint->valign = Label::VAlign::center;
    hint->anchors = {1, 0, 1, 1};
    // Both side anchors are at the right edge, so the box runs from 52 to 12 units left of it: 40
    // wide, over the full height of Play.
    hint->offsets = {-52, 0, -12, 0};
    go_key_ = static_cast<Label*>(go->add_child(std::move(hint)));
  }
  hint_ = static_cast<Label*>(row->add_child(Look::label("", Look::BODY, Look::SOFT)));
  hint_->valign = Label::VAlign::center;
  empty_ = static_cast<Label*>(body_->add_child(Look::label("", Look::BODY, Look::SOFT)));
  table_ = body_->add<BoxContainer>(true, "Servers");
  table_->constant_overrides["separation"] = 2;
  auto* top = table_->add<BoxContainer>(false, "Top");
  // Four headings of 90 each, matching the four cells rows() puts in each server row; the last
  // stays blank over the "Join" or "full" column.
  for (const char* h : {"Server", "Players", "Delay", ""}) {
    auto* l = static_cast<Label*>(top->add_child(Look::label(h, Look::TINY, Look::FAINT)));
    l->custom_min_size = {90, 0};
  }
  // The rows scroll once there are more than fit (six, two and a half on small screens).
  auto* scroll = table_->add<ScrollContainer>("Scroll");
  scroll->follow_focus = true;
  // fit_rows() finds the scroll container as the parent of this box, so the box has to stay its
  // direct child.
  server_rows_ = scroll->add<BoxContainer>(true, "Rows");
  server_rows_->constant_overrides["separation"] = 2;
}

// choose() gets the id that is already chosen, so it does no more than give up an open sign-in and
// return; the note and the page stay as they are.
void Launch::settings() {
  // The account card gives way first, as it does when a project is chosen.
  choose(id);
  if (main_ && main_->ui) main_->ui->settings();
}

// Gives the scroll container a height that shows up to a fixed number of rows. All rows are taken
// to be as tall as the first; with none, the height comes out as 0.
void Launch::fit_rows() {
  auto* scroll = server_rows_ ? dynamic_cast<Control*>(server_rows_->parent()) : nullptr;
  if (!scroll) return;
  const std::size_t n = server_rows_->child_count();
  const Vec2 s = size();
  // The same limits as compact in place(). The half row on a small screen leaves one cut off at
  // the edge, which shows that there is more to scroll to.
  const float most = s.x < 900 || s.y < 480 ? 2.5f : 6.0f;
  const float row = n > 0 ? static_cast<Control*>(server_rows_->child(0))->min_size().y : Look::ROW;
  const float gap = 2;
  const float shown = std::min(static_cast<float>(n), most);
  // A gap goes between rows that are at least partly shown: 6 rows need 5 gaps, 2.5 rows need
  // ceil(2.5) - 1 = 2, and no rows would give -1, which is raised to 0.
  scroll->custom_min_size = {380, shown * row + std::max(std::ceil(shown) - 1, 0.0f) * gap};
}

// Redraws the whole front page from the current state and does nothing while that page is hidden.
// It may be called as often as wanted: the list's buttons are rebuilt only on a changed signature,
// and the rest is just set again.
void Launch::fill() {
  if (!front || !front_shows()) return;
  // 1. The project list, rebuilt when its signature changed.
  std::string sig = Words::lang;
  // The signature covers the language, ids and names but not states or player counts, so an
  // ordinary refresh keeps the buttons and with them the keyboard focus.
  for (auto& p : list) {
    sig += "|" + text_of(p.value("id", json())) + ":" + p.value("name", json()).dump();
    // If a group has no "projects", the subscript adds a null member, which loops zero times here
    // and counts as empty in the rebuild below.
    for (auto& q : p["projects"])
      sig += "," + text_of(q.value("id", json())) + ":" + q.value("name", json()).dump();
  }
  if (sig != made_) {
    // The old controls go to trash_ instead of being destroyed at once, because a click or focus
    // handler of one of them can lead here through choose() while it is still running. entries_
    // points at those buttons, so it is emptied along with them.
    made_ = sig;
    while (side_->child_count() > 0) trash_.push_back(side_->remove_child(side_->child(0)));
    entries_.clear();
    for (auto& p : list) {
      // A group without projects gets no heading either.
      if (!p.contains("projects") || p["projects"].empty()) continue;
      std::string heading = Words::of(p.value("name", json()));
      if (!heading.empty()) {
        auto* h = static_cast<Label*>(side_->add_child(Look::label(heading, Look::TINY, Look::FAINT, 600)));
        h->auto_translate = false;
      }
      for (auto& q : p["projects"]) {
        std::string pid = text_of(q.value("id", json()));
        auto b = Look::button(Words::of(q.value("name", json())), "", "bare");
        b->set_name("Project_" + pid);
        b->auto_translate = false;
        if (pid == PRIMARY) Look::least(b.get(), 36);
        auto* button = static_cast<Button*>(side_->add_child(std::move(b)));
        // The id is copied into both handlers. If a click also moves the focus, choose() runs
        // twice, and the second call returns early because the id already matches.
        button->clicked.connect([this, pid] { choose(pid); }, lifetime());
        // Moving the focus onto an entry (arrow keys, Tab) chooses its project too.
        button->focus_entered.connect([this, pid] { choose(pid); }, lifetime());
        entries_[pid] = button;
      }
    }
  }
  // 3. Each entry's state.
  const json* chosen = now();
  for (auto& [pid, button] : entries_) {
    const json* q = find(pid);
    if (!q) continue;
    std::string st = text_of(q->value("state", json()));
    bool open = st == "open";
    // What follows the name: an open project with 12 players reads "Name   12", any other shows
    // its state in words. While the state is "dead" the count is left out, as no server is there
    // to confirm it.
    std::string right =
        open ? (state == "dead" ? "" : std::to_string(integer(*q, "players"))) : Words::say(st);
    button->text = Words::of(q->value("name", json())) + (right.empty() ? "" : "   " + right);
    button->modulate.a = open ? 1.f : 0.55f;
    // Compares addresses, not contents, so now() and find() must both point at the same element of
    // the list. The chosen entry is the one drawn with a fill.
    button->flat = !(chosen && chosen == q);
  }
  // 4. The account button: the account known for the address, else "Sign in" while a hub is
  // known; and the admin entries for that account.
  std::string who = main_ && main_->account ? main_->account->known(cleaned()) : "";
  account_->text = who.empty() ? "Sign in" : who;
  // Only the words "Sign in" go through translation; an account name is shown as it is.
  account_->auto_translate = who.empty();
  account_->set_visible(!who.empty() || state == "hub");
  show_portal(who);
  // 5. The version-and-address button.
  bool managed = std::getenv("KIV_MANAGED") != nullptr;
  std::string channel = main_ ? main_->opt["channel"] : "";
  if (channel.empty()) {
    address_button_->text = std::string(Main::VERSION()) + "   " + after_scheme(cleaned());
    // KIV_MANAGED only has to exist, its value isn't looked at. It hides the button here and the
    // address field in body(), but not the branch text below.
    address_button_->set_visible(!managed);
    address_button_->color_overrides["font_color"] = Look::FAINT;
  } else {
    // With channel "demo" and version "1a2b3c4d5e" this reads "Branch demo   1a2b3c4" before
    // translation. A version shorter than 7 characters is shown whole.
    address_button_->text = Words::say(
        "%s   %s", {Words::say("Branch %s", {channel}), std::string(Main::VERSION()).substr(0, 7)});
    address_button_->set_visible(true);
    address_button_->color_overrides["font_color"] = Look::AMBER;
  }
  address_button_->auto_translate = false;
  // 6. The body and the backdrop.
  body(chosen);
  show_();
  // Comes last because it works from the minimum sizes of controls whose texts and visibility have
  // just changed.
  place();
}

// One button with two uses: with a name known for the address it opens the account page, otherwise
// it starts a sign-in. Outside the "hub" state a press does nothing.
Task<void> Launch::account_pressed() {
  // A known account opens its profile page.
  if (!main_ || !main_->account || state != "hub" || hub.empty()) co_return;
  if (!main_->account->known(cleaned()).empty()) {
    co_await main_->account->open(cleaned());
    co_return;
  }
  // The account has to point at this hub before sign_in() starts; show_portal() and the admin
  // entries also compare the two hubs.
  main_->account->hub = hub;
  bool ok = co_await main_->account->sign_in();
  // The sign-in may take any length of time, so alive is looked at again before the page is
  // touched.
  if (ok && alive) menu();
}

// Every way of picking a project ends here: click, focus, the accept key and settings().
void Launch::choose(const std::string& want) {
  // A sign-in in progress on the front page is given up.
  if (main_ && main_->account && main_->account->visible() && !loading_shows())
    main_->account->settled.emit(false);
  // Comes after the sign-in is given up, so that picking the current project still closes the
  // account card.
  if (want == id) return;
  const json* before = now();
  // Compared with the project now() returned rather than with id, so the note stays when the
  // project wanted is the one already on show.
  if (before && text_of(before->value("id", json())) != want) note = json::object();
  id = want;
  turns = 0;
  fill();
  pictures();
}

// Sets everything in the body for one project, or for none when project is null. The version
// mismatch outranks the rest: it takes over the note, turns Play into "Update" where that is
// possible, and hides the server table.
void Launch::body(const json* project) {
  bool open = project && text_of(project->value("state", json())) == "open";
  bool needed = update_needed(), possible = can_update();
  title_->text = project ? Words::of(project->value("name", json())) : "Kiv";
  std::string line = project ? Words::of(project->value("line", json())) : "";
  line_->text = line;
  line_->set_visible(!line.empty());
  // The note panel.
  std::string nt, nx;
  // One message at most, in this order: version mismatch, a note left by an earlier step, then the
  // unanswered address. The panel goes away when the title is empty.
  if (needed) {
    nt = Words::say("Versions do not match");
    nx = version_error(Main::VERSION(), version);
  } else if (note.is_object() && note.contains("title")) {
    nt = Words::say(text_of(note["title"]));
    nx = Words::say(text_of(note.value("text", json())));
  } else if (state == "dead") {
    nt = Words::say("No answer from %s", {after_scheme(cleaned())});
    nx = Words::say("It is tried again every few seconds.");
  }
  note_title_->text = nt;
  note_text_->text = nx;
  note_text_->set_visible(!nx.empty());
  note_->set_visible(!nt.empty());
  // This runs at each refresh, so prompt and offered keep the update question from being put again
  // and again. Once no update is needed or possible, offered is reset and a later one can be put.
  // An open account card holds the question back.
  if (!needed || !possible) {
    offered = false;
    dismiss_update();
  } else if (!prompt && !offered && !(main_ && main_->account && main_->account->visible())) {
    offer_update();
  }
  // Fields.
  fields_->set_visible(state == "dead" || other_ || state == "direct");
  address_->set_visible(std::getenv("KIV_MANAGED") == nullptr);
  // play() reads the name in the "direct" state only, so the field shows in no other.
  name_->set_visible(state == "direct");
  // Play.
  const json* row = best(project);
  // A note that carries a place or the "again" flag turns Play's text into "Join again".
  bool again = note.is_object() && (integer(note, "place") != 0 || note.value("again", false));
  std::string st = project ? text_of(project->value("state", json())) : "";
  go->text = needed && possible ? "Update"
             : open || !project ? (again ? "Join again" : "Play")
             : st == "soon"     ? "Soon"
                                : "Closed";
  // With an update needed, only the ability to update counts. Otherwise the project must be open
  // and the server known. On a hub with every server full, best() gives no row: Play stays usable
  // if the hub starts servers itself, and is disabled if not.
  bool disabled = needed
                      ? !possible
                      : (!open || state == "dead" || state == "look" || (state == "hub" && !starts && !row));
  go->disabled = disabled;
  // Shown without a project too when an update is needed, since "Update" is reached through this
  // same button.
  go->set_visible(project || needed);
  if (go_key_) {
    go_key_->set_visible(!disabled && !Look::touch);
    // Fainter than Play's own text, on the button's fill in either theme.
    auto ink = go->color_overrides.find("font_color");
    go_key_->color_overrides["font_color"] =
        (ink != go->color_overrides.end() ? ink->second : Look::INK).with_alpha(0.55f);
  }
  // Hint.
  auto servers = project ? project->find("servers") : json::const_iterator();
  // With no project, servers is an empty iterator that must not be compared; the test of project
  // in front stops the evaluation before that.
  bool has_servers = project && servers != project->end() && servers->is_array() && !servers->empty();
  std::string hint;
  // In the "dead" state the retry sentence stands here only while a note is held; without one, the
  // note panel already says it.
  if (state == "look")
    hint = "Looking for the server";
  else if (state == "dead" && note.is_object() && !note.empty())
    hint = "It is tried again every few seconds.";
  else if (state != "hub" || !open || needed)
    hint = "";
  else if (has_servers && !row)
    hint = starts ? "All servers are full. A new one starts for you." : "All servers are full";
  hint_->text = hint;
  hint_->set_visible(!hint.empty());
  // Empty text.
  std::string empty;
  if (!project && state != "look" && state != "dead") empty = "Nothing is published here yet.";
  // open implies a project, so this case and the one above exclude each other.
  if (open && state == "hub" && !has_servers && !needed)
    empty = starts ? "No server runs at the moment. One starts when somebody joins."
                   : "No server runs at the moment.";
  empty_->text = empty;
  empty_->set_visible(!empty.empty());
  // Must be set before rows() is called, which returns at once when the table is hidden.
  table_->set_visible(open && state == "hub" && has_servers && !needed);
  rows();
}

// Works in two steps: the row controls are rebuilt only when the project or its list of jobs
// changes, then the texts are refreshed on each call. New player counts and delays thus leave the
// buttons and their focus alone.
void Launch::rows() {
  if (!table_ || !table_->visible()) return;
  const json* project = now();
  if (!project) return;
  std::string sig = text_of(project->value("id", json()));
  auto servers = project->value("servers", json::array());
  for (auto& s : servers) sig += "," + text_of(s.value("job", json()));
  if (sig != shown_) {
    shown_ = sig;
    while (server_rows_->child_count() > 0)
      trash_.push_back(server_rows_->remove_child(server_rows_->child(0)));
    for (auto& s : servers) {
      std::string job = text_of(s.value("job", json()));
      auto* b = server_rows_->add<Button>("", "Server_" + job.substr(0, 4));
      b->flat = true;
      auto* cells = b->add<BoxContainer>(false, "Cells");
      cells->mouse_filter = MouseFilter::ignore;
      for (int i = 0; i < 4; ++i) {
        auto* l = static_cast<Label*>(cells->add_child(Look::label("", Look::BODY)));
        l->auto_translate = false;
        l->custom_min_size = {90, 0};
      }
      cells->cover();
      b->custom_min_size = {380, Look::ROW};
      // The handler keeps the full job id, although the row shows just its first four characters.
      b->clicked.connect([this, job] { play(job); }, lifetime());
    }
  }
  fit_rows();
  const json* pick = best(project);
  // Rows and servers are matched by position. This holds because any change in the jobs or their
  // order has changed the signature and rebuilt the rows above.
  std::size_t i = 0;
  for (auto& c : server_rows_->children()) {
    auto* b = dynamic_cast<Button*>(c.get());
    if (!b || i >= servers.size()) continue;
    const json& s = servers[i++];
    auto* cells = static_cast<Control*>(b->find("Cells"));
    if (!cells || cells->child_count() < 4) continue;
    auto cell = [&](int k) { return static_cast<Label*>(cells->child(k)); };
    std::string job = text_of(s.value("job", json()));
    long long players = integer(s, "players"), max = integer(s, "max");
    cell(0)->text = job.substr(0, 4);
    cell(1)->text = Words::say("%d / %d", {players, max});
    auto d = delays.find(text_of(s.value("at", json())));
    // A delay that is missing or negative counts as not measured and leaves the cell blank.
    if (d != delays.end() && d->second >= 0) {
      // Rounded, but never below 1: 0.3 shows as "1 ms". The colour goes by the unrounded value,
      // so 149.6 shows as "150 ms" in the normal colour.
      cell(2)->text = Words::say("%d ms", {std::max(1LL, std::llround(d->second))});
      cell(2)->color_overrides["font_color"] = d->second >= 150 ? Look::AMBER : Look::TEXT;
    } else {
      cell(2)->text = "";
    }
    // 8 of 8 is full; a max of 0 sets no limit, so such a server stays open to joining.
    bool full = max > 0 && players >= max;
    cell(3)->text = Words::say(full ? "full" : "Join");
    b->disabled = full;
    b->flat = !(servers.size() > 1 && pick == &s);
  }
}

// Starts a join for the chosen project; an empty job means the server best() picks. It stores the
// entries, fills in the account's and main_'s options, and only then spawns the join, which runs
// on after this returns.
void Launch::play(const std::string& job) {
  // The Play button's state is the gate for every caller, also for Enter and a click on a server
  // row, so body() has to be up to date first.
  if (!go || go->disabled || !front_shows()) return;
  if (update_needed()) {
    offer_update();
    return;
  }
  json* project = now();
  // The default. A job named by the caller replaces it if the list still holds that job; if not,
  // this pick stands.
  const json* row = best(project);
  if (!job.empty() && project)
    for (auto& s : (*project)["servers"])
      if (text_of(s.value("job", json())) == job) row = &s;
  // 4. The settings file.
  ConfigFile settings;
  auto path = Files::user_dir() / "settings.cfg";
  // The present file is loaded first, so that entries not set below are carried over into the
  // save.
  settings.load(path);
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
    return s;
  };
  if (state == "direct" && main_) {
    main_->opt["name"] = trim(name_->text());
    settings.set("player", "name", main_->opt["name"]);
  }
  settings.set("player", "server", trim(address_->text()));
  if (state == "hub" && project) settings.set("player", "project", text_of(project->value("id", json())));
  settings.save(path);
  // 5. The note goes; the join's state.
  note = json::object();
  if (!main_) return;
  main_->opt["server"] = address_->text();
  main_->opt["place"] = "";
  if (main_->account) {
    main_->account->chosen = 0;
    main_->account->place_name = project ? Words::of(project->value("name", json())) : "";
  }
  // Copies, since project and row point into the list, which a later answer or a new address can
  // replace while the join is running.
  loading = project ? std::optional<json>(*project) : std::nullopt;
  server = row ? std::optional<json>(*row) : std::nullopt;
  // 6. The join request.
  json want = json::object();
  if (state == "hub" && project) {
    // The place comes from the chosen server or, without one, from the first entry of the
    // project's "places". If neither gives a number it stays 0, and no place is sent.
    long long place = row ? integer(*row, "place") : 0;
    if (!row) {
      auto places = project->value("places", json::array());
      if (!places.empty()) place = json_in::integer(places[0]).value_or(place);
    }
    if (main_->account) main_->account->chosen = place;
    if (place != 0) want["place"] = place;
    // A server with place 7 and job "ab12" gives {"place": 7, "job": "ab12"}. With a channel set
    // the job is left out and only the place is asked for.
    if (row && main_->opt["channel"].empty()) want["job"] = text_of(row->value("job", json()));
  }
  spawn(main_->join(std::move(want)), main_);
}

// Sets all offsets from the window size and the contents' minimum sizes. It runs on layout and at
// the end of fill(), so a longer text or a hidden row moves things at once.
void Launch::place() {
  Vec2 s = size();
  bool compact = s.x < 900 || s.y < 480;
  float side = (compact ? 176.f : 208.f) * Look::win;
  float gap = (compact ? 12.f : 24.f) * Look::win;
  if (view) view->side = side;
  if (auto* panel = front ? static_cast<Control*>(front->find("Side")) : nullptr)
    panel->offsets = {0, 0, side, 0};
  // Done before the tail is measured, because this button is part of the tail's height. The extra
  // 48 and 8 are the margins of the "Inside" box: 38 + 10 across, 4 + 4 down.
  if (stats_entry_)
    if (auto* inside = dynamic_cast<Control*>(stats_entry_->find("Inside")))
      stats_entry_->custom_min_size = {inside->min_size().x + 48, inside->min_size().y + 8};
  if (auto* tail = front ? static_cast<Control*>(front->find("Tail")) : nullptr) {
    // Measured from the bottom edge: a minimum height of 300 puts the top at -312 and the bottom
    // at -12.
    Vec2 m = tail->min_size();
    tail->offsets = {12, -m.y - 12, side - 12, -12};
  }
  if (card) {
    Vec2 m = card->min_size();
    // At least 400 wide, or more if the contents need it, but no wider than 760 scaled. At scale
    // 1, contents of 300 get 400 and contents of 900 get 760.
    float w = std::min(760.f * Look::win, std::max(m.x, 400.f));
    card->offsets = {side + gap, -m.y - gap, side + gap + w, -gap};
  }
  if (load_) {
    if (auto* col = static_cast<Control*>(load_->find("Column"))) {
      Vec2 m = col->min_size();
      col->offsets = {gap * 2, -m.y - gap * 2, -gap * 2, -gap * 2};
    }
  }
  if (main_ && main_->account) {
    // The account card lies right of the side panel on the front page (which stays usable
    // beside it), over the whole launcher while loading.
    main_->account->offsets = {loading_shows() ? 0.0f : side, 0, 0, 0};
  }
  fit_rows();
  if (help_) help_->arrange();
  for (int topic = 0; topic < 3; ++topic)
    if (auto* b = front ? dynamic_cast<Button*>(front->find("Tail/Topic" + std::to_string(topic))) : nullptr)
      LauncherHelp::fit_topic(b);
}

// The offsets are set first, so that the base class lays the children out with the new ones.
void Launch::layout() {
  place();
  Control::layout();
}

// Reports presses and releases on the launcher as handled, and leaves other kinds of event
// unhandled.
bool Launch::gui_input(const UiEvent& event, Vec2 local) {
  (void)local;
  return event.kind == UiEvent::Kind::press || event.kind == UiEvent::Kind::release;
}

// Called on each refresh with the known account name. If any condition fails, the admin entries go
// away; otherwise the hub is asked once per hub and name, with portal_user remembering which pair
// was asked about.
void Launch::show_portal(const std::string& name) {
  Account* a = main_ ? main_->account : nullptr;
  bool ok = a && !name.empty() && state == "hub" && !a->visible() && !hub.empty() && hub == a->hub &&
            Beta::trusted(hub) && !Glass::mobile;
  // A name means fill() has just read the account file (Account::known): no second read here.
  ok = ok && !a->cfg.get(hub, "token", "").empty();
  if (!ok) {
    hide_portal();
    return;
  }
  const std::string who = hub + "/" + name;
  if (who == portal_user) return;
  // Has to come before the assignment below, since hide_portal() clears portal_user.
  hide_portal();
  portal_user = who;
  spawn(check_portal(who, hub), this);
}

// Both strings are taken by value, because the task goes on after show_portal() has returned and
// its own strings are gone.
Task<void> Launch::check_portal(std::string who, std::string at) {
  HubReply me = co_await main_->account->ask("/v1/me", std::nullopt, true, at);
  // By the time the reply comes, the address or the account may have changed. A reply for anything
  // but the current pair is dropped, so one account's rights never show entries for another.
  if (!alive || !main_ || !main_->account || portal_user != who || hub != at || main_->account->hub != at ||
      !dev_entry_ || !branch_entry_)
    co_return;
  Account* a = main_->account;
  // A refusal leaves the entries hidden and portal_user set, so the same account isn't asked about
  // again at each refresh.
  if (Beta::authorized(me)) {
    dev_entry_->set_visible(true);
    branch_entry_->set_visible(true);
    a->stats_identity(me["account"]);
  }
  show_stats();
  dev_entry_->tooltip = at + "/dev";
  // No answer at all: ask again at the next refresh.
  if (me.value("code", 0) == 0) portal_user.clear();
}

void Launch::hide_portal() {
  portal_user.clear();
  if (branch_entry_) branch_entry_->set_visible(false);
  if (stats_entry_) stats_entry_->set_visible(false);
  if (dev_entry_) {
    dev_entry_->set_visible(false);
    dev_entry_->disabled = false;
  }
  // The branches entry is already hidden at this point, so the handler set in open_branches()
  // doesn't hand the focus back to it.
  if (branches_) branches_->dismiss();
  Account* a = main_ ? main_->account : nullptr;
  // With neither the front page nor the account card on show, as while loading, the key is kept,
  // so that stats_on_join() can still find the stored choice.
  if (a && (front_shows() || a->visible())) a->stats_key.clear();
}

// The entry follows the visibility of dev_entry_ and needs a stats key, so this is called after
// both are settled.
void Launch::show_stats() {
  if (!stats_entry_ || !stats_state_) return;
  Account* a = main_ ? main_->account : nullptr;
  stats_entry_->set_visible(dev_entry_ && dev_entry_->visible() && a && !a->stats_key.empty());
  const bool on = stats_on_join();
  stats_state_->text = on ? "On" : "Off";
  stats_state_->color_overrides["font_color"] = on ? Look::BLUE : Look::FAINT;
  stats_entry_->style_overrides["normal"] = Look::box(on ? Look::FILL : Color{0, 0, 0, 0}, Look::R_CONTROL, 7, 5);
}

bool Launch::stats_on_join() const {
  const Account* a = main_ ? main_->account : nullptr;
  return a && !a->stats_key.empty() && a->cfg.get("stats_join", a->stats_key, false);
}

// Flips the stored choice for the current account. The account file is read again first, so that
// the change is made to what it holds now.
void Launch::toggle_stats() {
  Account* a = main_ ? main_->account : nullptr;
  if (!stats_entry_ || !stats_entry_->visible() || !a || !a->beta || !a->beta->available() ||
      a->stats_key.empty() || hub.empty() || a->hub != hub)
    return;
  // The token is remembered across the read. If the file now holds another one or none, the
  // sign-in these entries stood for is over, and they are hidden instead of anything being
  // written.
  const std::string held = a->cfg.get(hub, "token", "");
  a->read();
  if (held.empty() || a->cfg.get(hub, "token", "") != held) {
    hide_portal();
    return;
  }
  // The value negated is the one just read, not the one on the button: if the button says "Off"
  // but the file has since become on, this stores off.
  a->cfg.set("stats_join", a->stats_key, !stats_on_join());
  if (!a->write()) {
    // Not stored: the toggle keeps showing what the file holds rather than a choice that is
    // gone at the next start.
    log::warning("LAUNCH the stats choice could not be saved");
    a->read();
  }
  show_stats();
}

Task<void> Launch::open_portal() {
  Account* a = main_ ? main_->account : nullptr;
  if (!dev_entry_ || !dev_entry_->visible() || dev_entry_->disabled || !a || !a->beta || hub.empty() ||
      a->hub != hub || !a->beta->available())
    co_return;
  // Keeps a second click from starting another request while this one waits; open_portal() returns
  // early while the entry is disabled.
  dev_entry_->disabled = true;
  const bool ok = co_await a->beta->authorize(true);
  if (!alive) co_return;
  dev_entry_->disabled = false;
  // Also clears portal_user, so the next refresh asks the hub about the account afresh.
  if (!ok) hide_portal();
}

// Only one branches panel at a time: branches_ stays set until its dismissed handler has run.
void Launch::open_branches() {
  Account* a = main_ ? main_->account : nullptr;
  if (branches_ || !a || hub.empty() || a->hub != hub) return;
  auto* b = add<Branches>();
  branches_ = b;
  b->show_for(a, hub);
  b->dismissed.connect(
      [this, b](bool) {
        // Acts only for the panel still held in branches_, so a repeated signal does nothing. The
        // panel is freed through queue_free(), as this handler runs from within its own signal.
        if (branches_ != b) return;
        branches_ = nullptr;
        b->queue_free();
        if (branch_entry_ && branch_entry_->visible()) branch_entry_->grab_focus();
      },
      lifetime());
}

void Launch::open_help(int topic) {
  if (help_) return;
  auto* h = add<LauncherHelp>();
  help_ = h;
  h->show_for(std::string(Main::VERSION()), hub.empty() ? cleaned() : hub, topic);
  h->dismissed.connect(
      [this, h](bool) {
        if (help_ != h) return;
        // The reader may have moved to another topic since opening, so the focus goes to the
        // button of the last one shown, not the one clicked.
        const int last = h->selected;
        help_ = nullptr;
        h->queue_free();
        if (auto* b = front ? dynamic_cast<Button*>(front->find("Tail/Topic" + std::to_string(last))) : nullptr)
          b->grab_focus();
      },
      lifetime());
}

// Offers the key to one layer after another: log, help, branches, account card, update prompt,
// loading, then the front page. The first layer that is open decides, so the order of the tests
// sets who gets Escape. True means the key was used.
bool Launch::key(const UiEvent& event) {
  if (!visible()) return false;
  if (log_key(event)) return true;
  if (help_) return event.kind == UiEvent::Kind::key && event.pressed && !event.repeat ? help_->key(event.physical)
                                                                                        : false;
  if (branches_) {
    if (event.kind == UiEvent::Kind::key && event.pressed && !event.repeat && event.physical == UI::KEY_ESCAPE)
      branches_->dismiss();
    // Every key event counts as used while the panel is open, releases and repeats included, so
    // none acts on the page behind it.
    return event.kind == UiEvent::Kind::key;
  }
  if (event.kind != UiEvent::Kind::key || !event.pressed || event.repeat) {
    return false;
  }
  // The account card takes the keys first while it shows: only its own pages' Escape.
  if (main_ && main_->account && main_->account->visible())
    return main_->account->beta &&
           main_->account->beta->key(event.physical, event.key, event.modifiers, event.pressed, event.repeat);
  if (prompt) {
    if (event.physical == UI::KEY_ESCAPE) {
      dismiss_update();
      return true;
    }
    return false;
  }
  if (loading_shows()) {
    if (event.physical == UI::KEY_ESCAPE) {
      cancel();
      return true;
    }
    return false;
  }
  if (main_ && main_->account && main_->account->beta &&
      main_->account->beta->key(event.physical, event.key, event.modifiers, event.pressed, event.repeat))
    return true;
  const bool accept = event.physical == 40 || event.physical == 88;  // Enter, keypad Enter
  // With something focused, Enter is left to that control; only with no focus does it mean Play.
  if (!Control::focused() && accept) {
    play();
    return true;
  }
  // The accept key on a focused project entry plays that project.
  if (accept)
    for (auto& [pid, entry] : entries_)
      if (entry == Control::focused()) {
        // choose() comes first because its refresh sets Play's text and disabled state for this
        // project, and play() goes by that state.
        choose(pid);
        play();
        return true;
      }
  // Up or down (arrow keys) gives the focus to the chosen project's entry.
  if (!Control::focused() && (event.physical == 82 || event.physical == 81)) {
    const json* chosen = now();
    auto it = chosen ? entries_.find(text_of(chosen->value("id", json()))) : entries_.end();
    // Without an entry for the chosen project the focus stays nowhere, yet the key still counts as
    // used.
    if (it != entries_.end()) it->second->grab_focus();
    return true;
  }
  return false;
}

void Launch::process(double dt) {
  trash_.clear();  // controls of a rebuilt list, freed a frame later than their last event
  if (view) {
    view->step(dt);
  }
  frame_loading(dt);
}

// A snapshot of the page as JSON. The const_cast is there because all() and now() are called on a
// non-const object; nothing is changed through it here.
json Launch::info() const {
  auto* self = const_cast<Launch*>(this);
  json projects = json::array();
  for (json* p : self->all()) {
    auto s = p->find("servers");
    // One array per project: id, state, players, number of servers, such as ["a", "open", 12, 2].
    // A missing or malformed server list counts as 0.
    projects.push_back({text_of(p->value("id", json())), text_of(p->value("state", json())),
                        integer(*p, "players"), s != p->end() && s->is_array() ? s->size() : 0});
  }
  const json* chosen = self->now();
  json values = json::array();
  for (auto* v : values_) values.push_back(v->text);
  json d = json::object();
  for (auto& [k, v] : delays) d[k] = v;
  // "loading" names the current step only while the loading page shows and a step has begun,
  // otherwise it is empty. "play" is the button's text and whether it is disabled; with no button
  // it reads as empty and disabled.
  return {{"state", state},
          {"chosen", chosen ? text_of(chosen->value("id", json())) : ""},
          {"projects", projects},
          {"menu", visible() && front_shows()},
          {"loading", loading_shows() && at >= 0 ? std::string(STEPS[static_cast<std::size_t>(at)]) : ""},
          {"share", share},
          {"values", values},
          {"note", note},
          {"play", json::array({go ? go->text : "", go ? go->disabled : true})},
          {"picture", view && static_cast<bool>(view->at)},
          {"delays", d},
          {"lang", Words::lang}};
}

}  // namespace kiv
