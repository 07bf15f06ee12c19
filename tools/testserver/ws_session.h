#pragma once
// One WebSocket connection of the test server, in one of its modes:
//   game  — the session at "/ws": a hello is answered with the welcome (unless the sessions are
//           muted); then the bots' states go out 20 times a second, as JSON "s" messages or as
//           binary motion snapshots (14 rows each, as many as a crowd fills) when the welcome
//           accepted them, as datagrams only once the client joined the lane (quic_lane.h); a "ping" is answered with a "pong", a "chat" is echoed back under
//           the player's name. With a replication seed
//           the welcome is followed by a "dm" that builds a generated place and, every 200 ms,
//           a "dm" of its changes. Every message received is logged as "recv <kind>" (binary
//           uplink frames as "recv inp" and "recv st", other binary frames as "recv binary");
//           test controls may push any message or close it;
//   echo  — every message goes back as it came (text as text, binary as binary);
//   close — closes at once with the chosen code and reason, logged as "close <code>";
//   drop  — drops the connection at once without a close frame;
//   bridge — the development bridge's voice endpoint "/voice", played by bridge_voice.h.
// A close that the client starts is logged as "peer-close <code> <reason>".
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <string>

#include "bridge_voice.h"
#include "dev_prof.h"
#include "dm_ops.h"
#include "live_ops.h"
#include "place.h"
#include "sessions.h"
#include "tool_ops.h"
#include "vm_play.h"
#include "walker.h"

namespace kiv::testserver {

enum class WsMode { game, echo, close, drop, bridge };

// `Next` is the layer under the WebSocket: beast::tcp_stream, or beast::ssl_stream over it.
template <class Next>
class WsSession : public GameLink, public std::enable_shared_from_this<WsSession<Next>> {
 public:
  WsSession(Next&& next, const Place& place, WsMode mode, int close_code = 1000,
            std::string close_reason = "");
  ~WsSession() override;
  void run(boost::beast::http::request<boost::beast::http::string_body> req);

  // From any thread: both go through the session's strand.
  void push(std::string data, bool text) override;
  void kick(int code, std::string reason) override;
  void act(std::string what, std::map<std::string, std::string> query) override;

 private:
  struct Out {
    std::string data;
    bool text = true;
  };

  void on_accept(boost::beast::error_code ec);
  void read_next();
  void on_read(boost::beast::error_code ec);
  void on_game_message();
  void send(std::string data, bool text);
  void write_next();
  void close_with(int code, std::string reason);
  void tick();
  // The statistics pushed once a second while the developer's subscription is on.
  void stats_tick();

  boost::beast::websocket::stream<Next> ws_;
  const Place& place_;
  WsMode mode_;
  int close_code_;
  std::string close_reason_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer timer_;
  boost::asio::steady_timer stats_timer_;
  bool stats_on_ = false;
  std::deque<Out> queue_;  // messages waiting to be written, oldest first
  bool writing_ = false;
  bool closing_ = false;
  bool welcomed_ = false;
  bool binary_ = false;  // the welcome accepted binary motion snapshots
  std::string quic_;     // the datagram lane's secret, when the welcome offered the lane
  std::string name_;     // the player's name from the hello
  int player_ = 0;       // the player id the welcome gave
  int car_ = 0;          // the entity of the car granted to the player, 0 when none
  void on_act(const std::string& what, const std::map<std::string, std::string>& query);

  DevTrace trace_;  // spans of this session's message handling, while the client traces
  BridgeVoice bridge_;  // the voice bridge's stand-in, in bridge mode
  std::unique_ptr<LiveOps> live_;  // the live-parts place's ops, when asked for
  std::unique_ptr<DmOps> dm_;  // the replication ops sent to this session, when asked for
  std::unique_ptr<VmPlay> vm_;  // the remote VM played for this session, when asked for
  std::unique_ptr<ToolOps> tools_;  // the players' tools, once sent
  std::vector<People::Who> who_;    // the session's players: the own one, then the bots
  bool chars_ = false;              // the players' characters were sent
  void send_tools();
  int dm_ticks_ = 0;
  int live_ticks_ = 0;
  // The own character, walked here from its input records when the client does not walk it.
  std::unique_ptr<Walker> walker_;
  int own_char_ = 0;
  double walked_at_ = 0;  // server time of the last step
};

}  // namespace kiv::testserver
