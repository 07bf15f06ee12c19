/*
 * Checks hashing, hex output, random bytes, sealing and key derivation against published vectors
 * and against each other. Two helpers turn hex text into raw bytes and keys. A sealed message is
 * one string holding the nonce, the ciphertext and the tag in that order, and opening it needs the
 * same key and the same context text. Failure comes back as an empty optional, which the tests
 * keep apart from a valid empty text.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kiv {
namespace {

// Reads two digits at a time, so "530f" becomes the bytes 0x53 and 0x0f. A last odd digit is
// dropped, and a pair that does not start with a hex digit makes stoi throw.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The hex must not hold more bytes than a Key, because the copy runs to the end of the input. A
// shorter one leaves the rest of the key zero.
Crypto::Key key_of(std::string_view hex) {
  std::string bytes = unhex(hex);
  Crypto::Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

TEST(CryptoTest, Sha256MatchesKnownVectors) {
  // The 56-letter input matters for padding: with one marker byte and an 8-byte length it needs 65
  // bytes, so it spills into a second 64-byte block. The million letters run through many blocks.
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters so that a failure does not print the million-letter input.
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(Crypto::sha256_hex(c.input), c.digest);
    EXPECT_EQ(Crypto::hex(Crypto::sha256(c.input)), c.digest);
  }
}

TEST(CryptoTest, HexWritesTwoLowerCaseDigitsPerByte) {
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once. Bytes from 0x80 up would show a sign-extension mistake.
  EXPECT_EQ(Crypto::hex(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  EXPECT_EQ(Crypto::hex(std::string_view()), "");
}

TEST(CryptoTest, RandomBytesHaveTheSizeAskedAndDiffer) {
  EXPECT_TRUE(Crypto::random_bytes(0).empty());
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string r = Crypto::random_bytes(16);
    ASSERT_EQ(r.size(), 16u);
    seen.insert(r);
  }
  // Two equal draws of 16 random bytes are too unlikely to make this fail by chance.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(CryptoTest, OpenReadsStandardAesGcm) {
  // Test cases 13 and 14 of the original GCM paper: zero key, zero nonce.
  Crypto::Key zero{};
  std::string nonce(12, '\0');
  // Nothing but a tag follows the nonce here, and the result is a present but empty string, not a
  // refusal.
  EXPECT_EQ(Crypto::open(zero, nonce + unhex("530f8afbc74536b9a963b4f1c4cb738b")), std::string());
  EXPECT_EQ(Crypto::open(zero, nonce + unhex("cea7403d4d606b6e074ec5d3baf39d18") +
                                   unhex("d0d1c8a799996bf0265b98b5d48ab919")),
            std::string(16, '\0'));
}

TEST(CryptoTest, SealThenOpenRoundTrips) {
  Crypto::Key key = key_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  for (const std::string& plain :
       {std::string(), std::string("token=abc"), std::string("\0\xff\n", 3), std::string(100000, 'z')}) {
    auto sealed = Crypto::seal(key, plain, "header");
    ASSERT_TRUE(sealed);
    // The context text is checked but not stored, so it adds nothing to the size.
    EXPECT_EQ(sealed->size(), Crypto::NONCE_SIZE + plain.size() + Crypto::TAG_SIZE);
    EXPECT_EQ(Crypto::open(key, *sealed, "header"), plain);
  }
  // A fresh nonce every time, so equal texts do not look equal.
  EXPECT_NE(Crypto::seal(key, "same"), Crypto::seal(key, "same"));
}

TEST(CryptoTest, OpenRefusesAnyChange) {
  Crypto::Key key = key_of("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");
  std::string sealed = *Crypto::seal(key, "hub token 12345", "KIVC");
  ASSERT_EQ(Crypto::open(key, sealed, "KIVC"), "hub token 12345");

  Crypto::Key other = key;
  // One changed bit in the key's last byte is enough for a refusal.
  other[31] ^= 1;
  EXPECT_EQ(Crypto::open(other, sealed, "KIVC"), std::nullopt);
  EXPECT_EQ(Crypto::open(key, sealed, "KIVD"), std::nullopt);
  EXPECT_EQ(Crypto::open(key, sealed), std::nullopt);
  // Walks through the nonce, the ciphertext and the tag alike, so no byte of the message may go
  // unchecked.
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    std::string bad = sealed;
    bad[at] = static_cast<char>(bad[at] ^ 0x80);
    EXPECT_EQ(Crypto::open(key, bad, "KIVC"), std::nullopt) << "flipped byte " << at;
  }
  // Includes lengths too short to hold even a nonce and a tag, which must be refused like the
  // others.
  for (std::size_t n = 0; n < sealed.size(); ++n) {
    EXPECT_EQ(Crypto::open(key, sealed.substr(0, n), "KIVC"), std::nullopt) << "cut to " << n;
  }
  EXPECT_EQ(Crypto::open(key, sealed + "x", "KIVC"), std::nullopt);
}

TEST(CryptoTest, DeriveKeyIsPbkdf2HmacSha256) {
  // RFC 7914, section 11: PBKDF2-HMAC-SHA256("passwd", "salt", 1), first 32 bytes.
  auto key = Crypto::derive_key("passwd", "salt", 1);
  ASSERT_TRUE(key);
  EXPECT_EQ(Crypto::hex(*key), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");

  EXPECT_NE(Crypto::derive_key("passwd", "salt", 2), key);
  EXPECT_NE(Crypto::derive_key("passwd", "salu", 1), key);
  // An iteration count below one is refused instead of being raised to one.
  EXPECT_EQ(Crypto::derive_key("passwd", "salt", 0), std::nullopt);
  EXPECT_EQ(Crypto::derive_key("passwd", "salt", -5), std::nullopt);
}

}  // namespace
}  // namespace kiv
