#pragma once
// Hashing, secure random bytes and authenticated encryption, all through OpenSSL. Byte strings
// are std::string / std::string_view; nothing here throws.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv {

class Crypto {
 public:
  using Digest = std::array<std::uint8_t, 32>;
  using Key = std::array<std::uint8_t, 32>;

  // AES-256-GCM framing of seal/open: nonce first, tag last.
  static constexpr std::size_t NONCE_SIZE = 12;
  static constexpr std::size_t TAG_SIZE = 16;

  static Digest sha256(std::string_view bytes);
  static std::string sha256_hex(std::string_view bytes);
  // Lower-case hexadecimal, two digits per byte.
  static std::string hex(std::string_view bytes);
  static std::string hex(std::span<const std::uint8_t> bytes);

  // n bytes from the system's secure generator; empty when it fails (or n is 0).
  static std::string random_bytes(std::size_t n);

  // AES-256-GCM with a fresh random nonce: answers nonce + ciphertext + tag. `associated` is
  // authenticated but not encrypted (a file header, say); open must be given the same bytes.
  static std::optional<std::string> seal(const Key& key, std::string_view plaintext,
                                         std::string_view associated = {});
  // The plaintext, or nothing when the key is wrong or any byte was changed or cut off.
  static std::optional<std::string> open(const Key& key, std::string_view sealed,
                                         std::string_view associated = {});

  // PBKDF2-HMAC-SHA256. Nothing when iterations is below 1 or OpenSSL fails.
  static std::optional<Key> derive_key(std::string_view pass, std::string_view salt, int iterations);

  // Overwrites secret bytes in a way the optimiser keeps.
  static void wipe(void* data, std::size_t size);
};

}  // namespace kiv
