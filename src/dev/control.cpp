#include "dev/control.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/steps.h"
#include "core/ui.h"
#include "dev/binds.h"
#include "dev/dev_host.h"
#include "diag/perf_snap.h"
#include "main_node.h"
#include "phone.h"
#include "platform/button.h"
#include "platform/control.h"
#include "platform/crypto.h"
#include "platform/engine.h"
#include "platform/files.h"
#include "platform/json_in.h"
#include "platform/label.h"
#include "platform/log.h"
#include "platform/rect2.h"
#include "platform/tcp_listener.h"
#include "platform/text_field.h"

namespace kiv {

#ifdef KIV_DEVELOPMENT
const bool Control_::AVAILABLE = true;
#else
const bool Control_::AVAILABLE = false;
#endif

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

json failure(std::string_view why) { return json{{"ok", false}, {"why", std::string(why)}}; }

bool is_private(const Node& n) {
  const auto* c = dynamic_cast<const Control*>(&n);
  if (!c) return false;
  if (c->meta.contains("private_text")) return true;
  const auto* f = dynamic_cast<const TextField*>(c);
  return f && f->secret;
}

void gather(const Node& n, json& out) {
  if (is_private(n)) return;
  if (const auto* c = dynamic_cast<const Control*>(&n)) {
    if (!c->visible_in_tree()) return;
    std::string text;
    if (const auto* l = dynamic_cast<const Label*>(c))
      text = l->text;
    else if (const auto* b = dynamic_cast<const Button*>(c))
      text = b->text;
    else if (const auto* f = dynamic_cast<const TextField*>(c))
      text = f->text();
    if (!text.empty()) {
      const Rect2 r = c->global_rect();
      out.push_back({{"name", c->name()}, {"text", text}, {"rect", {r.x, r.y, r.w, r.h}}});
    }
  }
  for (const auto& child : n.children()) gather(*child, out);
}

#ifdef KIV_DEVELOPMENT

// Compares in time that does not depend on where the texts differ.
bool same(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// One client connection: its unread bytes and its request budget for the current second.
struct Peer {
  TcpConnection link;
  std::string in;
  Clock::time_point second = Clock::now();
  int used = 0;
  bool waiting = false;  // a step that takes time runs; later requests wait behind it
  bool gone = false;     // its answer could not be sent
};

// The controller's node: accepts and serves its connections each frame, a few milliseconds at
// most, so that a busy script never stalls the game.
class Controller : public Node {
 public:
  Controller(Main* main, std::string secret) : Node("Control"), main_(main), secret_(std::move(secret)) {}
  ~Controller() override {
    if (holding_) Engine::hold_pace(false);
  }
  // While it listens, the frames keep their pace even on a still screen: they are what reads
  // its requests.
  bool listen(int port) {
    if (port <= 0 || port >= 65536 || !listener_.listen(static_cast<std::uint16_t>(port))) return false;
    Engine::hold_pace(true);
    holding_ = true;
    return true;
  }

  void process(double) override {
    while (peers_.size() < static_cast<std::size_t>(Control_::MOST_CONNECTIONS)) {
      auto c = listener_.accept(std::chrono::milliseconds(0));
      if (!c) break;
      peers_.push_back(std::make_shared<Peer>(Peer{std::move(*c)}));
    }
    for (auto it = peers_.begin(); it != peers_.end();) {
      if (serve(*it))
        ++it;
      else
        it = peers_.erase(it);
    }
  }

 private:
  // False when the connection is done with.
  bool serve(const std::shared_ptr<Peer>& peer) {
    Peer& p = *peer;
    if (p.gone) return false;
    if (p.waiting) return true;
    const long got = p.link.receive(p.in, Control_::MOST_REQUEST + 1, std::chrono::milliseconds(0));
    if (got < 0) return false;
    for (std::size_t nl; (nl = p.in.find('\n')) != std::string::npos;) {
      std::string line = p.in.substr(0, nl);
      p.in.erase(0, nl + 1);
      if (line.size() > Control_::MOST_REQUEST) return answer(p, failure("request too large"), false);
      const auto now = Clock::now();
      if (now - p.second >= std::chrono::seconds(1)) {
        p.second = now;
        p.used = 0;
      }
      if (++p.used > Control_::MOST_PER_SECOND) {
        if (!answer(p, failure("too many requests"), true)) return false;
        continue;
      }
      const std::optional<json> request = json_in::parse(line, {16, Control_::MOST_REQUEST});
      const json* s = nullptr;
      if (request && request->is_object())
        if (auto it = request->find("secret"); it != request->end() && it->is_string()) s = &*it;
      if (!s || !same(s->get<std::string>(), secret_)) {
        log::warning_limited("control-refused", "CONTROL a request without the run's secret was refused");
        return answer(p, failure("refused"), false);
      }
      const auto st = request->find("step");
      const json step = st == request->end() ? json() : *st;
      if (Control_::lasts(step)) {
        // Answered when done; what else this connection sent stays buffered until then.
        p.waiting = true;
        spawn(later(peer, step), this);
        return true;
      }
      if (!answer(p, Control_::step(main_, step), true)) return false;
    }
    if (p.in.size() > Control_::MOST_REQUEST) return answer(p, failure("request too large"), false);
    return true;
  }
  Task<void> later(std::weak_ptr<Peer> peer, json step) {
    auto job = Control_::step_later(main_, std::move(step));
    const json a = co_await job;
    if (auto p = peer.lock()) {
      p->waiting = false;
      p->gone = !answer(*p, a, true);
    }
  }
  bool answer(Peer& p, const json& a, bool keep) {
    const bool sent = p.link.send(a.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                                  std::chrono::milliseconds(200));
    return sent && keep;
  }

  Main* main_;
  std::string secret_;
  TcpListener listener_;
  std::vector<std::shared_ptr<Peer>> peers_;
  bool holding_ = false;
};

#endif

}  // namespace

namespace {

// The controller's own short forms of the host's "dev open" and "dev close" (full access).
json host_step(Main* main, const std::string& name, const json& step) {
  DevHost* dev = main ? main->dev : nullptr;
  if (!dev) return failure("no developer host");
  const std::string arg = step.size() > 1 && step[1].is_string() ? step[1].get<std::string>() : "";
  if (dev->allowed != "yes") return failure("Developer access required");
  if (name == "close") {
    dev->shut(arg.empty() ? "all" : arg);
    return json{{"ok", true}, {"r", true}};
  }
  if (!Binds::is_tool(arg)) {
    std::string ids;
    for (const Tool& t : Binds::TOOLS) ids += (ids.empty() ? "" : "|") + std::string(t.id);
    return failure("dev open " + ids);
  }
  if (!dev->open(arg)) return failure("This build has no " + arg + " panel");
  return json{{"ok", true}, {"r", true}};
}

}  // namespace

json Control_::texts(const Node* root) {
  json out = json::array();
  if (root) gather(*root, out);
  return out;
}

json Control_::step(Main* main, const json& step) {
  if (!step.is_array() || step.empty() || !step[0].is_string())
    return failure("a step is a list that begins with its name");
  const std::string name = step[0].get<std::string>();
  if (name == "texts") return json{{"ok", true}, {"r", texts(main ? main->ui : nullptr)}};
  if (name == "open" || name == "close") return host_step(main, name, step);
  return failure("unknown step");
}

bool Control_::lasts(const json& step) {
  if (!step.is_array() || step.empty() || !step[0].is_string()) return false;
  const std::string name = step[0].get<std::string>();
  return name == "snap" || name == CoreSteps::FAMILY || name == PHONE_STEP || DevHost::takes(step);
}

namespace {

// A step's answer as the controller sends it: a failure text of the step language becomes
// {"ok": false, "why"}; any other value is the answer. A script's own output ("lua") fails only
// by its "ERROR " prefix.
json answered(const std::string& name, json r) {
  if (r.is_string()) {
    const std::string& t = r.get_ref<const std::string&>();
    bool failed = t.starts_with("ERROR ") || t == "Developer access required";
    if (name != "lua")
      failed = failed || t.starts_with("nothing called ") || t.starts_with("unknown step ") ||
               t.starts_with("unknown core step ") || t.starts_with("keys: ") ||
               t == "only instances of the DataModel can be changed" ||
               (name == "dev" && t.starts_with("dev open ")) || (name == "draw" && t.starts_with("draw "));
    if (failed) return failure(t);
  }
  return json{{"ok", true}, {"r", std::move(r)}};
}

Task<json> snapshot(Main* main, json step) {
  PerfSnap* snap = main ? main->perf_snap : nullptr;
  if (!snap) co_return failure("no performance snapshots here");
  const std::string trigger = step.size() > 1 && step[1].is_string() ? step[1].get<std::string>() : "manual";
  const std::string note = step.size() > 2 && step[2].is_string() ? step[2].get<std::string>() : "";
  auto job = snap->capture(trigger, note, false);
  const json r = co_await job;
  co_return json{{"ok", true}, {"r", r}};
}

}  // namespace

Task<json> Control_::step_later(Main* main, json step) {
  const std::string name = step.is_array() && !step.empty() && step[0].is_string() ? step[0].get<std::string>() : "";
  // A snapshot reads only the client's own measurements: any run may take one.
  if (name == "snap") {
    auto job = snapshot(main, std::move(step));
    json r = co_await job;
    co_return r;
  }
  // The phone profile's diagnostic entry: the step is its command (element 0 is not read).
  if (name == PHONE_STEP) {
    if (!main) co_return failure("no client");
    auto job = Phone::step(*main, std::move(step));
    json r = co_await job;
    co_return answered(name, std::move(r));
  }
  if (name == CoreSteps::FAMILY) {
    const std::string core = step.size() > 1 && step[1].is_string() ? step[1].get<std::string>() : "";
    auto job = CoreSteps::run(main, std::move(step));
    json r = co_await job;
    co_return answered(core, std::move(r));
  }
  DevHost* dev = main ? main->dev : nullptr;
  if (!dev) co_return failure("no developer host");
  auto job = dev->step(std::move(step));
  json r = co_await job;
  co_return answered(name, std::move(r));
}

void Control_::open(Main* main, int port) {
#ifdef KIV_DEVELOPMENT
  const std::string secret = Crypto::hex(Crypto::random_bytes(24));
  const auto file = Files::user_dir() / SECRET_FILE;
  if (!Files::write_atomic(file, secret, 0600)) {
    log::warning("CONTROL the run's secret could not be written; the automation controller stays off");
    return;
  }
  auto controller = std::make_unique<Controller>(main, secret);
  if (!controller->listen(port)) {
    log::warning("CONTROL could not listen on 127.0.0.1:" + std::to_string(port));
    return;
  }
  main->add_child(std::move(controller));
  log::print("CONTROL listening on 127.0.0.1:" + std::to_string(port));
#else
  (void)main;
  (void)port;
#endif
}

}  // namespace kiv
