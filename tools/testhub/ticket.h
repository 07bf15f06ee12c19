#pragma once
// The admission ticket that the test hub puts into a seat and the test game server checks in the
// hello: "<job>.<nonce>.<mac>", the mac being the lower-case hex HMAC-SHA256 of "<job>.<nonce>"
// under a secret both tools are given (--secret, else $KIV_TEST_HUB_SECRET, else the test
// default). A ticket made under another secret, or changed in any byte, does not pass.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kiv::testhub {

inline constexpr const char* kDefaultSecret = "kiv-test-hub-secret";

inline std::string secret_from(std::string_view option) {
  if (!option.empty()) return std::string(option);
  if (const char* env = std::getenv("KIV_TEST_HUB_SECRET"); env && *env) return env;
  return kDefaultSecret;
}

inline std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string random_hex(std::size_t bytes) {
  unsigned char buf[64];
  if (bytes > sizeof buf || RAND_bytes(buf, static_cast<int>(bytes)) != 1) return "";
  return hex(buf, bytes);
}

inline std::string mac(std::string_view secret, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &n);
  return hex(out, n);
}

inline std::string make_ticket(std::string_view secret, std::string_view job) {
  std::string body = std::string(job) + "." + random_hex(8);
  return body + "." + mac(secret, body);
}

inline bool check_ticket(std::string_view secret, std::string_view ticket) {
  auto dot = ticket.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string want = mac(secret, ticket.substr(0, dot));
  std::string_view got = ticket.substr(dot + 1);
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

}  // namespace kiv::testhub
