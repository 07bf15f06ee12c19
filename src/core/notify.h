#pragma once
// Short notices as cards stacked at the lower right of the in-game interface: a title, a text,
// an optional icon and up to two buttons. A card leaves after its time or when one of its buttons
// is pressed; at most `MOST` show at once and further notices wait in a bounded queue, each one
// pushing the oldest card out. Everything reaches it through `notify` of the interface root.
// Main thread only; icon textures arrive asynchronously and are applied only to cards that
// still exist.
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/panel_container.h"
#include "platform/signal.h"
#include "platform/texture.h"

namespace kiv {

class Label;

// A notification: the record as the Parts of the system pass it ("Title", "Text", "Duration",
// "Icon", "Button1", "Button2"), with the two things a JSON record cannot hold: the function
// called with the pressed button's text (never called once `owner` is gone, when one was given)
// and a ready picture as its icon.
struct NotificationRecord {
  NotificationRecord() = default;
  NotificationRecord(nlohmann::json record) : info(std::move(record)) {}  // NOLINT: a record is one
  nlohmann::json info = nlohmann::json::object();
  std::function<void(const std::string&)> callback;
  LifetimeRef owner;
  bool owned = false;
  std::shared_ptr<const Image> picture;
};

class Notify : public Control {
 public:
  static constexpr int MOST = 3;
  static constexpr float WIDE = 270.0f;
  // A flood of notices keeps only this many waiting; the oldest waiting one is dropped first,
  // since a burst ends with the newest ones shown anyway.
  static constexpr std::size_t WAITING_MOST = 32;
  // Seconds a card may be asked to show at most; longer, negative and non-finite times are
  // clamped (non-finite ones count as missing).
  static constexpr double LONGEST = 86400;
  // Characters of a title and a text kept before layout.
  static constexpr std::size_t TITLE_MOST = 200, TEXT_MOST = 1000;

  class Card : public PanelContainer {
   public:
    Card() : PanelContainer("Notification") {}
    double left = 5;
    std::optional<Vec2> at;
    bool gone = false;
    NotificationRecord info;
    Label* title = nullptr;
    Label* text = nullptr;
    Control* icon = nullptr;
    std::vector<Control*> buttons;
    double out = 0;  // seconds of the leaving motion run
    Texture picture;
    void draw(CanvasLayer& layer) const override;
  };

  Notify();
  ~Notify() override;

  // False, and nothing shown, unless the record is a dictionary whose "Title" and "Text" are
  // texts; true when shown at once or queued.
  bool send(NotificationRecord record);
  // A button of the card was pressed: once per card; the card leaves, then the callback runs.
  void press(Card* card, const std::string& text);
  // The per-frame work: stacking, motion, time, leaving. `device` is the device area.
  void step(double dt);
  void process(double dt) override { step(dt); }

  // How a text icon turns into a picture: packaged resources are read from `packaged` (the
  // folder of the app's own files), asset numbers through `fetch` (the content layer's bytes, decoded on a
  // worker). `fetch` calls its answer with the picture, or with none, on the main thread.
  static std::function<void(const std::string& asset, std::function<void(std::shared_ptr<const Image>)>)>
      fetch;
  static std::string packaged;
  // A text icon as a packaged path: relative, no "..", no backslash; none otherwise.
  static std::optional<std::string> resource(const std::string& text);
  // The picture of a text icon as above (the tool bar loads its icons the same way): `done`
  // gets it, or none for an empty or refused text or a failed load.
  static void picture_of(const std::string& icon, std::function<void(std::shared_ptr<const Image>)> done);

  float lift = 0;
  std::vector<Card*> cards;
  std::deque<NotificationRecord> queue;
  int dropped = 0;  // waiting notices dropped under a flood

 private:
  void make(NotificationRecord record);
  void leave(Card* card);
  void load_icon(Card* card);
  std::vector<Card*> leaving_;
};

}  // namespace kiv
