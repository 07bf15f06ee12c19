// The interface root's services for the running game: the place's switches for built-in parts,
// the session's feeds, chat and reset routing, the voice button, screenshots and the status line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/bubbles.h"
#include "core/chat.h"
#include "core/hotbar.h"
#include "core/index.h"
#include "core/insets.h"
#include "core/look.h"
#include "core/menu.h"
#include "core/people.h"
#include "core/settings.h"
#include "core/tags.h"
#include "core/topbar.h"
#include "core/ui.h"
#include "core/voice.h"
#include "dev/dev_host.h"
#include "main_node.h"
#include "place/game_vm.h"
#include "platform/button.h"
#include "platform/color_rect.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/pool.h"
#include "platform/render_backend.h"
#include "platform/render_server.h"
#include "platform/rich_text.h"
#include "platform/scene_tree.h"
#include "platform/text_field.h"
#include "scene/avatar.h"

// Turns script requests, server messages and key presses into changes of the interface parts, or
// into messages back out. Requests from the user go one of two ways: queued as a small array on
// the script host's `news` while scripts have taken over that task, otherwise sent with the main
// node's `say`. The place's switches live in `enabled` and `bar`, and both must agree before a
// part shows. Several window pointers can still be null, so they are tested before use. Notices
// from voice, screenshots and sign-in all end in the last `notify` overload, the one that hands
// the record to the cards.
extern char** environ;

namespace kiv {

namespace {

// The row of CORE a switch names: a number read as a whole number, or a name.
std::optional<std::size_t> core_row(const nlohmann::json& type) {
  // The fraction is dropped toward zero before the range test, so 2.9 selects row 2, "Backpack",
  // and -0.5 selects row 0, while 10 and -1 select nothing. NaN and infinity must leave first,
  // because converting them to an integer is undefined.
  if (type.is_number()) {
    double v = type.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    v = std::trunc(v);
    if (v < 0 || v > 9) return std::nullopt;
    return static_cast<std::size_t>(v);
  }
  if (type.is_string()) {
    const auto& s = type.get_ref<const std::string&>();
    for (std::size_t i = 0; i < UI::CORE.size(); ++i)
      if (UI::CORE[i] == s) return i;
  }
  return std::nullopt;
}

// The parts that disappear and return together with the top bar. The other rows of CORE do not
// depend on it.
constexpr std::array<std::string_view, 4> kBarParts{"PlayerList", "Health", "Backpack", "Chat"};

// Shortens to at most `most` bytes without splitting a UTF-8 character. `s[n]` is the first byte
// dropped; while it is a continuation byte the cut moves back. With a limit of 4, three ASCII
// letters followed by a three-byte character give n = 4, then 3, and only the letters stay.
std::string cut(std::string_view s, std::size_t most) {
  if (s.size() <= most) return std::string(s);
  std::size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The reentrant form fills the local `tm`, so no static buffer is shared with other threads.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M.%S", &tm);
  return buf;
}

// xdg-open with the folder of the file, as an argument list.
void open_folder(const std::filesystem::path& file) {
  std::string dir = file.parent_path().string();
  std::string prog = "xdg-open";
  // The argument list needs writable pointers, which is why both texts are local strings; they
  // must outlive the spawn call. The null entry ends the list.
  std::vector<char*> argv{prog.data(), dir.data(), nullptr};
  pid_t pid = 0;
  // The p form searches PATH. It returns the error number itself rather than setting errno, so
  // anything but 0 is a failure.
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    log::warning("screenshot: the file manager could not be started");
    return;
  }
  // Reaped on a worker so that no zombie stays behind.
  Pool::shared().add([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  });
}

}  // namespace

// ---- Switches ----

bool UI::get_core_gui_enabled(const nlohmann::json& type) const {
  auto row = core_row(type);
  // An unknown number or name reads as enabled, matching the default of a part that was never
  // switched.
  if (!row) return true;
  auto on = [this](std::string_view name) {
    auto it = enabled.find(name);
    return it == enabled.end() || it->second;
  };
  // "All" is computed and has no entry of its own: it is true only while each other row is on, so
  // one disabled part makes it false.
  if (CORE[*row] == "All") {
    for (auto name : CORE)
      if (name != "All" && !on(name)) return false;
    return true;
  }
  return on(CORE[*row]);
}

void UI::set_core_gui_enabled(const nlohmann::json& type, bool on) {
  auto row = core_row(type);
  if (!row) return;
  // "All" is spread over the other rows, so a later switch of a single part still overrides it.
  if (CORE[*row] == "All") {
    for (auto name : CORE)
      if (name != "All") apply_core(name, on);
    return;
  }
  apply_core(CORE[*row], on);
}

void UI::apply_core(std::string_view name, bool on) {
  // The wish is stored before the bar is consulted. Switching Chat on while the bar is hidden
  // therefore changes nothing on screen, but `set_core` finds the stored true when the bar
  // returns. Switching off goes through at once in either case.
  enabled[std::string(name)] = on;
  if (on && !bar) return;
  if (name == "PlayerList") {
    topbar->show_button("People", on);
    if (people) people->enable(on);
  } else if (name == "Health") {
    topbar->health->on = on;
    topbar->health->update();
  } else if (name == "Chat") {
    topbar->show_button("Chat", on);
    if (chat_window) chat_window->enable(on);
  } else if (name == "Backpack") {
    if (hotbar) hotbar->enable(on);
  }
  // The rest are stored only.
}

void UI::set_core(std::string_view name, const nlohmann::json& value) {
  if (name == "TopbarEnabled") {
    // Anything but a true boolean, null included, hides the bar.
    bool want = value.is_boolean() && value.get<bool>();
    if (want == bar) return;
    // Must be set before the loop below: `apply_core` returns early for a part being switched on
    // while `bar` is false.
    bar = want;
    topbar->set_visible(bar);
    // `apply_core` overwrites `enabled`, so the place's own choices are copied first and put back
    // after the loop. If Chat was off and Health on, hiding the bar applies false to both; the
    // restored map then lets the next showing bring back Health alone.
    auto kept = enabled;
    for (auto part : kBarParts) {
      auto it = kept.find(part);
      bool had = it == kept.end() || it->second;
      apply_core(part, bar && had);
    }
    enabled = std::move(kept);
    topbar->layout();
  } else if (name == "ResetButtonCallback") {
    auto it = menu_->nav.find("Reset character");
    if (it == menu_->nav.end() || !it->second) return;
    // Only an explicit false disables the button; any other value enables it again and clears the
    // tooltip.
    bool off = value.is_boolean() && !value.get<bool>();
    it->second->disabled = off;
    it->second->tooltip = off ? "This game does not allow it" : "";
  } else if (name == "ChatMakeSystemMessage") {
    // Once the scripts run the chat, this system line is dropped here, before it is logged or
    // shown.
    if (!value.is_object() || (main_ && main_->vm && main_->vm->chats)) return;
    auto t = value.find("Text");
    // A missing or non-text "Text" gives an empty line. The cut comes before the escaping, so it
    // cannot fall inside an escape and the limit counts the bytes as received.
    std::string line = cut(t != value.end() && t->is_string() ? t->get<std::string>() : "", LINE_MOST);
    log::limited(log::Level::print, "chat", "CHAT *: " + log::outside(line));
    if (chat_window) {
      ChatLine l;
      l.text = Chat::escape(line);
      auto c = value.find("Color");
      // A colour comes either as a tagged array of "c3" and three components, whose tag is
      // stripped, or in a form passed to `Chat::rgb` whole. With no usable colour the default ink
      // below applies.
      std::optional<Color> ink;
      if (c != value.end())
        ink = c->is_array() && c->size() == 4 && (*c)[0] == "c3"
                  ? Chat::rgb(nlohmann::json::array({(*c)[1], (*c)[2], (*c)[3]}))
                  : Chat::rgb(*c);
      l.ink = ink.value_or(Color{1.0f, 1.0f, 0.953f, 1});
      chat_window->put(std::move(l));
    }
  } else if (name == "ChatActive") {
    if (chat_window && value.is_boolean()) chat_window->show_chat(value.get<bool>());
  } else if (name == "DevConsoleVisible") {
    // The host opens it only for users with full developer access; false closes nothing.
    if (value.is_boolean() && value.get<bool>() && main_ && main_->dev) main_->dev->open("console");
  }
  // Every other name is ignored.
}

// ---- Session feeds ----

void UI::roster() {
  // The menu's page is rebuilt only while it is on view; the player list is just marked and
  // catches up later.
  if (menu_->is_open() && menu_->page == "People") menu_->roster();
  if (people) people->dirty = true;
}

void UI::ops(const nlohmann::json& ops) {
  // The order of the tests matters: the index must take the ops even when there is no player list
  // to mark.
  if (index_ && index_->take(ops) && people) people->dirty = true;
}

void UI::chat(std::string_view from, std::string_view text) {
  // The server's text: a flood of it is held to a line a second, like any other outside text.
  log::limited(log::Level::print, "chat",
               "CHAT " + (from.empty() ? std::string("*") : log::outside(from, NAME_MOST)) + ": " +
                   log::outside(text));
  if (chat_window) chat_window->add(cut(from, NAME_MOST), cut(text, LINE_MOST));
  // A system line has no sender, so it gets no bubble.
  if (bubbles && !from.empty()) bubbles->say_name(cut(from, NAME_MOST), cut(text, LINE_MOST));
}

void UI::rich(std::string_view from, std::string_view text, const nlohmann::json& more) {
  if (chat_window) chat_window->rich(cut(from, NAME_MOST), cut(text, LINE_MOST), more);
}

void UI::open_chat() {
  if (!chat_window) return;
  chat_window->open();
  // Called after the input bar has opened, so the pointer is decided with the chat already open.
  if (main_) main_->mouse();
}

void UI::said(std::string_view text, std::string_view channel) {
  if (!main_) return;
  std::string line = cut(text, LINE_MOST);
  // Both conditions are needed: a line without a channel goes to the server even while the scripts
  // run the chat.
  if (!channel.empty() && main_->vm && main_->vm->chats)
    main_->vm->news.push_back(nlohmann::json::array({"chatsay", line, cut(channel, NAME_MOST)}));
  else
    main_->say({{"t", "chat"}, {"m", line}});
}

void UI::reset_character() {
  if (!main_) return;
  if (main_->vm && main_->vm->on)
    main_->vm->news.push_back(nlohmann::json::array({"reset"}));
  else
    main_->say({{"t", "reset"}});
}

void UI::health(int player, double hp) {
  // A value that is not finite is dropped before it can reach the player record, the character or
  // the bar.
  if (!main_ || !std::isfinite(hp)) return;
  for (auto& p : main_->players) {
    if (p.id != player) continue;
    p.hp = hp;
    // The character may not exist yet or may have no node; the player record keeps the health
    // regardless.
    if (auto it = main_->ents.find(p.char_); it != main_->ents.end() && it->second && it->second->node)
      it->second->node->hum["Health"] = hp;
  }
  if (player != main_->you) return;
  // Used as the full bar when the own character is absent or carries no numeric "MaxHealth".
  double top = 100;
  if (EntPtr me = main_->me(); me && me->node) {
    auto it = me->node->hum.find("MaxHealth");
    if (it != me->node->hum.end() && it->is_number()) top = it->get<double>();
  }
  topbar->health->put(hp, top);
}

std::optional<Color> UI::team_colour(std::string_view name) const {
  if (!main_ || !tags) return std::nullopt;
  for (const auto& p : main_->players) {
    if (p.name != name) continue;
    auto teams = tags->teams();
    // The team table is looked up by the user id where the player has one, otherwise by the
    // session id.
    auto it = teams.find(p.uid ? *p.uid : p.id);
    if (it == teams.end() || !it->second) return std::nullopt;
    return Index::colour(Tree_::prop(*it->second, "TeamColor"));
  }
  return std::nullopt;
}

void UI::studio(const nlohmann::json& sim) {
  auto it = sim.find("signin");
  bool out = it != sim.end() && it->is_boolean() && it->get<bool>();
  // Repeated messages with the same state stop here, so the notice appears once per sign-out. A
  // missing or non-boolean "signin" counts as signed in.
  if (out == signed_out) return;
  signed_out = out;
  if (config && config->studio) config->studio->set_visible(out);
  if (!out) return;
  notify(
      {{"Title", "Studio is signed out"},
       {"Text", "The game goes on with its own physics."},
       {"Duration", 12},
       {"Button1", "Sign in to Studio"}},
      [this](const std::string&) { sign_in(); }, lifetime());
}

void UI::sign_in() {
  ++asked;
  if (main_) main_->say({{"t", "studio-signin"}});
}

void UI::wet(bool on) { tint->set_visible(on); }

// ---- Notifications ----

bool UI::notify(const nlohmann::json& record) { return notify(NotificationRecord(record)); }

bool UI::notify(const nlohmann::json& record, std::function<void(const std::string&)> callback,
                LifetimeRef owner) {
  NotificationRecord r(record);
  r.callback = std::move(callback);
  // True when a real lifetime was handed in, even one that has already ended. Comparing ownership
  // with an empty reference tells "no owner given" from "owner gone", which a test for expiry
  // cannot. It has to be worked out before the move on the next line.
  r.owned = owner.owner_before(LifetimeRef{}) || LifetimeRef{}.owner_before(owner);
  r.owner = std::move(owner);
  return notify(std::move(r));
}

bool UI::notify(NotificationRecord record) {
  if (!notes) return false;
  // Each shown notice is logged too, so that headless runs and their readers see it.
  auto text = [&](const char* key) {
    auto it = record.info.is_object() ? record.info.find(key) : record.info.end();
    return it != record.info.end() && it->is_string() ? log::outside(it->get<std::string>()) : std::string();
  };
  // Built before the record is moved into `send`, since its texts cannot be relied on afterwards.
  // It is logged only if the card was accepted.
  std::string line = "NOTE " + text("Title") + ": " + text("Text");
  if (!notes->send(std::move(record))) return false;
  log::limited(log::Level::print, "note", log::outside(line));
  return true;
}

// ---- Voice ----

void UI::microphone() {
  if (!main_ || !main_->voice) return;
  Voice& v = *main_->voice;
  if (v.on && v.restart) {
    // `voice` stays silent about a problem it has already reported. Clearing the memory makes this
    // press show the restart notice again.
    complaint.clear();
    voice();
    return;
  }
  // The first press only turns voice on; a later press reaches the mute toggle. The hint is left
  // out when a restart is needed or an error is set.
  if (!v.on) {
    v.set_on(true);
    if (!v.restart && v.error.empty())
      notify(
          {{"Title", "Voice chat is on"},
           {"Text", Look::touch ? "Tap the mic again to unmute." : "Click the mic or press M to unmute."}});
    return;
  }
  v.set_muted(!v.muted);
}

void UI::voice() {
  if (!main_ || !main_->voice) return;
  Voice& v = *main_->voice;
  Tap* b = topbar->button("Voice");
  bool open = v.on && !v.muted;
  std::string tip = open ? "Mute microphone" : "Unmute microphone";
  if (!v.on)
    tip = "Turn on voice chat (mic stays muted)";
  else if (v.restart)
    tip = "Restart Kiv to use the microphone";
  else if (v.mode == "ptt")
    tip += " (hold V to talk)";
  if (b) {
    // The button's `on` is only ever cleared here, when the microphone is closed; this method does
    // not set it.
    if (!open) b->on = false;
    b->tooltip = Look::touch ? tip : tip + "  M";
    b->icon_name = open ? "mic" : "micoff";
    b->icon = Look::icon(b->icon_name, 22);
  }
  // The browser build is not among this client's builds, so voice is available unless it needs a
  // restart.
  topbar->voice_badge(v.on, !open, !v.restart);
  // Written before `sync`, so that the settings page can pick up the current state.
  Settings::v["hear"] = v.on;
  Settings::v["talk"] = v.mode;
  if (config) config->sync();
  std::string problem = v.error;
  if (v.on && v.restart && problem.empty()) problem = tip;
  // A notice appears only when the problem changes. An empty problem is remembered too, so a fault
  // that clears and later returns is reported again.
  if (problem == complaint) return;
  complaint = problem;
  if (problem.empty()) return;
  nlohmann::json r = {{"Title", "Voice"}, {"Text", problem}, {"Duration", 12}};
  if (!v.restart) {
    notify(r);
    return;
  }
  r["Button1"] = "Restart Kiv";
  r["Button2"] = "Later";
  notify(
      r,
      [this](const std::string& pressed) {
        // `main_` is tested when the button is pressed, which can be long after the notice was
        // made.
        if (pressed == "Restart Kiv" && main_) spawn(main_->again(), main_);
      },
      lifetime());
}

// ---- Screenshots ----

std::filesystem::path UI::pictures() {
  std::filesystem::path base;
  // A relative or empty value is ignored, and the home folder is tried next.
  if (const char* p = std::getenv("XDG_PICTURES_DIR"); p && *p && p[0] == '/') {
    base = p;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / "Pictures";
  } else {
    base = Files::user_dir() / "Pictures";
  }
  return base / "Kiv";
}

std::optional<std::filesystem::path> UI::save_new(const std::filesystem::path& folder,
                                                  const std::string& stamp, const std::string& png) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An error is tolerated when the folder is there after all.
  if (ec && !std::filesystem::is_directory(folder)) return std::nullopt;
  // The bytes go to a temporary of our own first, so a name never shows a half-written file.
  // Two shots of one second are saved at once on workers: each takes a temporary name of its own
  // (O_EXCL), so neither writes over or unlinks the other's.
  static std::atomic<unsigned> serial{0};
  std::filesystem::path temp = folder / (".kiv-shot-" + std::to_string(::getpid()) + "-" + stamp + "-" +
                                         std::to_string(serial.fetch_add(1)) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  while (done < png.size()) {
    ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    // A signal may interrupt the write, which is then repeated. Short writes continue from `done`;
    // any other failure leaves `done` below the size, which marks the file as bad.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the final name is linked, so the name is not given to bytes still
  // waiting to be written.
  bool ok = done == png.size() && ::fsync(fd) == 0;
  // `close` stands on the left so that it runs even when the write failed; otherwise the
  // descriptor would leak.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  // link() fails when the name exists: the exclusive creation that keeps earlier pictures.
  for (int n = 1; n < 1000; ++n) {
    // The first try has no number, the second gets " (2)", and so on up to " (999)"; after that
    // the save fails.
    std::string name = "Kiv " + stamp + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".png";
    std::filesystem::path file = folder / name;
    // Both names refer to the same file, so removing the temporary one leaves the picture in
    // place.
    if (::link(temp.c_str(), file.c_str()) == 0) {
      ::unlink(temp.c_str());
      return file;
    }
    // Only a taken name is worth another number; any other error would recur.
    if (errno != EEXIST) break;
  }
  ::unlink(temp.c_str());
  return std::nullopt;
}

void UI::picture_() {
  if (!get_core_gui_enabled("Captures")) return;
  spawn(shoot(), this);
}

Task<void> UI::shoot() {
  SceneTree* frames = tree();
  if (!frames) co_return;
  // Two counters because they end at different times: `hiding_` falls once the frame is grabbed,
  // `shooting` only after the file is saved or has failed.
  ++shooting;
  ++hiding_;
  notes->set_visible(false);
  // The added tenth of a second lets an open menu finish leaving before the frame is taken.
  if (menu_->visible()) co_await frames->wait(Look::OUT + 0.1);
  // One whole frame drawn without the notifications.
  co_await frames->wait(0);
  co_await frames->wait(0);
  std::optional<Image> shot = grab ? grab() : std::nullopt;
  // Another picture may still be waiting for its frame: the cards come back after the last.
  if (--hiding_ == 0) notes->set_visible(true);
  std::filesystem::path folder = pictures();
  std::string when = stamp ? stamp() : local_stamp();
  std::optional<std::filesystem::path> saved;
  if (shot && shot->width > 0 && shot->height > 0) {
    // Encoded and written on one worker; the main thread only looks whether it has finished.
    auto image = std::make_shared<const Image>(std::move(*shot));
    // Shared with the worker, so image and result stay alive even if this coroutine ends first.
    // The result is read only after the job has finished.
    auto result = std::make_shared<std::optional<std::filesystem::path>>();
    Pool::TaskId job = Pool::shared().add([image, result, folder, when] {
      auto bytes = ImageCodec::encode_png(*image);
      if (!bytes.empty())
        *result =
            save_new(folder, when, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
    while (job && !Pool::shared().is_done(job)) co_await frames->wait(0);
    if (job) Pool::shared().wait(job);
    saved = *result;
    if (saved) {
      // Keeps the proportions at a width of 160: 1920 by 1080 gives 160 * 1080 / 1920 = 90. A very
      // flat picture would divide down to 0, hence the minimum of 1.
      int w = 160, h = std::max(1, 160 * image->height / image->width);
      auto thumb = std::make_shared<const Image>(ImageCodec::resize(*image, w, h));
      last_shot = *saved;
      NotificationRecord r(nlohmann::json{
          {"Title", "Screenshot saved"}, {"Text", saved->filename().string()}, {"Button1", "Show"}});
      r.picture = thumb;
      std::filesystem::path file = *saved;
      r.callback = [this, file](const std::string&) {
        if (reveal)
          reveal(file);
        else
          open_folder(file);
      };
      r.owner = lifetime();
      r.owned = true;
      notify(std::move(r));
    }
  }
  // Reached alike when no frame could be grabbed, the picture was empty, encoding gave nothing or
  // the file could not be written.
  if (!saved) {
    log::warning("screenshot: could not be saved in " + folder.string());
    notify({{"Title", "Screenshot"}, {"Text", "It could not be saved in " + folder.string()}});
  }
  --shooting;
}

// ---- Chat geometry and status line ----

void UI::tell_chat() {
  // Only while the scripts run: they lay their own interface out round the chat.
  if (!main_ || !main_->vm || !main_->vm->on || !chat_window || !chat_window->log_ || !chat_window->box)
    return;
  // Positions are told relative to the core inset area: with its origin at y 50, a box at y 70 is
  // reported at 20. Sizes are unchanged.
  const Vec2 origin = Insets::core().position();
  auto rect = [&](const Control* c) {
    const Rect2 r = c->global_rect();
    return nlohmann::json::array(
        {r.position().x - origin.x, r.position().y - origin.y, r.size().x, r.size().y});
  };
  const bool visible = chat_window->visible();
  nlohmann::json record = nlohmann::json::array(
      {chat_window->typing(), rect(chat_window->log_), rect(chat_window->box), visible});
  // `told` holds the typing state, both rectangles and the visibility. A change in any of them
  // sends both messages; otherwise nothing is queued.
  if (record == told) return;
  told = record;
  main_->vm->news.push_back(nlohmann::json::array({"chatat", record[0], record[1], record[2]}));
  main_->vm->news.push_back(nlohmann::json::array({"chatopen", visible}));
}

std::string UI::status_text(double fps) const {
  std::string note(Main::VERSION());
  if (main_) {
    if (main_->server_version != Main::VERSION()) {
      note = "Kiv " + std::string(Main::VERSION()) + ", server " + cut(main_->server_version, NAME_MOST) +
             ": not the same, things can be missing";
    } else if (auto job = main_->at.find("job"); main_->at.is_object() && job != main_->at.end() &&
                                                 job->is_string() && !job->get<std::string>().empty()) {
      // Milliseconds become whole hours: 7,500,000 / 3,600,000 is about 2.08, so 2. The job's
      // first four bytes and this number follow the version.
      double hours = std::floor(main_->now() / 3600000.0);
      note += "-" + cut(job->get<std::string>(), 4) + "-" +
              (std::isfinite(hours) && std::abs(hours) < 1e15 ? std::to_string(static_cast<long long>(hours))
                                                              : "0");
    }
  }
  // Rounds to the nearest whole number, 59.6 to 60. Values that are not finite or reach a billion
  // print as 0, which keeps the conversion within range.
  auto whole = [](double v) {
    return std::isfinite(v) && std::abs(v) < 1e9 ? std::to_string(static_cast<long long>(std::llround(v)))
                                                 : "0";
  };
  return whole(fps) + " fps   " + whole(main_ ? main_->rtt : 0) + " ms   " + note;
}

}  // namespace kiv
