/*
 * Builds and runs the menu over the game: a side column of tabs and actions, with the People page
 * or the settings beside it. The constructor makes the side column and setup, called once, makes
 * the pages; open then picks a page, lays out the panel and starts the motion, and close fades it
 * out. Clicks and keys meet in act, where resetting and leaving take two presses. While the menu
 * is open, process refreshes the title and the player table about once a second. Row titles double
 * as keys into nav and hints_.
 */
#include "core/menu.h"

#include <algorithm>
#include <cmath>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/people.h"
#include "core/ui.h"
#include "core/settings.h"
#include "core/words.h"
#include "launch/account.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/button_group.h"
#include "platform/color_rect.h"
#include "platform/grid_container.h"
#include "platform/label.h"
#include "platform/scroll_container.h"
#include "platform/text_field.h"

namespace kiv {

namespace {

// The dimmed window behind the panel: a left press on it closes the menu.
class Backdrop : public ColorRect {
 public:
  // Takes other pointer events without acting on them, so they do not reach what lies behind the
  // menu.
  explicit Backdrop(Menu* menu) : ColorRect({0.04f, 0.03f, 0.03f, 0.22f}, "Dim"), menu_(menu) {}
  bool gui_input(const UiEvent& e, Vec2) override {
    if (e.kind == UiEvent::Kind::press && e.device == UiEvent::Device::mouse && e.button == 1) {
      menu_->close();
      return true;
    }
    return e.pointer();
  }

 private:
  Menu* menu_;
};

// A one-pixel line in the foreground colour at opacity 0.07.
std::unique_ptr<Control> line() {
  auto c = std::make_unique<ColorRect>(Look::on(0.07f), "Line");
  c->custom_min_size = {0, 1};
  c->mouse_filter = MouseFilter::ignore;
  return c;
}

// Gives a row one tint at a different opacity for each state. The radius is the panel's less the
// edge the rows are inset by, which keeps both corners parallel. The focus box is fully
// transparent and so replaces the theme's ring.
void row_boxes(Button* b, float normal, float hover, float pressed, Color tint) {
  auto with = [&](float a) {
    Color c = tint;
    c.a = a;
    return Look::box(c, Menu::CORNER - Menu::EDGE, 8, 3);
  };
  b->style_overrides["normal"] = with(normal);
  b->style_overrides["hover"] = with(hover);
  b->style_overrides["pressed"] = with(pressed);
  b->style_overrides["hover_pressed"] = with(pressed);
  b->style_overrides["focus"] = with(0);
}

// Adds a one-line label that is cut with an ellipsis and not translated. A positive width is a
// scaled minimum; width 0 makes the label take the free space, which callers switch off when they
// want it to hug its text.
Label* cell(BoxContainer* into, const std::string& text, int size, Color colour, float width, bool right,
            int weight = 480) {
  auto* l = static_cast<Label*>(into->add_child(Look::label(text, size, colour, weight)));
  l->auto_translate = false;
  l->ellipsis = true;
  l->max_lines = 1;
  l->valign = Label::VAlign::center;
  if (right) l->align = TextLayout::Align::right;
  if (width > 0)
    Look::least(l, 0, width);
  else
    l->expand_h = true;
  l->mouse_filter = MouseFilter::ignore;
  return l;
}

}  // namespace

// These names are compared as text in open and go and are the part names handed to the settings
// page, so a rename has to be made in all of those places.
const std::vector<std::string>& Menu::TABS() {
  static const std::vector<std::string> tabs = {"People", "Controls", "Display", "Sound"};
  return tabs;
}

// Title, key hint and node name. The titles are matched as text in open, act, arm and key. Without
// a node name, row makes one from the first word: "Reset character" becomes "TabReset".
const std::vector<Menu::Action>& Menu::DO() {
  static const std::vector<Action> rows = {{"Resume", "Esc", "Resume"},
                                           {"Screenshot", "Print", "Screenshot"},
                                           {"Reset character", "R", nullptr},
                                           {"Report a problem", "", "ReportProblem"},
                                           {"Leave", "L", nullptr}};
  return rows;
}

// Text for the help list only; changing an entry does not change what a key does.
const std::vector<std::pair<std::string, std::string>>& Menu::KEYS() {
  static const std::vector<std::pair<std::string, std::string>> keys = {{"W A S D", "Walk, drive"},
                                                                        {"Shift", "Run"},
                                                                        {"Space", "Jump, handbrake"},
                                                                        {"C", "Crouch, lie down"},
                                                                        {"E", "Use, get in, get out"},
                                                                        {"1 - 0", "Take a tool"},
                                                                        {"`", "Backpack"},
                                                                        {"/", "Chat"},
                                                                        {"Tab", "Player list"},
                                                                        {"G", "Garage"},
                                                                        {"L", "Headlights"},
                                                                        {"M", "Microphone on, off"},
                                                                        {"Right mouse", "Turn the camera"},
                                                                        {"Wheel", "Zoom, first person"},
                                                                        {"Ctrl", "Lock the mouse"},
                                                                        {"F11", "Full screen"},
                                                                        {"Print", "Screenshot"},
                                                                        {"Esc", "Menu"},
                                                                        {"Start", "Menu"},
                                                                        {"L1 R1", "Change tool"}};
  return keys;
}

Menu::Menu() : Control("Menu") {
  set_visible(false);
  cover();
  mouse_filter = MouseFilter::stop;
  // Replaceable time source in milliseconds; an empty function makes now fall back to the same
  // clock.
  clock = [] { return Main::ms(); };
  dim = static_cast<ColorRect*>(add_child(std::make_unique<Backdrop>(this)));
  dim->cover();
  // Tells Look::redye to pass over the backdrop when the theme changes.
  dim->meta["stay"] = true;
  panel = add<Control>("MenuPanel");
  panel->mouse_filter = MouseFilter::stop;
  Glass::put(panel, CORNER, 0.34f);
  auto* divider = panel->add<ColorRect>(Look::on(0.07f), "Divider");
  divider->mouse_filter = MouseFilter::ignore;
  body = panel->add<Control>("Body");
  body->mouse_filter = MouseFilter::pass;
  side = panel->add<BoxContainer>(true, "Side");
  side->constant_overrides["separation"] = 0;

  // The title block.
  auto* block = side->add<BoxContainer>(true, "Title");
  block->constant_overrides["separation"] = 0;
  place = static_cast<Label*>(block->add_child(Look::label("Kiv", Look::BODY, Look::TEXT, 660)));
  sub = static_cast<Label*>(block->add_child(Look::label("", Look::TINY, Look::FAINT)));
  // Place and player names are shown as they are, so translation is off, and long ones are cut.
  for (Label* l : {place, sub}) {
    l->auto_translate = false;
    l->ellipsis = true;
    l->max_lines = 1;
  }
  // Tabs, a filler, a line, then the actions.
  group_ = std::make_shared<ButtonGroup>();
  for (const auto& tab : TABS()) {
    Button* b = row(tab, nullptr, nullptr, side);
    b->toggle_mode = true;
    b->set_group(group_);
    b->clicked.connect([this, tab] { go(tab); }, lifetime());
  }
  // The count belongs inside the tab's own row, which row built under the name "Row".
  auto* people_row = static_cast<BoxContainer*>(nav["People"]->find("Row"));
  count = cell(people_row, "", Look::TINY, Look::FAINT, 0, true, 560);
  count->expand_h = false;
  // The row now holds Space, Pad and the count, so the target index is 3 - 2 = 1 and the order
  // becomes Space, count, Pad.
  people_row->move_child(count, people_row->child_count() - 2);  // before the end's padding
  // Takes the spare height, which pushes the actions to the bottom of the column.
  auto* filler = side->add<Control>("Filler");
  filler->expand_v = true;
  filler->mouse_filter = MouseFilter::ignore;
  side->add_child(line());
  auto* gap = side->add<Control>("Gap");
  gap->custom_min_size = {0, 5};
  gap->mouse_filter = MouseFilter::ignore;
  for (const auto& a : DO()) {
    Button* b = row(a.title, a.hint, a.node, side);
    std::string title = a.title;
    b->clicked.connect([this, title] { act(title); }, lifetime());
    // arm and restore change only boxes, text and hint, so this colour outlasts a cancelled
    // confirmation.
    if (title == "Leave") b->color_overrides["font_color"] = Look::WARN;
  }
}

// Makes one side row and registers it in nav, and its hint in hints_, under the title. Those
// entries keep the title as key even while the row shows another text.
Button* Menu::row(const std::string& title, const char* hint, const char* node, BoxContainer* into) {
  std::string first = title.substr(0, title.find(' '));
  auto b = std::make_unique<Button>("", node ? node : "Tab" + first);
  b->text = title;
  b->left_aligned = true;
  b->focusable = true;
  Look::least(b.get());
  b->color_overrides["font_color"] = Look::SOFT;
  row_boxes(b.get(), 0, 0.07f, 0.16f, Look::on(1));
  // The hint sits at the row's right, inside it.
  auto* inner = b->add<BoxContainer>(false, "Row");
  inner->cover();
  // The overlay covers the whole button, so it and its parts ignore the mouse to let clicks reach
  // the button.
  inner->mouse_filter = MouseFilter::ignore;
  auto* space = inner->add<Control>("Space");
  space->expand_h = true;
  space->mouse_filter = MouseFilter::ignore;
  if (hint && *hint) {
    Label* h = cell(inner, hint, Look::TINY, Look::FAINT, 0, true, 560);
    h->expand_h = false;
    hints_[title] = h;
  }
  auto* pad = inner->add<Control>("Pad");
  pad->custom_min_size = {14, 0};
  pad->mouse_filter = MouseFilter::ignore;
  Button* raw = static_cast<Button*>(into->add_child(std::move(b)));
  nav[title] = raw;
  return raw;
}

double Menu::now() const { return clock ? clock() : Main::ms(); }

bool Menu::in_session() const { return main && main->hello; }

// Call this once, before the first open: each call adds another set of pages. Both pointers may be
// null; the menu then shows no session or no settings.
void Menu::setup(Main* m, Settings* page) {
  main = m;
  config = page;
  since = now();
  // The People page: the header, the table's scroll area, then the quick list.
  people = body->add<BoxContainer>(true, "People");
  people->constant_overrides["separation"] = 0;
  people->cover();
  head = people->add<BoxContainer>(false, "Head");
  roll = people->add<ScrollContainer>("Roll");
  list = roll->add<BoxContainer>(true, "List");
  list->constant_overrides["separation"] = 0;
  list->expand_h = true;
  // The quick list goes under the table; the page itself into the settings scroll area.
  if (config && config->quick && config->quick->parent()) {
    // remove_child hands over ownership and add_child takes it, so the list moves without being
    // destroyed. From here on it belongs to the People page, though config still points to it.
    people->add_child(config->quick->parent()->remove_child(config->quick));
    config->quick->set_visible(true);
  }
  settings = body->add<ScrollContainer>("Settings");
  settings->cover();
  if (config) {
    if (config->parent()) settings->add_child(config->parent()->remove_child(config));
    config->expand_h = true;
  }
  people->set_visible(false);
  // Kept hidden directly under the menu until open can move it below the Controls part.
  settings->set_visible(false);
  // The key help: two entries a line.
  keys = add<GridContainer>("Keys");
  keys->columns = 2;
  keys->constant_overrides["h_separation"] = 0;
  keys->constant_overrides["v_separation"] = 0;
  keys->set_visible(false);
  for (const auto& [k, meaning] : KEYS()) {
    auto* entry = keys->add<BoxContainer>(false, "Key");
    entry->constant_overrides["separation"] = 8;
    auto* indent = entry->add<Control>();
    indent->custom_min_size = {8, 0};
    cell(entry, k, Look::SMALL, Look::TEXT, 72, false, 600);
    Label* m2 = cell(entry, meaning, Look::SMALL, Look::SOFT, 0, false, 450);
    // cell switches translation off, but the meanings are ordinary words, so it goes back on. The
    // key names beside them stay as written.
    m2->auto_translate = true;
    Look::least(entry, 22);
  }
}

// Joins name, delay and time in session. 3,900,000 ms is 65 minutes and shows as "1 h 05"; under
// an hour it reads like "59 min". A negative time counts as 0, and so does a delay that is not
// finite.
std::string Menu::status(bool session, std::string_view own, double rtt_ms, double since_ms) {
  if (!session) return Words::say("Not connected");
  int minutes = int(std::max(0.0, since_ms) / 60000);
  char when[32];
  if (minutes < 60)
    std::snprintf(when, sizeof when, "%d min", minutes);
  else
    std::snprintf(when, sizeof when, "%d h %02d", minutes / 60, minutes % 60);
  return std::string(own) + "   " + std::to_string(std::lround(std::isfinite(rtt_ms) ? rtt_ms : 0)) +
         " ms   " + when;
}

// Uses "Kiv" when no place name is known. The own name stays empty while the player's record is
// not in the list.
void Menu::title() {
  std::string name =
      main && main->account && !main->account->place_name.empty() ? main->account->place_name : "Kiv";
  place->text = name;
  std::string own;
  if (main)
    for (const auto& p : main->players)
      if (p.id == main->you) own = p.name;
  sub->text = status(in_session(), own, main ? main->rtt : 0, now() - since);
}

// Shows the menu on the wanted page. Which rows appear is decided anew each time from the session,
// touch and hub.
void Menu::open(std::string_view want) {
  const bool session = in_session();
  std::string p(want);
  if (p == "Settings") p = "Display";
  // An unknown or empty name means the page used last, or People the first time. The two checks
  // below come after this because the remembered page may be unavailable now: without a session, a
  // remembered People becomes Display.
  if (std::find(TABS().begin(), TABS().end(), p) == TABS().end()) p = page.empty() ? "People" : page;
  if (Look::touch && p == "Sound") p = "Controls";
  if (!session && p == "People") p = "Display";
  // The key help goes under the Controls part once.
  if (!keys_placed_ && config) {
    if (auto it = config->parts.find("Controls"); it != config->parts.end() && it->second) {
      it->second->add_child(line());
      it->second->add_child(remove_child(keys));
      keys->set_visible(true);
      keys_placed_ = true;
    }
  }
  nav["People"]->set_visible(session);
  nav["Screenshot"]->set_visible(session && !Look::touch);
  nav["Reset character"]->set_visible(session);
  nav["Leave"]->set_visible(session);
  nav["Sound"]->set_visible(!Look::touch);
  nav["Controls"]->text = Look::touch ? "Controls, sound" : "Controls";
  nav["Report a problem"]->set_visible(session && hub_known());
  if (keys_placed_) keys->set_visible(!Look::touch);
  // An armed row shows its confirmation text in place of the hint.
  for (auto& [t, h] : hints_) h->set_visible(!Look::touch && armed != t);
  // Cleared before the fade starts, so the menu counts as open again even when reopened while
  // still fading out.
  left = false;
  // The whole menu fades in without scaling; the panel grows from 0.9 about the menu button.
  Look::swap(this, true, {1, 1});
  // The panel needs its position before its motion starts below, where the pivot is worked out
  // from it.
  layout();
  title();
  roster();
  go(p);
  // Look::swap starts from opacity 0 and the small scale only for a hidden node. Without this the
  // panel would stay at full size and not grow.
  panel->set_visible(false);
  // The pivot is relative to the panel, so its position is subtracted from the point given in menu
  // coordinates.
  Look::swap(panel, true, {0.9f, 0.9f}, from - panel->position());
  if (Button* b = nav[p]) b->grab_focus();
}

// Further calls during the fade do nothing, so closed is emitted once for each opening. It is
// emitted as the fade begins, not when the menu has vanished.
void Menu::close() {
  if (left || !visible()) return;
  left = true;
  disarm();
  if (Control* f = Control::focused()) f->release_focus();
  // It fades out; `is_open` is false from now on.
  Look::swap(this, false, {1, 1});
  closed.emit();
}

// Switching pages cancels a pending confirmation. The lookup in nav yields null for a name without
// a row, hence the check.
void Menu::go(const std::string& tab) {
  disarm();
  page = tab;
  if (Button* b = nav[tab]) b->set_pressed(true, false);
  if (!people) return;  // not set up: the tabs have nothing to show
  people->set_visible(tab == "People");
  settings->set_visible(tab != "People");
  if (config) config->sync();
  if (tab == "People") {
    // An empty signature makes roster build the rows afresh while there are players to list, even
    // if nobody came or went.
    was.clear();
    roster();
  } else if (config) {
    config->show_part(tab);
    settings->set_scroll({0, 0});
    config->opened();
  }
}

// Carries out a row by its title. The menu closes before the signal is emitted, so listeners run
// with it already closing. Do not pass armed itself: close clears it, and the title is compared
// again afterwards.
void Menu::act(const std::string& t) {
  if (t == "Resume") {
    close();
  } else if (t == "Screenshot") {
    close();
    picture.emit();
  } else if (t == "Report a problem") {
    close();
    // Player 0 means a report about no particular player; the flag buttons send an id instead.
    reporting.emit(0);
  } else if (t == "Reset character" || t == "Leave") {
    // The first press only arms the row, and pressing another row moves the confirmation there.
    if (armed != t) {
      arm(t);
      return;
    }
    // A second press that comes too soon is ignored and the row stays armed, so a double click
    // does not confirm. Once LAPSE has passed, process disarms the row and the next press counts
    // as a first one.
    if (now() - armed_at <= CONFIRM) return;
    close();
    if (t == "Leave")
      leaving.emit();
    else
      resetting.emit();
  }
}

// Puts back title, hint and boxes. The tint is read now, so the boxes suit the theme worn at this
// moment.
void Menu::restore(const std::string& t) {
  auto it = nav.find(t);
  if (it == nav.end()) return;
  it->second->text = t;
  if (auto h = hints_.find(t); h != hints_.end()) h->second->set_visible(!Look::touch);
  row_boxes(it->second, 0, 0.07f, 0.16f, Look::on(1));
}

// At most one row is armed at a time; the previous one is restored first. Only the normal and
// hover boxes turn red.
void Menu::arm(const std::string& t) {
  if (!armed.empty()) restore(armed);
  armed = t;
  armed_at = now();
  Button* b = nav[t];
  b->text = t == "Leave" ? "Press again to leave" : "Press again to reset";
  if (auto h = hints_.find(t); h != hints_.end()) h->second->set_visible(false);
  Color red = Look::RED;
  auto with = [&](float a) {
    Color c = red;
    c.a = a;
    return Look::box(c, CORNER - EDGE, 8, 3);
  };
  b->style_overrides["normal"] = with(0.34f);
  b->style_overrides["hover"] = with(0.46f);
}

void Menu::disarm() {
  if (armed.empty()) return;
  restore(armed);
  armed.clear();
}

// Answers true when the key was used. R and L act like a click on their rows, so they also need
// two presses.
bool Menu::key(int code) {
  if (!is_open()) return false;
  // While a text field has the focus these letters are typing.
  if (dynamic_cast<TextField*>(Control::focused())) return false;
  std::string t = code == KEY_R ? "Reset character" : code == KEY_L ? "Leave" : "";
  if (t.empty()) return false;
  Button* b = nav[t];
  // A hidden row, such as Leave without a session, must not react to its key either.
  if (!b || !b->visible() || b->disabled) return false;
  act(t);
  // Still armed means the action waits for another press, so the focus moves to its row. After a
  // confirmed press, close has cleared armed and the focus is left alone.
  if (armed == t) b->grab_focus();
  return true;
}

// Rebuilds the table only when its signature changes and otherwise just updates the delays, so
// rows keep their hover and focus during the regular refresh.
void Menu::roster() {
  if (!people) return;
  const bool session = in_session();
  std::vector<const PlayerRecord*> rows;
  // The own player comes first; the others follow in the order of the player list.
  if (main && session) {
    for (const auto& p : main->players)
      if (p.id == main->you) rows.push_back(&p);
    for (const auto& p : main->players)
      if (p.id != main->you) rows.push_back(&p);
  }
  count->text = session ? std::to_string(rows.size()) : "";
  // The leaderboard's first two columns, as the player list builds them.
  PlayerBoard board;
  if (main && session) board = People::board(main->players, main->you, main->ui ? main->ui->index() : nullptr);
  const std::size_t shown_cols = std::min<std::size_t>(board.cols.size(), 2);
  std::map<int, std::vector<std::string>> stats;
  for (const auto& r : board.rows)
    if (r.kind == BoardRow::Kind::player)
      for (std::size_t c = 0; c < shown_cols; ++c)
        stats[r.id].push_back(c < r.stats.size() ? People::short_(r.stats[c]) : People::short_(nullptr));
  // The signature: who is listed, by what name, with what columns and values.
  std::string sig;
  std::vector<std::pair<int, std::string>> ids;
  for (auto* p : rows) ids.emplace_back(p->id, p->name);
  // Sorted by id, so a mere change of order in the player list does not cause a rebuild.
  std::sort(ids.begin(), ids.end());
  for (auto& [id, name] : ids) {
    sig += std::to_string(id) + ":" + name;
    for (const auto& s : stats[id]) sig += "\t" + s;
    sig += "\n";
  }
  for (std::size_t c = 0; c < shown_cols; ++c) sig += "#" + board.cols[c];
  // The report buttons depend on the hub, so its appearing or vanishing must rebuild the rows.
  if (hub_known()) sig += "#flags";
  if (sig != was || (list->child_count() == 0 && !rows.empty())) {
    was = sig;
    while (head->child_count() > 0) head->remove_child(head->child(0));
    while (list->child_count() > 0) list->remove_child(list->child(0));
    // These pointers lead to labels in the rows just removed, so they go before the new rows are
    // added.
    cells.clear();
    head->constant_overrides["separation"] = 6;
    Look::least(head, 20);
    auto* indent = head->add<Control>();
    indent->custom_min_size = {8, 0};
    cell(head, Words::say("Name"), Look::TINY, Look::FAINT, 0, false);
    for (std::size_t c = 0; c < shown_cols; ++c) cell(head, board.cols[c], Look::TINY, Look::FAINT, 64, true);
    cell(head, Words::say("Delay"), Look::TINY, Look::FAINT, 48, true);
    // An empty cell as wide as the report button. Header and rows use the same indent, separation
    // and widths of 64, 48 and 22, which keeps the columns in line.
    cell(head, "", Look::TINY, Look::FAINT, 22, true);
    for (auto* p : rows) {
      const bool own = main && p->id == main->you;
      auto* r = list->add<BoxContainer>(false, "Player" + std::to_string(p->id));
      r->constant_overrides["separation"] = 6;
      Look::least(r);
      auto* pad = r->add<Control>();
      pad->custom_min_size = {8, 0};
      cell(r, p->name, Look::BODY, Look::TEXT, 0, false, own ? 600 : 500);
      for (std::size_t c = 0; c < shown_cols; ++c) {
        // A player the board has no row for gets a dash in each column.
        Label* stat = cell(r, c < stats[p->id].size() ? stats[p->id][c] : "-", Look::SMALL, Look::SOFT, 64, true, 500);
        stat->set_name("Stat" + std::to_string(p->id) + "_" + std::to_string(c));
      }
      Label* ping = cell(r, "", Look::SMALL, Look::SOFT, 48, true);
      ping->set_name("Ping" + std::to_string(p->id));
      cells[p->id] = ping;
      if (!own && hub_known())
        flag(r, p->id);
      else
        cell(r, "", Look::SMALL, Look::SOFT, 22, true);
    }
    // The row count has changed, so the height is shared out again between table and quick list.
    fill();
  }
  for (auto* p : rows) {
    auto it = cells.find(p->id);
    if (it == cells.end()) continue;
    const bool own = main && p->id == main->you;
    // The own delay is measured here and may not be finite yet, in which case it shows as 0; the
    // others come from their player records.
    long ms = own ? std::lround(std::isfinite(main->rtt) ? main->rtt : 0) : p->ping;
    it->second->text = std::to_string(ms) + " ms";
    it->second->color_overrides["font_color"] = ms >= 150 ? Look::AMBER : Look::SOFT;
  }
}

bool Menu::hub_known() const { return main && main->account && !main->account->hub.empty(); }

// Adds the button that reports one player. The handler keeps the id, not the row, since rows are
// replaced when the table is rebuilt.
void Menu::flag(BoxContainer* row, int player) {
  auto* b = row->add<Button>("", "Report" + std::to_string(player));
  b->icon = Look::icon("flag", 13);
  b->color_overrides["icon_normal_color"] = Look::FAINT;
  b->tooltip = "Report";
  b->custom_min_size = {22, 22};
  auto with = [](float a) { return Look::box(Look::on(a), 6, 4, 3); };
  b->style_overrides["normal"] = with(0);
  b->style_overrides["hover"] = with(0.14f);
  b->style_overrides["pressed"] = with(0.07f);
  b->style_overrides["hover_pressed"] = with(0.07f);
  b->style_overrides["focus"] = with(0);
  b->clicked.connect(
      [this, player] {
        close();
        reporting.emit(player);
      },
      lifetime());
}

// Divides the page's height between the table and the quick list: players come first, and the
// quick list gets what is left but keeps a minimum.
void Menu::fill() {
  if (!people || !roll) return;
  const float row_h = Look::tall();
  const float room = body->size().y - Look::tall(20);
  const float need = float(list->child_count()) * row_h;
  int quick_n = 0;
  if (config && config->quick) {
    // The quick list's children count in pairs, each pair taking a row's height plus one pixel;
    // the loop below shows the first quick_n pairs.
    int half = int(config->quick->child_count() / 2);
    int least = room <= 200 ? 1 : 2;
    // At scale 1 without touch, take room 240 and five pairs. Four players need 112, and (240 -
    // 112) / 29 gives 4 pairs. Twenty need 560, the quotient is negative and the minimum of 2
    // holds. Taking the smaller of least and half keeps clamp's lower bound from passing its upper
    // one.
    quick_n =
        std::clamp(int(std::floor((room - need) / (row_h + 1))), std::min(least, half), std::max(half, 0));
    for (std::size_t i = 0; i < config->quick->child_count(); ++i)
      if (auto* c = dynamic_cast<Control*>(config->quick->child(i))) c->set_visible(int(i) < 2 * quick_n);
  }
  // In that example the table gets 112 for four players and 240 - 58 = 182 for twenty, where it
  // scrolls.
  roll->custom_min_size = {0, std::max(0.0f, std::min(need, room - float(quick_n) * (row_h + 1)))};
}

// Centres the panel in the device rectangle at the scaled size, reduced where the window is
// smaller. With anchors at zero the offsets are plain coordinates within the parent.
void Menu::layout() {
  Rect2 d = Insets::device();
  Vec2 want{std::round(std::min(WIDE.x * Look::win, d.w - 24)),
            std::round(std::min(WIDE.y * Look::win, d.h - 20))};
  // A tiny window could make the size zero or negative, so each side keeps at least one pixel.
  want.x = std::max(want.x, 1.0f);
  want.y = std::max(want.y, 1.0f);
  float x = std::round(d.x + (d.w - want.x) / 2), y = std::round(d.y + (d.h - want.y) / 2);
  panel->anchors = {0, 0, 0, 0};
  panel->offsets = {x, y, x + want.x, y + want.y};
  float col = std::round(SIDE * Look::win);
  side->anchors = {0, 0, 0, 0};
  side->offsets = {EDGE, EDGE, EDGE + col, want.y - EDGE};
  body->anchors = {0, 0, 0, 0};
  // From the left: one edge, the column, another edge, the one-pixel divider and a third edge,
  // which adds up to col + 3 * EDGE + 1.
  body->offsets = {col + 3 * EDGE + 1, EDGE, want.x - EDGE, want.y - EDGE};
  if (auto* divider = panel->find("Divider")) {
    auto* dv = static_cast<Control*>(divider);
    dv->anchors = {0, 0, 0, 0};
    dv->offsets = {col + 2 * EDGE, 1, col + 2 * EDGE + 1, want.y - 1};
  }
  // The children are placed first, since fill reads the body's height.
  Control::layout();
  fill();
}

// Counts down in seconds and starts again from 1, so a long frame causes one refresh and not
// several. An armed row can therefore outlast LAPSE by up to about a second.
void Menu::process(double dt) {
  if (!is_open()) return;
  next -= dt;
  if (next > 0) return;
  next = 1;
  title();
  if (in_session() && page == "People") roster();
  if (!armed.empty() && now() - armed_at > LAPSE) disarm();
}

// Takes pointer events over the whole menu so that they do not pass to the game below.
bool Menu::gui_input(const UiEvent& e, Vec2) { return e.pointer(); }

}  // namespace kiv
