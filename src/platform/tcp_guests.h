#pragma once
// The connections a small loopback receiver holds until each has sent its whole request header
// (the text before the first empty line). Polled in rounds by one thread; times are that
// thread's clock in ms, so tests drive it with a fake one.
//
// A guest is dropped when it closes, sends more than `bytes`, has not sent its request line
// within `line_ms` of arriving, or has no whole header within `header_ms`. Slots are few, so
// connections that sit idle must not keep a real request out: when every slot is held and
// another connection waits, the guest held longest without a request line gives up its slot
// (or, when every guest has sent one, the guest held longest).
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_connection.h"
#include "platform/tcp_listener.h"

namespace kiv {

class TcpGuests {
 public:
  static constexpr double LINE_MS = 1000;  // from arrival to the end of the request line

  struct Limits {
    int most = 4;              // guests held at once
    std::size_t bytes = 8192;  // per guest
    double header_ms = 3000;   // from arrival to the whole header
    double line_ms = LINE_MS;
  };

  explicit TcpGuests(Limits limits) : limits_(limits) {}

  // Called with a guest's whole header and its connection, which is closed afterwards; answers
  // true to end the round (the receiver has what it waited for).
  using Whole = std::function<bool(std::string_view header, TcpConnection& link)>;

  // One round: accepts waiting connections from the listeners, reads what each guest sent,
  // drops the stale ones and hands every whole header to `whole`.
  void poll(double now_ms, std::initializer_list<TcpListener*> from, const Whole& whole);
  void clear() { guests_.clear(); }
  std::size_t size() const { return guests_.size(); }

 private:
  struct Guest {
    TcpConnection link;
    std::string text;
    double came = 0;
  };
  void make_room();

  Limits limits_;
  std::vector<Guest> guests_;
};

}  // namespace kiv
