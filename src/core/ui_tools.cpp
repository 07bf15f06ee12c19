// The interface root's share of the tool bar, its feed and the character preview.
#include "belt.h"
#include "core/character_view.h"
#include "core/chat.h"
#include "core/hotbar.h"
#include "core/look.h"
#include "core/people.h"
#include "core/ui.h"
#include "main_node.h"
#include "platform/panel_container.h"
#include "platform/text_field.h"

namespace kiv {

void UI::build_tools() {
  hotbar = hud->add<Hotbar>();
  hotbar->theme = Look::theme();
  // The feed rides with the bar it fills.
  belt = hotbar->add<Belt>();
  belt->main = main_;
  belt->bar = hotbar;
  hotbar->equip = [this](std::optional<Hotbar::Id> id) {
    if (belt) belt->use(id);
  };
  hotbar->toggled.connect(
      [this] {
        // The open pane moves the player list aside where it lies over it and frees the pointer.
        if (people) people->aside(pane_over(people));
        if (main_) main_->mouse();
      },
      lifetime());
  for (auto* s : {&hotbar->search->focus_entered, &hotbar->search->focus_exited})
    s->connect(
        [this] {
          if (main_) main_->mouse();
        },
        lifetime());
}

bool UI::pane_over(const Control* c) const {
  if (!hotbar || !hotbar->opened || !c || !c->visible_in_tree()) return false;
  Rect2 b = c->global_rect();
  Rect2 g = hotbar->pack->global_rect();
  return g.x < b.x + b.w && b.x < g.x + g.w && g.y < b.y + b.h && b.y < g.y + g.h;
}

CharacterView* UI::preview() const { return people ? people->preview : nullptr; }

}  // namespace kiv
