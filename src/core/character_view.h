#pragma once
// The character preview: a modal card over a dimmed screen that shows one player's character as
// a small 3D picture, turned by dragging or the arrow keys, with the player's name, a "Report"
// button (for other players, when the session came through a hub) and "Done". For another
// player it also holds that player's voice controls: a mute button and a volume slider (0 to
// 200 %), which set the voice chat's per-player mute and volume.
//
// The picture is a snapshot: the meshes of the player's avatar are copied (sharing their meshes
// and materials) into a render world of the preview's own and drawn once into an offscreen
// viewport whenever something changes (layout, a snapshot, turning), never every frame. A
// character is snapshotted three times (at once, 0.4 s and 1.9 s later, catching what loaded
// meanwhile) and again when the player respawns; the player's presence is checked every 0.4 s
// and the preview closes itself when the player leaves or the session ends.
//
// The player list opens it from a row press and keeps it in its `preview` until it closes; the
// interface root treats it as blocking game input while it is open. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/camera.h"
#include "platform/control.h"
#include "platform/image.h"
#include "platform/render_types.h"

namespace kiv {

class Avatar;
class Button;
class Label;
class Main;
class Node3D;
class PanelContainer;
class People;
class RenderServer;
class Slider;
class UI;

class CharacterView : public Control {
 public:
  static constexpr double LOOK = 0.4, LATER = 1.5;  // s between looks at the character
  static constexpr int TRIES = 3;                   // snapshots of one character
  static constexpr float TURN = -0.27f, KEY_TURN = 0.25f;
  static constexpr int LEAST_PX = 192, MOST_PX = 768;  // the offscreen picture's side

  // Builds the preview of player `id` titled `title` under the interface root, lays it out and
  // takes the first snapshot. Null when there is no interface root.
  static CharacterView* open(UI* ui, People* list, Main* main, int id, const std::string& title);

  CharacterView(RenderServer* rs);
  ~CharacterView() override;

  // Hides, clears the list's `preview`, frees itself at the end of the frame, re-resolves the
  // pointer. Once.
  void close();
  // A key press while open: every one is taken; Esc, Enter and Tab close, arrows turn.
  bool key(const UiEvent& event);
  bool gui_input(const UiEvent& event, Vec2 local) override;
  void draw(CanvasLayer& layer) const override;
  void layout() override;
  bool reshapes() const override { return true; }
  void process(double dt) override;

  // Copies the avatar's drawn meshes into the preview's world; false when there is none.
  bool snapshot(const Avatar& avatar);
  // Asks the offscreen viewport for one render.
  void render_once();


  People* list = nullptr;
  Main* main = nullptr;
  int player = 0;
  int character = 0;  // the character entity last snapshotted
  double age = 0, again = 0;
  int tries = 0;
  float turn = TURN;
  bool dragging = false;
  int renders = 0;  // renders asked for (tests)
  int side_px = 0;  // the offscreen picture's side
  int copies = 0;   // meshes in the last snapshot
  // The holder of the last snapshot's copies (tests read what was copied).
  const Node3D* model() const { return model_; }

  PanelContainer* card = nullptr;
  Label* title = nullptr;
  Control* image = nullptr;  // "Character"
  Label* hint = nullptr;
  Button* report_button = nullptr;
  Button* done = nullptr;
  Control* voice_row = nullptr;  // "VoiceRow": only for another player while voice chat exists
  Button* mute = nullptr;        // "MuteVoice"
  Slider* volume = nullptr;      // "VoiceVolume", in percent
  std::shared_ptr<const Image> picture;

 private:
  void look();
  void clear_copies();
  // Shows the voice controls for `player` and takes their state from the voice chat.
  void voice_controls();

  RenderServer* rs_ = nullptr;
  WorldId world_{};
  ViewportId viewport_{};
  LightId light_{};
  Camera camera_;
  Node3D* stage_ = nullptr;  // the world node of the preview's own world, a child of this
  Node3D* model_ = nullptr;  // turns about the vertical axis; the copies hang under it
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool hooked_ = false;
  bool closed_ = false;
  Rect2 laid_{-1, -1, -1, -1};  // the card's rectangle at the last layout that rendered
  int laid_px_ = 0;
};

}  // namespace kiv
