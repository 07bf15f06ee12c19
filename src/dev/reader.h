#pragma once
// The client script reader: one client script's source, read-only, with line numbers, syntax
// colours and a find bar. The source never leaves the panel: the view and the find field are
// marked private, so the automation's capture of interface texts leaves them out, nothing of it
// is logged, and hiding the panel clears it. It closes itself once full developer access or the
// game connection is gone. Main thread only.
#include <string_view>

#include "dev/panel_.h"

namespace kiv {

class Bar;
class Field;
class SourceView;

class Reader : public Panel_ {
 public:
  static constexpr float WIDE = 780, TALL = 520, X = 30, Y = 82;
  static constexpr const char* NO_MATCH = "No match in this script";

  Reader();
  void start() override;
  void tick(double dt) override;
  void shut() override;

  // Shows a script: its path as the note, its source in the view from the top; the find field
  // is emptied and the panel comes to the front.
  void show_script(std::string_view path, std::string_view source);
  // Finds the find field's text from the caret, going on around the text's end.
  void find_text(bool backwards);

  Field* find = nullptr;
  Bar* buttons = nullptr;
  SourceView* view = nullptr;
};

}  // namespace kiv
