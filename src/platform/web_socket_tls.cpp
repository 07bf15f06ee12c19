/*
 * Builds the TLS connection, so ConnOf<true> is compiled here and callers see only Conn.
 */
#include "platform/web_socket_conn.h"

namespace kiv::ws_detail {

std::shared_ptr<Conn> make_tls_conn(WebSocket::Link* link, Url url, Headers headers, const std::string& ca_file) {
  return std::make_shared<ConnOf<true>>(link, std::move(url), std::move(headers), ca_file);
}

}  // namespace kiv::ws_detail
