/*
 * Lets the player choose a subject, then a reason, then add words, and hands the result to the
 * game socket. open rebuilds the subject list from the session's players and calls choose, which
 * has list_reasons fill the reason grid. The pressed buttons are the only record of the choice;
 * whom and why read it back from them. Buttons taken out of the tree wait in trash_ until the next
 * process. send has to read the choice and the text before it calls close, which empties the text
 * box.
 */
#include "diag/report_form.h"

#include <algorithm>
#include <cmath>

#include "core/glass.h"
#include "core/insets.h"
#include "core/look.h"
#include "diag/report_records.h"
#include "main_node.h"
#include "platform/box_container.h"
#include "platform/button.h"
#include "platform/button_group.h"
#include "platform/grid_container.h"
#include "platform/label.h"
#include "platform/panel_container.h"
#include "platform/text_field.h"
#include "platform/ui_input.h"

namespace kiv {

namespace {

// A physical key code, compared with the argument of escape; it is not the character code, which
// is 27 in ASCII.
constexpr int KEY_ESCAPE = 41;

// Folds ASCII letters only. The bytes of other UTF-8 letters pass unchanged, so names in other
// scripts sort with upper and lower case apart.
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Without a space find gives npos and the whole text is kept: "Cheating" names its button
// "WhyCheating".
std::string first_word(std::string_view text) { return std::string(text.substr(0, text.find(' '))); }

// The pointer handed back is borrowed: `into` owns the button from add_child on.
Button* toggle(Control* into, std::string text, std::string name, std::shared_ptr<ButtonGroup> group) {
  auto* b = static_cast<Button*>(into->add_child(Look::button(std::move(text), "", "bare")));
  b->set_name(std::move(name));
  b->toggle_mode = true;
  b->set_group(std::move(group));
  b->left_aligned = true;
  Look::least(b, 30);
  return b;
}

}  // namespace

ReportForm::ReportForm(Main* main) : Control("Report"), main_(main) {
  set_visible(false);
  cover();
  mouse_filter = MouseFilter::stop;
  auto* dim = add<Control>("Dim");
  dim->cover();
  dim->mouse_filter = MouseFilter::ignore;
  card = add<PanelContainer>("ReportCard");
  card->style_overrides["panel"] = Look::box({1, 1, 1, 0}, Look::R_PANEL, 16, 14);
  card->mouse_filter = MouseFilter::stop;
  Glass::put(card, Look::R_PANEL, 0.38f);
  auto* column = card->add<BoxContainer>(true, "Column");
  column->constant_overrides["separation"] = 10;
  column->custom_min_size = {WIDE, 0};
  column->add_child(Look::label("Report", Look::TITLE, Look::TEXT, 650));

  whom_group_ = std::make_shared<ButtonGroup>();
  why_group_ = std::make_shared<ButtonGroup>();
  whom_list = column->add<BoxContainer>(true, "Whom");
  whom_list->constant_overrides["separation"] = 2;
  whom_list->auto_translate = false;  // player names are never looked up
  auto* grid = column->add<GridContainer>("Reasons");
  grid->columns = 2;
  reason_grid = grid;

  what = column->add<TextField>("What");
  what->placeholder = "What happened?";
  what->custom_min_size = {0, WELL};
  what->max_chars = ReportRecords::TEXT_MAX * 2;  // the sent text is cut again after stripping
  auto note = Look::label("The last chat lines and your position go along with it.", Look::SMALL, Look::SOFT);
  note->wrap = true;
  column->add_child(std::move(note));

  auto* row = column->add<BoxContainer>(false, "Buttons");
  row->constant_overrides["separation"] = 8;
  cancel_button = static_cast<Button*>(row->add_child(Look::button("Cancel")));
  cancel_button->set_name("Cancel");
  send_button = static_cast<Button*>(row->add_child(Look::button("Send", "", "main")));
  send_button->set_name("SendReport");
  for (Button* b : {cancel_button, send_button}) {
    b->expand_h = true;
    b->custom_min_size = {0, 34};
  }
  cancel_button->clicked.connect([this] { close(); }, lifetime());
  send_button->clicked.connect([this] { send(); }, lifetime());
  send_button->disabled = true;
}

ReportForm::~ReportForm() = default;

void ReportForm::open(std::int64_t player) {
  if (!main_ || !main_->hello) return;
  // Whom: the game, then every other player by name, ignoring letter case.
  std::vector<const PlayerRecord*> others;
  for (const auto& p : main_->players)
    if (p.id != main_->you) others.push_back(&p);
  // Sorts pointers into main_->players, not the records, so they are good only within this call.
  // Names that differ only in ASCII case keep their session order.
  std::stable_sort(others.begin(), others.end(), [](const PlayerRecord* a, const PlayerRecord* b) {
    return folded(a->name) < folded(b->name);
  });
  for (auto& [id, b] : entries_) {
    // The button leaves the group first, or one waiting in trash_ could still count as the pressed
    // one.
    b->set_group(nullptr);
    trash_.push_back(whom_list->remove_child(b));
  }
  // whom and choose walk entries_, so the pointers to removed buttons must be gone before the new
  // entries come in.
  entries_.clear();
  auto add_entry = [&](std::int64_t id, const std::string& text) {
    Button* b = toggle(whom_list, text, "Whom" + std::to_string(id), whom_group_);
    // The game's entry is a fixed text and may be translated, unlike the player names listed after
    // it.
    b->auto_translate = id == 0;
    b->clicked.connect([this, id] { choose(id); }, lifetime());
    entries_.emplace_back(id, b);
  };
  add_entry(0, "The game, not a player");
  for (const auto* p : others) add_entry(p->id, p->name);
  bool listed =
      std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == player; });
  what->set_text("");
  // Comes after the list is filled, since choose can press only an entry that exists.
  choose(listed ? player : 0);
  set_visible(true);
  if (parent()) parent()->move_child(this, parent()->child_count() - 1);
  focus_first_ = true;
  layout();
  main_->mouse();
}

void ReportForm::choose(std::int64_t player) {
  // The press comes before list_reasons, which asks whom() for the set of reasons to offer. The
  // grid is rebuilt even between two players, so a reason picked for one is not carried over to
  // the other.
  for (auto& [id, b] : entries_) b->set_pressed(id == player, false);
  list_reasons();
}

void ReportForm::list_reasons() {
  // The old buttons leave the group at once: the chosen reason is gone with them.
  while (reason_grid->child_count() > 0) {
    if (auto* b = dynamic_cast<Button*>(reason_grid->child(0))) b->set_group(nullptr);
    trash_.push_back(reason_grid->remove_child(reason_grid->child(0)));
  }
  const bool game = whom() == 0;
  const auto& texts = game ? ReportRecords::GAME : ReportRecords::PLAYER;
  for (const char* text : texts) {
    Button* b = toggle(reason_grid, text, "Why" + first_word(text), why_group_);
    b->expand_h = true;
    b->clicked.connect([this] { send_button->disabled = why().empty(); }, lifetime());
  }
  send_button->disabled = true;
}

// Before the first opening there are no entries, and the answer is 0.
std::int64_t ReportForm::whom() const {
  for (const auto& [id, b] : entries_)
    if (b->pressed()) return id;
  return 0;
}

std::string ReportForm::why() const {
  Button* b = why_group_->pressed();
  return b ? b->text : std::string();
}

void ReportForm::send() {
  const std::string reason = why();
  // The visibility check keeps a second call from sending the report again once the form has
  // closed.
  if (reason.empty() || !visible()) return;
  // The report goes to the game server only; a closed socket sends nothing.
  if (main_) main_->say(ReportRecords::player_report(reason, what->text(), whom()));
  close();
}

void ReportForm::close() {
  if (!visible()) return;
  set_visible(false);
  focus_first_ = false;
  if (Control* f = Control::focused()) f->release_focus();
  what->set_text("");
  if (main_) main_->mouse();
}

bool ReportForm::escape(int physical) {
  if (!visible() || physical != KEY_ESCAPE) return false;
  close();
  return true;
}

void ReportForm::process(double) {
  trash_.clear();
  // open only asks for the focus; the first reason button takes it here, on the next process.
  // Changing the subject later does not set the flag, so the focus is not moved then.
  if (focus_first_ && visible()) {
    focus_first_ = false;
    if (reason_grid->child_count() > 0)
      if (auto* b = dynamic_cast<Button*>(reason_grid->child(0))) b->grab_focus();
  }
}

void ReportForm::layout() {
  const Rect2 d = Insets::device();
  Vec2 m = card->min_size();
  // Centres the card on whole pixels: in a device area 1281 wide that starts at 0, a card of 440
  // would sit at 420.5 and is put at 421.
  float x = std::round(d.x + (d.w - m.x) / 2), y = std::round(d.y + (d.h - m.y) / 2);
  // With the anchors at 0 the offsets are plain distances from the form's top left corner, so they
  // agree with the position and size set below.
  card->anchors = {0, 0, 0, 0};
  card->offsets = {x, y, x + m.x, y + m.y};
  card->set_position({x, y});
  card->set_size(m);
  Control::layout();
}

void ReportForm::draw(CanvasLayer& layer) const {
  layer.add_rect({0, 0, size().x, size().y}, Color{0.01f, 0.02f, 0.035f, 0.46f});
}

// Claims the pointer events that reach the form itself, so a click beside the card goes no
// further; key events are not claimed here.
bool ReportForm::gui_input(const UiEvent& e, Vec2) { return e.pointer(); }

}  // namespace kiv
