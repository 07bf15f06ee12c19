/*
 * Generates a P-256 key and an X.509 certificate signed with it, then returns both as PEM text.
 * Owning pointers hold the OpenSSL objects, so an early return with nullopt frees whatever was
 * already made.
 */
#include "self_signed.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace kiv::testserver {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

bool add_ext(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(x, ext, -1) == 1;
  // X509_add_ext stores its own copy, so this one is freed whether or not the add succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

std::string drain(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The buffer belongs to the BIO, so its bytes are copied out before the BIO is freed.
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::optional<SelfSigned> make_self_signed() {
  Key key(EVP_EC_gen("P-256"));
  Cert x(X509_new());
  if (!key || !x) return std::nullopt;
  // Versions count from zero: 2 means v3, which extensions need.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  // Starting an hour back tolerates a client clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 7L * 24 * 3600);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("kiv-testserver"), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // before it.
  if (!add_ext(x.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_ext(x.get(), NID_subject_alt_name, "IP:127.0.0.1") ||
      X509_sign(x.get(), key.get(), EVP_sha256()) == 0)
    return std::nullopt;

  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), x.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::nullopt;
  return SelfSigned{drain(cert_bio.get()), drain(key_bio.get())};
}

}  // namespace kiv::testserver
