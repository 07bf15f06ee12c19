/*
 * Collects request headers from several connections at once without blocking. Each poll first
 * fills slots from the listeners, then reads each guest once with a zero time-out and either drops
 * it, keeps it for the next round or hands its header to the callback. Arrival times and partial
 * text live in guests_ between rounds.
 */
#include "platform/tcp_guests.h"

#include <chrono>

namespace kiv {

void TcpGuests::make_room() {
  if (guests_.empty()) return;
  auto oldest = guests_.begin(), oldest_quiet = guests_.end();
  for (auto it = guests_.begin(); it != guests_.end(); ++it) {
    if (it->came < oldest->came) oldest = it;
    const bool quiet = it->text.find("\r\n") == std::string::npos;
    if (quiet && (oldest_quiet == guests_.end() || it->came < oldest_quiet->came)) oldest_quiet = it;
  }
  guests_.erase(oldest_quiet != guests_.end() ? oldest_quiet : oldest);
}

void TcpGuests::poll(double now, std::initializer_list<TcpListener*> from, const Whole& whole) {
  // At most one slot's worth of new connections a round, so a flood of them cannot push out a
  // guest before it has been read once.
  int taken = 0;
  for (TcpListener* l : from) {
    while (l && l->is_listening() && taken < limits_.most) {
      auto c = l->accept(std::chrono::milliseconds(0));
      if (!c) break;
      if (static_cast<int>(guests_.size()) >= limits_.most) make_room();
      guests_.push_back({std::move(*c), {}, now});
      ++taken;
    }
  }
  for (std::size_t i = 0; i < guests_.size();) {
    Guest& g = guests_[i];
    bool drop = !g.link.is_open() || now - g.came > limits_.header_ms;
    if (!drop) {
      const long n = g.link.receive(g.text, limits_.bytes, std::chrono::milliseconds(0));
      // These checks come before the search for the header's end, so a guest whose total passes
      // the byte limit is dropped even if its header is complete.
      drop = n < 0 || g.text.size() > limits_.bytes ||
             (now - g.came > limits_.line_ms && g.text.find("\r\n") == std::string::npos);
    }
    const auto end = drop ? std::string::npos : g.text.find("\r\n\r\n");
    if (drop || end == std::string::npos) {
      if (drop)
        guests_.erase(guests_.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
      continue;
    }
    // The guest leaves the vector before the callback runs, so the callback may change guests_,
    // for example through clear, without invalidating the text or link it was given. The erase
    // also moves the next guest to index i, which is why i does not advance.
    Guest guest = std::move(g);
    guests_.erase(guests_.begin() + static_cast<std::ptrdiff_t>(i));
    const bool done = whole(std::string_view(guest.text).substr(0, end), guest.link);
    guest.link.close();
    // Guests after this one keep their slots and are not read until the next poll.
    if (done) return;
  }
}

}  // namespace kiv
