#pragma once
// A throwaway certificate for serving TLS on loopback: made fresh at each start, valid for the
// address 127.0.0.1 only, and its own authority, so a client that trusts the certificate file
// checks the chain and the host for real.
#include <optional>
#include <string>

namespace kiv::testserver {

struct SelfSigned {
  std::string cert_pem;
  std::string key_pem;
};

std::optional<SelfSigned> make_self_signed();

}  // namespace kiv::testserver
