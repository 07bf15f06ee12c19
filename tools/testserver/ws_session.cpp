/*
 * Runs one WebSocket connection as a chain of asynchronous steps. run() accepts the handshake,
 * on_accept() picks the behaviour for the mode, and on_read() handles one message before asking
 * for the next. In a game session the first accepted hello creates the helpers that later messages
 * and ticks use. Game and bridge output passes through send() and queue_, which keep messages in
 * order and one write in flight; echo writes directly. Pending handlers hold a shared_ptr, so the
 * session must be owned by one and lives until the last of them is gone.
 */
#include "ws_session.h"

#include "dev_edits.h"
#include "dev_requests.h"
#include "dev_stats.h"

#include "people.h"

#include "../testhub/ticket.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <boost/asio/post.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "bot_path.h"
#include "output.h"
#include "people_ops.h"
#include "player_reports.h"
#include "quic_lane.h"
#include "tool_ops.h"
#include "voice_room.h"
#include "welcome.h"

namespace kiv::testserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

// Large enough for any test message; a bigger one closes the session with 1009.
constexpr std::size_t kMaxMessage = std::size_t{16} << 20;
// A client that reads nothing while this many messages wait loses its session.
constexpr std::size_t kMaxQueued = 4096;
constexpr auto kTick = std::chrono::milliseconds(50);  // 20 snapshots a second

// Shared by all sessions and atomic, so two hellos handled at once cannot get the same id. It
// starts at 1 because 0 means "nobody" or "the server" in the `ctl` and `sim` fields.
std::atomic<int> next_player{1};

// Wall-clock milliseconds since the Unix epoch, with the microseconds kept as the fraction: 1500
// microseconds give 1.5. Welcomes, snapshots and pongs all use this clock, so their times can be
// compared.
double server_now_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

// Writes the lowest byte first whatever the host's byte order: 1000 (0x3e8) becomes e8 03 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_f64(std::string& out, double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
}

// A motion snapshot carries at most this many rows; a crowd goes out in as many as it fills.
constexpr int kSnapshotRows = 14;

// The bots' states at `now` as motion snapshots: each is magic "KIV" 4, ts, then one row per bot
// (the own character first, when the server walks it) with its stamp and only the fields that
// are not zero.
std::vector<std::string> snapshot_frames(double now, int bots, const Walker* own, int own_id) {
  // A row takes 20 bytes plus 4 for each field sent, 88 at most; with the 12-byte header a full
  // frame is at most 1244 bytes.
  std::vector<std::string> frames;
  std::string f;
  int rows = 0;
  // Index -1 stands for the own character, so it takes the first row. With 20 bots and an own
  // character there are 21 rows, which makes one frame of 14 and one of 7.
  for (int k = own ? -1 : 0; k < bots; ++k) {
    if (rows == 0) {
      f = "KIV";
      f += static_cast<char>(4);
      put_f64(f, now);
    }
    auto st = k < 0 ? own->state() : BotPath::state(k, now);
    // Bits 0 to 16 tell which of the 17 state fields follow; bit 17 is set in every row. A state
    // with only fields 1 and 6 set gives the mask 0x20042 and two floats, and a reader has to take
    // the fields in ascending bit order.
    std::uint32_t mask = 1u << 17;
    for (int i = 0; i < 17; ++i)
      if (st[i] != 0) mask |= 1u << i;
    put_u32(f, k < 0 ? std::uint32_t(own_id) : std::uint32_t(BotPath::entity(k)));
    put_u32(f, 1);
    put_u32(f, mask);
    put_f64(f, now);
    for (int i = 0; i < 17; ++i)
      if (mask & (1u << i)) put_u32(f, std::bit_cast<std::uint32_t>(static_cast<float>(st[i])));
    if (++rows == kSnapshotRows) {
      // The moved-from string is not read again: rows goes back to 0, so the next row starts a new
      // header. When the last row fills a frame exactly, the check after the loop adds no empty
      // one.
      frames.push_back(std::move(f));
      rows = 0;
    }
  }
  if (rows > 0) frames.push_back(std::move(f));
  return frames;
}

// The text counterpart of snapshot_frames(): all rows go into a single message, zeros included,
// and each row is entity, state, time and 1.
std::string snapshot_json(double now, int bots, const Walker* own, int own_id) {
  json rows = json::array();
  if (own) rows.push_back({own_id, own->state(), now, 1});
  for (int k = 0; k < bots; ++k) rows.push_back({BotPath::entity(k), BotPath::state(k, now), now, 1});
  return json{{"t", "s"}, {"ts", now}, {"e", rows}}.dump();
}

}  // namespace

// Both timers take the stream's executor, so their handlers run where the socket's do and the
// members need no lock. This relies on ws_ being declared before the timers, since members are
// initialised in declaration order.
template <class Next>
WsSession<Next>::WsSession(Next&& next, const Place& place, WsMode mode, int close_code,
                           std::string close_reason)
    : ws_(std::move(next)),
      place_(place),
      mode_(mode),
      close_code_(close_code),
      close_reason_(std::move(close_reason)),
      timer_(ws_.get_executor()),
      stats_timer_(ws_.get_executor()) {}

template <class Next>
void WsSession<Next>::run(beast::http::request<beast::http::string_body> req) {
  // The WebSocket layer keeps its own time-outs from here on.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(beast::http::field::server, "kiv-testserver"); }));
  ws_.read_message_max(kMaxMessage);
  ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

template <class Next>
void WsSession<Next>::on_accept(beast::error_code ec) {
  if (ec) return;
  switch (mode_) {
    case WsMode::close:
      close_with(close_code_, close_reason_);
      return;
    // Closes the TCP socket beneath the WebSocket, so no close frame is sent. Errors are ignored
    // because the peer may already have gone.
    case WsMode::drop: {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    // Sessions gets a weak pointer, so registering does not by itself keep a finished session
    // alive.
    case WsMode::game:
      Sessions::shared().add(this->weak_from_this());
      read_next();
      return;
    // Here close_code_ is only a flag: any non-zero value means a key was given. The constructor's
    // default is 1000, so a caller without a key has to pass 0.
    case WsMode::bridge:
      // Whether the client gave a session key; the key itself is never logged.
      out_line(close_code_ ? "bridge connected with a key" : "bridge connected without a key");
      read_next();
      return;
    default:
      read_next();
  }
}

// The calling thread touches no member state: the work is posted to the stream's executor, and the
// captured shared_ptr keeps the session alive until it has run. kick() and act() work the same
// way.
template <class Next>
void WsSession<Next>::push(std::string data, bool text) {
  net::post(ws_.get_executor(), [self = this->shared_from_this(), data = std::move(data), text]() mutable {
    self->send(std::move(data), text);
  });
}

template <class Next>
void WsSession<Next>::kick(int code, std::string reason) {
  net::post(ws_.get_executor(),
            [self = this->shared_from_this(), code, reason = std::move(reason)]() mutable {
              self->close_with(code, std::move(reason));
            });
}

template <class Next>
void WsSession<Next>::act(std::string what, std::map<std::string, std::string> query) {
  net::post(ws_.get_executor(), [self = this->shared_from_this(), what = std::move(what),
                                 query = std::move(query)]() mutable { self->on_act(what, query); });
}

template <class Next>
void WsSession<Next>::on_act(const std::string& what, const std::map<std::string, std::string>& query) {
  // Before the welcome there is no player id or name to build these messages from, so the action
  // is dropped.
  if (!welcomed_) return;
  auto arg = [&](const char* k) {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  auto players = [&] {
    json me = {{"id", player_}, {"char", 1000 + player_}, {"name", name_}, {"uid", player_}, {"hp", 100},
               {"ping", 0}};
    if (car_) me["car"] = car_;
    return json{{"t", "players"}, {"p", json::array({me})}};
  };
  // Query text may hold invalid UTF-8, on which the default dump() throws; the replace handler
  // writes a substitute character instead.
  auto out = [&](const json& m) { send(m.dump(-1, ' ', false, json::error_handler_t::replace), true); };
  if (what == "note") {
    out({{"t", "note"}, {"m", arg("m")}});
  } else if (what == "hp") {
    out({{"t", "hp"}, {"id", player_}, {"hp", std::strtod(arg("hp").c_str(), nullptr)}});
  } else if (what == "sim") {
    out({{"t", "sim"}, {"kind", "studio"}, {"hz", 60}, {"note", ""}, {"signin", arg("signin") == "1"}});
  } else if (what == "players") {
    out(players());
  } else if (what == "people") {
    out({{"t", "dm"}, {"ops", PeopleOps::ops(player_, name_, dm_ != nullptr)}});
    out(PeopleOps::players(players()["p"]));
  } else if (what == "tools") {
    send_tools();
  } else if (what == "late") {
    if (const Stream& s = Sessions::shared().stream; !s.names.empty()) out(s.late);
  } else if (what == "car") {
    std::string model = arg("model").empty() ? "Hatch" : arg("model");
    // Set before players() runs, so the row sent after the entity names the car. Player 3 gets
    // 5003, apart from the van 3003 of the welcome. Asking again reuses the same id.
    car_ = 5000 + player_;
    // Rolling at 12 units a second, the engine at 3400 revolutions, in second gear, lamps on.
    json st = json::array(
        {0.0, 1.0, 4.0, 0.0, 0.0, 0.0, 1.0, 12.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 3400.0, 2.0});
    out({{"t", "ent"},
         {"e",
          {{"id", car_},
           {"kind", "car"},
           {"model", model},
           {"ctl", player_},
           {"sim", 0},
           {"st", st},
           {"ver", 1},
           {"attrs", {{"lights", true}}}}}});
    out(players());
  }
}

template <class Next>
void WsSession<Next>::send_tools() {
  // Tools go out once per session, and the characters have to go first; chars_ tells whether an
  // earlier step already sent them. who_ is filled by the hello, so this must not run before it.
  if (tools_) return;
  if (!chars_) {
    send(json{{"t", "dm"}, {"ops", People::ops(who_)}}.dump(-1, ' ', false, json::error_handler_t::replace), true);
    chars_ = true;
  }
  tools_ = std::make_unique<ToolOps>(who_);
  send(json{{"t", "dm"}, {"ops", tools_->ops()}}.dump(-1, ' ', false, json::error_handler_t::replace), true);
}

template <class Next>
void WsSession<Next>::close_with(int code, std::string reason) {
  // Only the first close counts. Once closing_ is set, send() drops new messages and write_next()
  // stops, so what still waits in queue_ is never written.
  if (closing_) return;
  closing_ = true;
  timer_.cancel();
  stats_timer_.cancel();
  out_line("close " + std::to_string(code));
  websocket::close_reason cr(static_cast<websocket::close_code>(code));
  // A close frame has little room for its reason, and assigning more than the fixed-size string
  // holds would throw, so the text is cut to fit.
  cr.reason.assign(std::string_view(reason).substr(0, cr.reason.max_size()));
  ws_.async_close(cr, [self = this->shared_from_this()](beast::error_code) {});
}

template <class Next>
void WsSession<Next>::read_next() {
  ws_.async_read(buffer_,
                 [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

template <class Next>
void WsSession<Next>::on_read(beast::error_code ec) {
  if (ec) {
    // The timer handlers own a shared_ptr and arm themselves again, so they are cancelled here to
    // let a finished session be released.
    timer_.cancel();
    stats_timer_.cancel();
    if (closing_) return;  // our own close was answered
    // A peer that closes and drops at once may fail the close reply, yet its frame was read.
    if (ec == websocket::error::closed || ws_.reason().code != websocket::close_code::none) {
      const auto& cr = ws_.reason();
      out_line(
          "peer-close " + std::to_string(static_cast<int>(cr.code)) +
          (cr.reason.empty() ? "" : " " + printable(std::string_view(cr.reason.data(), cr.reason.size()))));
    } else if (ec == websocket::error::message_too_big) {
      out_line("close 1009");  // the stream has sent it
    }
    return;
  }
  if (mode_ == WsMode::echo) {
    ws_.text(ws_.got_text());
    // The write reads straight from buffer_, so the bytes are consumed and the next read begun
    // only after it completes. One message is therefore echoed at a time.
    ws_.async_write(buffer_.data(), [self = this->shared_from_this()](beast::error_code e, std::size_t n) {
      if (e) return;
      self->buffer_.consume(n);
      self->read_next();
    });
    return;
  }
  if (mode_ == WsMode::bridge) {
    bool text = ws_.got_text();
    std::string data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    auto answer = bridge_.hear(text, data);
    for (auto& line : answer.lines) out_line(line);
    for (auto& [bytes, is_text] : answer.out) send(std::move(bytes), is_text);
    // No further read is started on this path; async_close itself waits for the peer's close
    // frame.
    if (answer.close) {
      close_with(1000, "bridge restarts");
      return;
    }
    read_next();
    return;
  }
  // The next read starts only after the handler returns, so messages of one session are handled
  // one by one in the order they came.
  on_game_message();
  read_next();
}

template <class Next>
void WsSession<Next>::on_game_message() {
  bool text = ws_.got_text();
  std::string data = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  if (!text) {
    // The binary uplink: 16-byte input frames ("I", version 1) and own-state frames ("S", 1).
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    if (!data.empty() && b(0) == 86) {
      // A voice frame: relayed to the other sessions with voice on (voice_room.h).
      out_line("recv voice");
      if (welcomed_) VoiceRoom::shared().relay(player_, std::move(data));
      return;
    }
    if (data.size() == 16 && b(0) == 73 && b(1) == 1) {
      out_line("recv inp");
      if (walker_) walker_->input_frame(data);
    }
    else if (data.size() >= 22 && data.size() <= 158 && b(0) == 83 && b(1) == 1)
      out_line("recv st");
    else
      out_line("recv binary");
    return;
  }
  // Parsing without exceptions yields a discarded value for bad input, which is logged like a
  // message without a string `t` and otherwise ignored.
  json msg = json::parse(data, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("t") || !msg["t"].is_string()) {
    out_line("recv ?");
    return;
  }
  std::string kind = msg["t"].get<std::string>();
  out_line("recv " + printable(kind));
  trace_.started();
  // The destructor closes the trace span on every way out of this function, the early returns
  // included. A trace that is due is therefore queued after the replies the message itself caused.
  struct Traced {
    WsSession& s;
    std::string kind;
    ~Traced() {
      s.trace_.handled(kind);
      if (auto p = s.trace_.due()) s.send(p->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
    }
  } traced{*this, printable(kind)};
  // A muted or refused hello leaves welcomed_ false, so the client may try again. After a welcome,
  // a further hello matches no branch and is only logged.
  if (kind == "hello" && !welcomed_) {
    if (Sessions::shared().mute) return;
    if (!Sessions::shared().hub.empty()) {
      auto t = msg.find("ticket");
      if (t == msg.end() || !t->is_string() ||
          !testhub::check_ticket(Sessions::shared().hub_secret, t->get<std::string>())) {
        out_line("refused hello: no ticket from the hub");
        // kick() posts the close instead of starting it here, so it runs after this handler has
        // returned and the next read is pending.
        kick(4004, "no seat");
        return;
      }
      out_line("hello ticket ok");
    }
    welcomed_ = true;
    if (msg.contains("dm") && msg["dm"] == 1 && msg.contains("dmn") && msg["dmn"].is_string())
      out_line("hello offers the wire");
    if (msg.contains("near") && msg["near"].is_number_integer())
      out_line("hello near " + std::to_string(msg["near"].get<long long>()));
    if (msg.contains("name") && msg["name"].is_string()) name_ = msg["name"].get<std::string>();
    // A missing or malformed welcome.json leaves an empty object, from which make_welcome() still
    // builds a usable welcome.
    json base = json::object();
    if (auto file = place_.read("/welcome.json")) {
      base = json::parse(*file, nullptr, false);
      if (base.is_discarded()) base = json::object();
    }
    int bots = std::clamp(Sessions::shared().bots.load(), 0, BotPath::MOST);
    player_ = next_player.fetch_add(1);
    const int player = player_;
    // A scenario whose scripts walk the own character leaves that character to the client.
    json asked = msg;
    if (Sessions::shared().vm.is_object() && Sessions::shared().vm.contains("walk")) asked["sim"] = "studio";
    json w = make_welcome(base, asked, player, server_now_ms(), bots);
    if (!Sessions::shared().dev_token.empty()) w["inspector"] = Sessions::shared().dev_token;
    if (Sessions::shared().diagnostics) w["diagnostics"] = true;
    // Where the client does not walk its character, the server walks it from its input records.
    if (!(asked.contains("sim") && asked["sim"] == "studio")) {
      walker_ = std::make_unique<Walker>();
      walker_->solids = &Sessions::shared().solids;
      own_char_ = 1000 + player;
      walked_at_ = server_now_ms();
    }
    // `bin` survives in the welcome only if the hello offered it, and 4 is the version byte
    // snapshot_frames() writes. Any other value leaves the session on JSON snapshots.
    binary_ = w.contains("bin") && w["bin"] == 4;
    // The lane carries binary frames only, hence the check on binary_. It has to be offered before
    // the welcome is sent, because its secret travels in it.
    if (binary_ && msg.contains("quic") && QuicLane::shared().running()) {
      quic_ = QuicLane::shared().offer();
      w["quic"] = quic_;
      w["quic_ca"] = QuicLane::shared().authority();
    }
    // The welcome is queued before all that follows, since the later messages refer to the ids it
    // introduces.
    send(w.dump(-1, ' ', false, json::error_handler_t::replace), true);
    // Where the session carries a tree, the players' characters are in it, dressed.
    std::vector<People::Who> who{{player, name_.empty() ? "player" : name_}};
    for (int k = 0; k < bots; ++k) who.push_back({BotPath::player(k), "Bot " + std::to_string(k + 1)});
    who_ = who;
    if (std::uint64_t seed = Sessions::shared().dm_seed.load()) {
      dm_ = std::make_unique<DmOps>(seed);
      send(json{{"t", "dm"}, {"ops", noted(dm_->first())}}.dump(), true);
      send(json{{"t", "dm"}, {"ops", People::ops(who)}}.dump(-1, ' ', false, json::error_handler_t::replace), true);
      chars_ = true;
    }
    if (int like = Sessions::shared().live.load(); like > 0) {
      live_ = std::make_unique<LiveOps>(like, !dm_);
      send(json{{"t", "dm"}, {"ops", noted(live_->first())}}.dump(), true);
    }
    if (Sessions::shared().people.load()) {
      send(json{{"t", "dm"}, {"ops", noted(PeopleOps::ops(player, name_, dm_ != nullptr))}}.dump(), true);
      send(PeopleOps::players(w["players"]).dump(-1, ' ', false, json::error_handler_t::replace), true);
    }
    if (Sessions::shared().vm.is_object()) {
      vm_ = std::make_unique<VmPlay>(Sessions::shared().vm);
      // With dm_ the characters have already gone out above, so they are not repeated.
      if (!dm_)
        send(json{{"t", "dm"}, {"ops", People::ops(who)}}.dump(-1, ' ', false, json::error_handler_t::replace),
             true);
      chars_ = true;
    }
    if (Sessions::shared().tools.load()) send_tools();
    if (const Stream& s = Sessions::shared().stream; !s.names.empty()) {
      // The players' and teams' ops still come as replication ops; the scripts start with them.
      if (!dm_ && !vm_) {
        // The zero byte is added as a char because a string literal would end at it. The frame is
        // thus `D`, a zero byte and the JSON text, sent as binary.
        if (w.contains("dm") && w["dm"] == 1)
          send(std::string("D") + '\0' + s.ops.dump(), false);  // a wire frame of "apply"
        else
          send(json{{"t", "dm"}, {"ops", s.ops}}.dump(), true);
      }
      send(s.place.dump(), true);
      send(s.now.dump(), true);
      send(s.own(player).dump(), true);
      send(s.states(server_now_ms()).dump(), true);
    }
    tick();
  } else if (kind == "dev" && welcomed_) {
    const bool prof = msg.contains("do") && msg["do"] == "prof";
    DevAnswer a = prof ? trace_.request(msg, !Sessions::shared().dev_token.empty(), Sessions::shared().dev_quiet.load())
                       : dev_request(msg, !Sessions::shared().dev_token.empty(), Sessions::shared().dev_quiet.load(),
                              server_now_ms(), 1 + std::clamp(Sessions::shared().bots.load(), 0, BotPath::MOST));
    out_line(a.line);
    if (a.reply) send(a.reply->dump(-1, ' ', false, json::error_handler_t::replace), true);
    for (const json& p : a.pushes) send(p.dump(-1, ' ', false, json::error_handler_t::replace), true);
    // Acts only on a change. Calling stats_tick() again for a repeated subscribe would restart the
    // wait and put off the next push.
    if (a.subscribe && *a.subscribe != stats_on_) {
      stats_on_ = *a.subscribe;
      if (stats_on_)
        stats_tick();
      else
        stats_timer_.cancel();
    }
    if (a.ops.is_array() && !a.ops.empty()) {
      const std::string ops = json{{"t", "dm"}, {"ops", a.ops}}.dump(-1, ' ', false, json::error_handler_t::replace);
      // The change goes to the sessions in the registry, not just the one that asked. push() posts
      // to each session's own executor, so no other session's queue is touched from here.
      Sessions::shared().each([&](GameLink& link) { link.push(ops, true); });
    }
  } else if (kind == "voice" && welcomed_) {
    VoiceRoom::shared().hear(player_, 1000 + player_, this->weak_from_this(), msg);
  } else if (kind == "as" && msg.contains("e") && msg["e"].is_array()) {
    // Logs the first element of each row, or `?` for a row that is empty or no array: [[1003, 5],
    // []] gives "as rows 2: 1003 ?".
    std::string line = "as rows " + std::to_string(msg["e"].size()) + ":";
    for (const json& row : msg["e"])
      line += " " + (row.is_array() && !row.empty() ? row[0].dump() : std::string("?"));
    out_line(line);
  } else if (kind == "got") {
    for (const std::string& line : Sessions::shared().stream.check(msg)) out_line(line);
  } else if (kind == "vm" && vm_) {
    if (std::string line = vm_->line(msg); !line.empty()) out_line(line);
    for (std::string& reply : vm_->hear(msg)) send(std::move(reply), true);
  } else if (kind == "inp" && walker_ && msg.contains("i")) {
    walker_->input(msg["i"]);
  } else if (kind == "ping" && msg.contains("c")) {
    json pong{{"t", "pong"}, {"c", msg["c"]}, {"now", server_now_ms()}};
    // The count includes the message being written now, because an entry leaves queue_ only when
    // its write has completed.
    if (auto st = msg.find("stats"); st != msg.end() && st->is_boolean() && st->get<bool>()) {
      std::size_t queued = 0;
      for (const Out& o : queue_) queued += o.data.size();
      pong["stats"] = pong_stats(queued);
    }
    if (!Sessions::shared().pings_unanswered) send(pong.dump(), true);
  } else if (kind == "equip") {
    // Only the own player's tools move; the answer is the move itself.
    if (!tools_ || !msg.contains("id")) {
      out_line("equip refused: no tools in this session");
    } else {
      std::string line;
      json ops = tools_->equip(msg["id"], line);
      out_line(line);
      if (!ops.empty()) send(json{{"t", "dm"}, {"ops", ops}}.dump(), true);
    }
  } else if (kind == "chat" && msg.contains("m") && msg["m"].is_string()) {
    send(json{{"t", "chat"}, {"from", name_.empty() ? "player" : name_}, {"m", msg["m"]}}.dump(
             -1, ' ', false, json::error_handler_t::replace),
         true);
  } else if (kind == "report" && welcomed_) {
    out_line(report_line(msg));
  }
}

template <class Next>
WsSession<Next>::~WsSession() {
  // quic_ is empty for a session that was never offered a lane, and end() is called with it all
  // the same.
  QuicLane::shared().end(quic_);
}

template <class Next>
void WsSession<Next>::tick() {
  int bots = std::clamp(Sessions::shared().bots.load(), 0, BotPath::MOST);
  // Returning here arms no timer, and besides the timer only the hello calls tick(). A session
  // with nothing to send therefore leaves the loop for good, even if bots are added later.
  if (closing_ || (bots == 0 && !dm_ && !live_ && !walker_)) return;
  double now = server_now_ms();
  if (walker_) {
    // The step covers the time really elapsed, in seconds, so a late tick moves the character
    // further: 80 ms after the last one it is 0.08.
    walker_->step((now - walked_at_) / 1000);
    walked_at_ = now;
  }
  if (bots > 0 || walker_) {
    if (binary_) {
      // Once the client joined the lane, motion goes there alone; a frame the lane cannot take
      // still goes on the socket.
      const bool lane = !quic_.empty() && QuicLane::shared().open(quic_);
      for (std::string& f : snapshot_frames(now, bots, walker_.get(), own_char_))
        if (!lane || !QuicLane::shared().send(quic_, f)) send(std::move(f), false);
    } else {
      send(snapshot_json(now, bots, walker_.get(), own_char_), true);
    }
  }
  // Every fourth tick of 50 ms makes 200 ms. The tick run by the hello counts as the first, so the
  // first change follows after about 150 ms. Each counter advances only while its source exists.
  if (dm_ && ++dm_ticks_ % 4 == 0) send(json{{"t", "dm"}, {"ops", noted(dm_->next())}}.dump(), true);
  if (live_ && ++live_ticks_ % 4 == 0) send(json{{"t", "dm"}, {"ops", noted(live_->next())}}.dump(), true);
  timer_.expires_after(kTick);
  // A cancelled wait reports an error, and that is what ends the loop.
  timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
    if (!ec) self->tick();
  });
}

template <class Next>
void WsSession<Next>::stats_tick() {
  stats_timer_.expires_after(std::chrono::milliseconds(STATS_EVERY_MS));
  stats_timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
    // The flags are checked as well as the error, because a wait that had already expired when the
    // timer was cancelled still arrives without one.
    if (ec || !self->stats_on_ || self->closing_) return;
    const int players = 1 + std::clamp(Sessions::shared().bots.load(), 0, BotPath::MOST);
    self->send(stats_push(server_now_ms(), players).dump(-1, ' ', false, json::error_handler_t::replace), true);
    self->stats_tick();
  });
}

template <class Next>
void WsSession<Next>::send(std::string data, bool text) {
  // Must run on the stream's executor, as it changes queue_ and writing_ without a lock; other
  // threads use push().
  if (closing_) return;
  if (queue_.size() >= kMaxQueued) {
    close_with(1008, "too far behind");
    return;
  }
  // The queue owns the bytes for as long as they are being written. Appending to a deque does not
  // move its existing elements, so the buffer of the write in flight stays valid.
  queue_.push_back({std::move(data), text});
  if (!writing_) write_next();
}

template <class Next>
void WsSession<Next>::write_next() {
  if (queue_.empty() || closing_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // The text or binary choice applies to the next message written, so it is set just before each
  // write, when no other is in flight.
  ws_.text(queue_.front().text);
  ws_.async_write(net::buffer(queue_.front().data),
                  [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                    self->queue_.pop_front();
                    if (ec) {
                      self->writing_ = false;
                      self->timer_.cancel();
                      return;
                    }
                    self->write_next();
                  });
}

// The member templates are defined in this source file, so these two instantiations are the ones
// other sources can link against. Another stream type needs its own line here.
template class WsSession<beast::tcp_stream>;
template class WsSession<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace kiv::testserver
