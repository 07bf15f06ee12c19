/*
 * Shows one script's text in a panel with a find field and buttons to step through matches. start
 * builds the controls and routes Enter, the up and down keys and both buttons to find_text;
 * show_script replaces the content, tick asks the host to close the panel once its conditions no
 * longer hold, and shut empties it.
 */
#include "dev/reader.h"

#include <algorithm>

#include "dev/bar.h"
#include "dev/dev_host.h"
#include "dev/field.h"
#include "dev/source_view.h"
#include "main_node.h"
#include "platform/box_container.h"

namespace kiv {

Reader::Reader() : Panel_() {
  set_name("Reader");
  dock = "loose";
  wide_ = WIDE;
  tall = TALL;
  spot = {X, Y};
}

void Reader::start() {
  title = "Client script";
  auto* row = box->add<BoxContainer>(false, "FindRow");
  row->constant_overrides["separation"] = 2;
  row->expand_h = true;
  find = row->add<Field>("Find in script");
  find->expand_h = true;
  find->meta["private_text"] = true;
  buttons = row->add<Bar>();
  buttons->expand_h = false;
  buttons->custom_min_size = {wide("PreviousNext") + 26, 0};
  buttons->fill({{"prev", "Previous"}, {"next", "Next"}});
  view = box->add<SourceView>();
  view->expand_h = view->expand_v = true;
  view->meta["private_text"] = true;

  find->submitted.connect([this](const std::string&) { find_text(false); }, lifetime());
  find->up_down.connect([this](int way) { find_text(way < 0); }, lifetime());
  // Any id other than "prev" searches forwards.
  buttons->pressed.connect([this](const std::string& id) { find_text(id == "prev"); }, lifetime());
}

void Reader::show_script(std::string_view path, std::string_view source) {
  set_note(std::string(path));
  // Clears the last search word, so it does not carry over to the new script.
  if (find) find->set_text("");
  if (view) view->set_text(source);
  raise();
}

void Reader::find_text(bool backwards) {
  if (!find || !view || find->text().empty()) return;
  SourceView::Pos from = view->caret;
  if (backwards && view->has_selection()) {
    SourceView::Pos s = view->selection_start();
    if (s.col - 1 >= 0) {
      from = {s.line, s.col - 1};
    } else {
      int above = s.line > 0 ? s.line - 1 : int(view->lines().size()) - 1;
      from = view->end_of(above);
    }
  }
  auto hit = view->search(find->text(), from, backwards);
  if (!hit) {
    if (dev) dev->say(NO_MATCH);
    return;
  }
  // A match never spans lines: the find field holds one line.
  SourceView::Pos to{hit->line, hit->col + int(find->text().size())};
  view->select(*hit, to);
}

void Reader::tick(double) {
  if (!dev) return;
  const bool live = dev->main && dev->main->live;
  // Checked on every tick, so losing either the permission or the live state closes a panel that
  // is already open.
  if (dev->allowed != "yes" || !live) dev->shut(id.empty() ? "source" : id);
}

void Reader::shut() {
  if (view) view->clear();
  if (find) find->set_text("");
  set_note("");
}

}  // namespace kiv
