/*
 * Hashes, encodes, encrypts and derives keys by calling OpenSSL, turning its return codes into
 * empty results instead of exceptions. Sealing draws a nonce from the random generator, then runs
 * associated data and plaintext through one shared feeding loop; opening splits the same layout
 * apart and runs that loop in the decrypt direction. Plaintext is handed back only after the tag
 * has been checked. No state is kept between calls: each seal or open makes its own cipher context
 * and frees it on return.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace kiv {

namespace {

// OpenSSL counts lengths in int; longer inputs go through in steps of this size.
constexpr std::size_t CHUNK = std::size_t{1} << 30;

// Lets the early returns in seal and open leave without freeing the context by hand.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Feeds `in` through an encrypt or decrypt context. With `out` null it is associated data.
bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::string_view in, unsigned char* out) {
  // An input of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB. An empty input makes no call at
  // all and counts as success.
  std::size_t done = 0;
  while (done < in.size()) {
    int step = static_cast<int>(std::min(CHUNK, in.size() - done));
    int written = 0;
    const unsigned char* src = bytes_of(in) + done;
    // A null destination is how OpenSSL's GCM tells associated data from text to encrypt or
    // decrypt.
    unsigned char* dst = out ? out + done : nullptr;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, dst, &written, src, step)
                     : EVP_DecryptUpdate(ctx, dst, &written, src, step);
    // GCM is a stream mode: every byte in comes straight out.
    if (ok != 1 || (out && written != step)) return false;
    done += static_cast<std::size_t>(step);
  }
  return true;
}

}  // namespace

Crypto::Digest Crypto::sha256(std::string_view bytes) {
  Digest digest{};
  unsigned int size = 0;
  // The return type has no room for an error, so a failed hash is answered as 32 zero bytes.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    digest.fill(0);
  }
  return digest;
}

std::string Crypto::sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

std::string Crypto::hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xAF gives "af".
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0xF]);
  }
  return out;
}

std::string Crypto::hex(std::string_view bytes) {
  return hex(std::span<const std::uint8_t>(bytes_of(bytes), bytes.size()));
}

std::string Crypto::random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    int step = static_cast<int>(std::min(CHUNK, n - done));
    // A failure in a later step drops the bytes already drawn, so the answer is either all n bytes
    // or empty; seal relies on this when it checks the nonce's size.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()) + done, step) != 1) return {};
    done += static_cast<std::size_t>(step);
  }
  return out;
}

std::optional<std::string> Crypto::seal(const Key& key, std::string_view plaintext,
                                        std::string_view associated) {
  std::string nonce = random_bytes(NONCE_SIZE);
  if (nonce.size() != NONCE_SIZE) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  // The cipher is chosen first, because the nonce length can only be set on a known cipher and
  // must be set before the nonce itself is read.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    return std::nullopt;
  }
  // With a 5-byte plaintext this is 12 + 5 + 16 = 33 bytes: ciphertext from offset 12, tag from
  // offset 17.
  std::string out(NONCE_SIZE + plaintext.size() + TAG_SIZE, '\0');
  auto* body = reinterpret_cast<unsigned char*>(out.data()) + NONCE_SIZE;
  std::copy(nonce.begin(), nonce.end(), out.begin());
  // GCM takes the associated data before any of the text, here and in open.
  if (!update(ctx.get(), true, associated, nullptr) || !update(ctx.get(), true, plaintext, body)) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), body + plaintext.size(), &tail) != 1 || tail != 0) return std::nullopt;
  // The tag exists only once the final call has succeeded.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_SIZE),
                          body + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> Crypto::open(const Key& key, std::string_view sealed,
                                        std::string_view associated) {
  // Exactly 28 bytes is valid: it is a sealed empty plaintext. Anything shorter would make the
  // body length below wrap around.
  if (sealed.size() < NONCE_SIZE + TAG_SIZE) return std::nullopt;
  std::string_view nonce = sealed.substr(0, NONCE_SIZE);
  std::string_view body = sealed.substr(NONCE_SIZE, sealed.size() - NONCE_SIZE - TAG_SIZE);
  std::string tag(sealed.substr(sealed.size() - TAG_SIZE));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes_of(nonce)) != 1) {
    return std::nullopt;
  }
  std::string out(body.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (!update(ctx.get(), false, associated, nullptr) || !update(ctx.get(), false, body, dst)) {
    wipe(out.data(), out.size());
    return std::nullopt;
  }
  int tail = 0;
  // The expected tag must be in place before the final call, which is where it is compared.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + body.size(), &tail) != 1) {
    // Unauthenticated plaintext never leaves this function.
    wipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

std::optional<Crypto::Key> Crypto::derive_key(std::string_view pass, std::string_view salt, int iterations) {
  // OpenSSL takes both lengths as int, so the casts below need this bound.
  if (iterations < 1 || pass.size() > INT_MAX || salt.size() > INT_MAX) return std::nullopt;
  Key key{};
  if (PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), bytes_of(salt),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    return std::nullopt;
  }
  return key;
}

void Crypto::wipe(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace kiv
