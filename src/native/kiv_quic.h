#pragma once
// The datagram lane's transport: a QUIC connection that only receives, towards the host the
// session socket is connected to. The QUIC work lives in a library of its own (libkiv_quic),
// loaded at run time only after its digest matched a pinned one (see pilot.h); the client
// itself carries no QUIC code. Until a library has installed its maker (`install`), the class
// is unknown: `available` is false and `make` gives nothing.
//
// The base class is header-only on purpose: the library compiles against this header without
// linking the client.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kiv {

class KivQuic {
 public:
  // The calls an installed class offers.
  enum Call : std::uint32_t {
    START_PUBLIC = 1u << 0,
    PACKET = 1u << 1,
  };
  struct Class {
    std::uint32_t calls = 0;
    std::function<std::unique_ptr<KivQuic>()> make;
  };
  // The symbol a lane library exports to hand over its class: `bool kiv_quic_entry(KivQuic::Class*)`.
  static constexpr const char* ENTRY = "kiv_quic_entry";
  static constexpr const char* LOWEST = "1";  // the lowest loader version the library needs

  // The call's flag by name ("start_public", "packet"); 0 for any other name.
  static std::uint32_t flag_of(std::string_view call);
  // Installs (or, with an empty maker, removes) the class.
  static void install(Class c);
  static bool available();
  // Whether the installed class offers a call by name; false without a class.
  static bool has(std::string_view call);
  // A new instance of the installed class, or null without one.
  static std::unique_ptr<KivQuic> make();

  virtual ~KivQuic() = default;

  // Starts the connection: `secret` the 32 session-secret bytes, `ca` the authority's PEM bytes
  // that the server's certificate must chain to, `host` the session socket's connected address
  // ("host:port"; the lane uses the same port number over UDP). True once the first packets are
  // on their way; the connection then runs on a thread of its own.
  virtual bool start_public(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ca,
                            std::string_view host) = 0;
  // The oldest datagram received and not yet taken, or empty bytes when none waits. Main thread.
  virtual std::vector<std::uint8_t> packet() = 0;
};

}  // namespace kiv
