/*
 * Runs the developer tools against a test host and reports whether they behave. ready() sets a
 * time limit and starts the coroutine run(), which goes through set_up(), layout_at() for each
 * window size and inspect(); finish() then prints the result and quits. process() lays the scene
 * out every frame, so after a change the checks wait through frames() before they look. expect()
 * gathers failures without stopping, and its result tells the caller whether it can go on. grant_
 * decides how serve() answers a request for access, and inspect() switches it between steps.
 */
#include "dev/check.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <system_error>

#include "dev/console.h"
#include "dev/control.h"
#include "dev/dev_desk.h"
#include "dev/dev_host.h"
#include "dev/dev_type.h"
#include "dev/explorer.h"
#include "dev/field.h"
#include "dev/look.h"
#include "dev/perf.h"
#include "dev/reader.h"
#include "dev/source_view.h"
#include "dev/table.h"
#include "dev/things.h"
#include "main_node.h"
#include "native/kiv_vm.h"
#include "place/game_vm.h"
#include "platform/control_tree.h"
#include "platform/json_in.h"
#include "platform/scene_tree.h"
#include "platform/ui_event.h"
#include "scene/tree_.h"

namespace kiv {

#ifdef KIV_DEVELOPMENT
const bool DevCheck::AVAILABLE = true;
#else
const bool DevCheck::AVAILABLE = false;
#endif

namespace {

using nlohmann::json;

constexpr const char* OPTION = "--check";
constexpr const char* FAULT = "layout-fault";
// The line the client's scripts run: a ScreenGui under the workspace, switched off.
constexpr const char* MAKE_GUI =
    "local gui = Instance.new(\"ScreenGui\") gui.Enabled = false gui.Parent = workspace";
constexpr float NEAR = 0.5f;  // layout slack: positions and sizes are whole units

// Each edge may stick out by half a unit: -0.4 against 0 passes, a whole unit does not.
bool inside(const Rect2& inner, const Rect2& outer) {
  return inner.x >= outer.x - NEAR && inner.y >= outer.y - NEAR &&
         inner.x + inner.w <= outer.x + outer.w + NEAR && inner.y + inner.h <= outer.y + outer.h + NEAR;
}

std::string size_name(const DevCheck::Size& s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

UiEvent typed(std::string text) {
  UiEvent e;
  e.kind = UiEvent::Kind::text;
  e.device = UiEvent::Device::keyboard;
  e.text = std::move(text);
  return e;
}

UiEvent key(int code) {
  UiEvent e;
  e.kind = UiEvent::Kind::key;
  e.device = UiEvent::Device::keyboard;
  e.key = code;
  e.pressed = true;
  return e;
}

// The centre of a control, in the coordinates of its layer.
Vec2 middle(const Control& c) { return c.global_transform().xform(c.size() * 0.5f); }

}  // namespace

// "--check layout-fault" sets run and layout_fault; "--check --other" is a plain run, because a
// text that starts with two dashes counts as the next option. An unknown value sets run as well as
// error, so the caller has to look at error too.
DevCheck::Asked DevCheck::asked(const std::vector<std::string>& user_args) {
  Asked a;
  if (!AVAILABLE) return a;
  for (std::size_t i = 0; i < user_args.size(); ++i) {
    if (user_args[i] != OPTION) continue;
    a.run = true;
    if (i + 1 < user_args.size() && user_args[i + 1].rfind("--", 0) != 0) {
      if (user_args[i + 1] == FAULT)
        a.layout_fault = true;
      else
        a.error = "kiv: --check takes no value but " + std::string(FAULT) + ", not " + user_args[i + 1];
    }
  }
  return a;
}

DevCheck::DevCheck(bool layout_fault) : Node("DevCheck"), layout_fault_(layout_fault) {}

DevCheck::~DevCheck() {
  // The developer host points at the test host, which goes before this node's children do.
  if (dev_) {
    dev_->main = nullptr;
    host_->dev = nullptr;
    remove_child(dev_);
  }
  // Empty when set_up() never ran. The form with an error code is used because an exception
  // leaving a destructor would end the program.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool DevCheck::expect(bool holds, const std::string& what) {
  if (!holds) {
    failures_.push_back(what);
    std::printf("CHECK FAILED: %s\n", what.c_str());
    std::fflush(stdout);
  }
  return holds;
}

void DevCheck::ready() {
  // The limit is set before the run starts, so a run stuck at a co_await still ends, as a failed
  // check. If finish() has already run, the callback finds done_ set and does nothing.
  tree()->after(
      LIMIT_S,
      [this] {
        if (done_) return;
        expect(false, "the check did not finish within " + std::to_string(int(LIMIT_S)) + " s");
        finish();
      },
      lifetime());
  spawn(run(), this);
}

void DevCheck::process(double) { layout_pass(); }

void DevCheck::layout_pass() {
  if (!tree()) return;
  Control::Pass pass;
  ControlTree::layout(tree()->root(), screen_);
}

// Lays out first, so that the event meets the controls where the latest changes put them. The
// ControlTree lives for one event, so what must last from a press to the typing after it cannot be
// kept in it. Needs the node to be in the tree.
bool DevCheck::route(const UiEvent& event) {
  layout_pass();
  ControlTree routes(tree()->root());
  return routes.route(event);
}

Task<void> DevCheck::frames(int n) {
  for (int i = 0; i < n && tree(); ++i) {
    co_await tree()->process_frame.next();
    // While the host's own per-frame work is stopped, the check drives the panels it shows.
    if (dev_ && !dev_->processing())
      for (const auto& [id, panel] : dev_->tools)
        if (panel->visible()) panel->tick(1.0 / 60);
  }
}

// A request other than the one for access fails the check and gets no answer. is_object() is
// tested first because value() throws on other JSON types.
void DevCheck::serve(const json& message) {
  // The game server as the check plays it: it confirms developer access and takes nothing else.
  const bool hi = message.is_object() && message.value("t", json()) == "dev" &&
                  message.value("do", json()) == "hi" && !message.contains("id");
  if (!expect(hi, "a developer tool sent the server " + message.dump().substr(0, 160))) return;
  json reply = {{"t", "dev"}, {"n", message.value("n", json())}, {"ok", grant_}, {"why", "Denied"}};
  dev_->hear(reply);
}

// Builds what the later checks use in order of dependence: host, developer host, VM, inspection
// model, panels. It stops with false where the rest could not work, and run() then goes straight
// to finish().
bool DevCheck::set_up() {
  dir_ = std::filesystem::temp_directory_path() / ("kiv-check-" + std::to_string(::getpid()));
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::create_directories(dir_, ec);

  // The test host in main's place: no instances, a live game socket, no players.
  host_ = std::make_unique<Main>(std::vector<std::string>{});
  scene_ = std::make_unique<Tree_>();
  host_->dm = scene_.get();
  host_->live = true;
  host_->hello = false;
  host_->server_stand_in = [this](const json& m) { serve(m); };
  dev_ = add<DevHost>();
  dev_->main = host_.get();
  dev_->allowed = "yes";
  dev_->desk_file = dir_ / "dev.cfg";
  host_->dev = dev_;
  DevType::setup(1);

  // The client's script VM: the native library's, booted as a client.
  if (!expect(GameVm::vm_ready(),
              "the native library with the script VM is missing: " + KivVm::absent_reason()))
    return false;
  vm_ = host_->add<GameVm>();
  vm_->mode = "core";
  vm_->on = true;
  host_->vm = vm_;
  vm_->vm = KivVm::make();
  const auto nothing = [](std::string_view, const json&) { return json(); };
  if (!expect(vm_->vm && vm_->vm->boot("client", 1, json::object(), GameVm::texts(), nothing, ""),
              "the script VM did not boot"))
    return false;

  // The inspection model, ready, with the VM's inspection adapter.
  auto things = std::make_shared<Things>();
  // These point into this object and its test host, so the model must not be used after they go;
  // finish() shuts it.
  things->live = {scene_.get(), &host_->players, &host_->ents, &cars_, false};
  things->main = host_.get();
  things->ready = true;
  // Comes after host_->vm is set and the VM has booted, since the adapter is got through the host.
  things->adopt(VmLook::of(host_.get()));
  dev_->things = things;
  if (!expect(things->look != nullptr, "the script VM offers no inspection adapter")) return false;

  // "Example 000" to "Example 039": enough lines that the table has to scroll to show its last
  // rows.
  for (int i = 0; i < LOG_LINES; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "Example %03d", i);
    dev_->log_.add("print", line);
  }
  console_ = dynamic_cast<Console*>(dev_->make("console"));
  graph_ = dynamic_cast<Perf*>(dev_->make("perf"));
  if (!expect(console_ && graph_ && dev_->desk(), "the Console and the Performance panel were not made"))
    return false;
  for (Panel_* p : {static_cast<Panel_*>(console_), static_cast<Panel_*>(graph_)}) {
    p->set_visible(true);
    // Called by hand, as these panels come from make() and not from open(). For the Console it
    // sets the refresh delay to zero, so its next tick fills the table.
    p->opened();
  }
  dev_->layer()->visible = true;
  if (layout_fault_) {
    // A control no Console could show whole: its content can no longer fit its body.
    auto* tall = console_->box->add<Control>();
    tall->custom_min_size = {10, 2000};
  }
  // The graph's whole history, frames of known phases on a clock of the check's own.
  FrameGraph& g = graph_->graph;
  // Each reading is 250 later than the one before, so the recorded phases are as long on a slow
  // machine as on a fast one.
  g.clock_us = [this] { return clock_us_ += 250; };
  // Two frames more than the history holds, so that it has to be full.
  for (int f = 0; f < FrameGraph::N + 2; ++f) {
    g.frame_first(f);
    g.frame_last();
    g.draw_begin();
    g.draw_end();
  }
  expect(g.frames >= FrameGraph::N, "the frame graph's history is not full");
  return true;
}

// Gives both panels awkward places and heights, then checks what the desk made of them. 2560x1440
// at scale 2 gives a desk of 1280x720 units, the same room as the first size.
Task<void> DevCheck::layout_at(Size size) {
  const std::string at = " at " + size_name(size);
  DevDesk* desk = dev_->desk();
  // Set before the first wait, because process() lays out with it on every frame.
  screen_ = {float(size.w), float(size.h)};
  DevType::setup(size.scale);
  desk->fit(screen_, size.scale, screen_.x);
  const Vec2 room = desk->size();
  expect(std::fabs(room.x - float(size.w) / size.scale) < NEAR &&
             std::fabs(room.y - float(size.h) / size.scale) < NEAR,
         "the desk is not the window divided by its scale" + at);

  graph_->dock = "loose";
  graph_->moved = true;
  // This leaves 60 by 20 units to the desk's far corner for a panel of 588 by 138, so arrange()
  // has to pull it back in.
  graph_->spot = room - Vec2{60, 20};
  graph_->tall = 138;
  graph_->wide_ = 588;
  console_->dock = "loose";
  console_->moved = true;
  console_->spot = {16, 350};
  console_->tall = 315;
  console_->wide_ = 895;
  desk->arrange();
  co_await frames(5);
  const Rect2 whole{0, 0, room.x, room.y};
  expect(inside({graph_->position().x, graph_->position().y, graph_->size().x, graph_->size().y}, whole),
         "the desk left the Performance panel outside" + at);
  expect(graph_->body->bar->visible(),
         "the Performance panel shows no scroll bar over content taller than it" + at);

  graph_->spot = {18, 68};
  desk->arrange();
  co_await frames(5);
  Control* drawing = nullptr;
  for (const auto& c : graph_->box->children())
    if ((drawing = dynamic_cast<Control*>(c.get()))) break;
  if (expect(drawing != nullptr, "the Performance panel has no graph" + at)) {
    const float before = graph_->body->scroll().y;
    route(UiEvent::wheel(drawing->global_transform().xform({30, 30}), {0, -1}));
    co_await frames(5);
    expect(graph_->body->scroll().y > before, "the wheel over the frame graph did not scroll its panel" + at);
  }

  graph_->tall = 345;
  console_->tall = 148;
  desk->arrange();
  co_await frames(5);
  expect(!graph_->body->bar->visible() && graph_->box->size().y <= graph_->body->size().y + NEAR,
         "the Performance panel's content does not fit its body" + at);
  // The layout fault breaks this check: its control of 2000 units makes the content higher than
  // the body.
  expect(std::fabs(console_->box->size().y - console_->body->size().y) < NEAR,
         "the Console's content is not as high as its body" + at);
  expect(console_->table && console_->table->count() > 0 && console_->table->top == console_->table->last(),
         "the Console's log does not show its last rows" + at);
  expect(console_->line && inside(console_->line->global_rect(), console_->global_rect()),
         "the Console's command line lies outside the Console" + at);
}

// Both the edit and the opening of the script are tried with grant_ false and then with it true,
// so that the refusal is seen to hold back what the consent lets through.
Task<void> DevCheck::inspect() {
  // The client's own instances: a module script with a source, and a ScreenGui its scripts make.
  const json ops = json::array({json::array({"new", 7, "Workspace", 1, {{"Name", "Workspace"}}}),
                                json::array({"new", 8, "ModuleScript", 7, {{"Name", "Example"}}}),
                                json::array({"src", 8, std::string(SCRIPT)})});
  vm_->run("apply", json::array({ops}));
  vm_->run("start");
  vm_->run("eval", json::array({MAKE_GUI}));

  auto* explorer = dynamic_cast<Explorer*>(dev_->open("explorer"));
  // From here frames() ticks the visible panels itself, 1/60 s a frame. Processing is switched off
  // again after the reader opens and after it shuts, so that this stays so.
  dev_->set_process(false);
  if (!expect(explorer != nullptr, "the Explorer did not open")) co_return;
  Things* things = dev_->things.get();
  const auto gui = json_in::integer(vm_->run("look_at", json::array({"Workspace.ScreenGui"})));
  if (!expect(gui.has_value() && *gui > 0, "the script VM does not know Workspace.ScreenGui")) co_return;
  dev_->select(*gui);
  co_await frames(5);

  explorer->filter->set_text("Enabled");
  explorer->fill();
  auto enabled_line = [explorer]() -> int {
    for (std::size_t i = 0; i < explorer->lines.size(); ++i)
      if (explorer->lines[i].kind == "prop" && explorer->lines[i].name == "Enabled") return int(i);
    return -1;
  };
  int row = enabled_line();
  if (!expect(row > 0, "the filtered sheet has no Enabled line after its first")) co_return;

  // A double click on the value, 300 units from the sheet's left edge.
  auto flip = [this, explorer](int line) {
    Table* sheet = explorer->sheet;
    sheet->show_row(line);
    layout_pass();
    const float y = (sheet->head ? DevType::ROW : 0) + (float(line - sheet->top) + 0.5f) * DevType::ROW;
    UiEvent press = UiEvent::press(sheet->global_transform().xform({300, y}));
    press.double_click = true;
    route(press);
    route(UiEvent::release(press.position));
  };
  // Reads the sheet anew. A missing line gives null, which equals neither false nor true, so both
  // checks below would fail on it.
  auto enabled = [explorer, &enabled_line]() {
    explorer->fill();
    const int i = enabled_line();
    return i >= 0 ? explorer->lines[std::size_t(i)].value : json();
  };
  flip(row);
  co_await frames(5);
  expect(enabled() == false, "a property of a client instance changed without the server's confirmation");
  grant_ = true;
  row = enabled_line();
  if (row >= 0) flip(row);
  co_await frames(5);
  expect(enabled() == true, "a confirmed edit of a client instance did not apply");

  dev_->select(8);
  explorer->filter->set_text("");
  explorer->fill();
  expect(explorer->readable, "the Explorer does not offer the module script for reading");
  expect(
      things->path(8) == "Workspace.Example" && things->parent(8) == 7 && things->title(8) == "Example" &&
          things->cls(8) == "ModuleScript",
      "the inspection model describes the module script wrongly: " + things->path(8) + " " + things->cls(8));

  grant_ = false;
  explorer->press("source");
  co_await frames(5);
  expect(!dev_->is_open("source"), "the script opened without the server's confirmation");
  grant_ = true;
  explorer->press("source");
  co_await frames(5);
  dev_->set_process(false);
  auto* reader = dynamic_cast<Reader*>(dev_->make("source"));
  if (!expect(dev_->is_open("source") && reader && reader->view, "the confirmed script did not open"))
    co_return;
  expect(reader->view->text() == SCRIPT, "the reader does not show the script as it is");

  // Typing into the view changes nothing.
  route(UiEvent::press(middle(*reader->view)));
  route(UiEvent::release(middle(*reader->view)));
  route(typed("x"));
  route(key(8));
  expect(reader->view->text() == SCRIPT, "the script can be edited in the reader");

  // The find bar: typed into, Enter finds the next match.
  route(UiEvent::press(middle(*reader->find)));
  route(UiEvent::release(middle(*reader->find)));
  route(typed("Cabinet"));
  route(key(13));
  const SourceView& v = *reader->view;
  expect(
      v.has_selection() && v.selection_start() == SourceView::Pos{0, 6} && v.caret == SourceView::Pos{0, 13},
      "finding Cabinet did not select its first word");
  route(key(13));
  expect(v.has_selection() && v.caret.line == 1, "finding Cabinet again did not go on to the second line");
  // The find field holds the word at this moment too, so the dump must leave out both the script
  // and what was typed to search it.
  expect(Control_::texts(tree()->root()).dump().find("Cabinet") == std::string::npos,
         "the automation's text dump shows the script");

  dev_->shut("source");
  dev_->set_process(false);
  // reader is still used after shut(), so closing has to keep the panel alive and clear its texts.
  expect(reader->view->text().empty() && reader->find->text().empty(), "the closed reader keeps the script");
  bool logged = false;
  for (const auto& line : dev_->log_.copy())
    logged = logged || line.text.find("Cabinet") != std::string::npos;
  expect(!logged, "the client log holds the script");
}

Task<void> DevCheck::run() {
  if (set_up()) {
    for (const Size& s : SIZES) {
      auto job = layout_at(s);
      co_await job;
    }
    // Both panels are closed before inspect(), whose presses are routed by position. It runs with
    // the last size, 2560x1440 at scale 2.
    dev_->shut("console");
    dev_->shut("perf");
    auto job = inspect();
    co_await job;
  }
  finish();
}

// Reached from the end of run() and from the time limit; done_ lets the first of them through.
void DevCheck::finish() {
  if (done_) return;
  done_ = true;
  if (vm_) {
    // The inspection model goes first, while the VM its adapter works on still exists. host_->vm
    // is cleared before the node is removed, so the host is not left with a pointer to it.
    if (dev_ && dev_->things) dev_->things->shut();
    if (vm_->vm) vm_->vm->close();
    vm_->vm.reset();
    host_->vm = nullptr;
    host_->remove_child(vm_);
    vm_ = nullptr;
  }
  if (failures_.empty()) {
    std::printf("%s\n", std::string(PASSED).c_str());
  } else {
    std::printf("CHECK FAILED: %zu check%s\n", failures_.size(), failures_.size() == 1 ? "" : "s");
  }
  std::fflush(stdout);
  if (tree()) tree()->quit(failures_.empty() ? 0 : 1);
}

}  // namespace kiv
