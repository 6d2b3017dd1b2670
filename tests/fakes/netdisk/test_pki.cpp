/*
 * Builds a small certificate chain in memory with OpenSSL: a self-signed CA, then a server
 * certificate signed by the CA's key. TestPki::Make drives it in that order, since the second step
 * needs the first one's certificate and key, and both go through MakeCert. Only the CA certificate
 * reaches the disk, as a PEM file in a fresh temporary directory; the private keys stay in memory.
 * The object owns the keys, the certificates and the directory, so a half-built one cleans up
 * after itself when Make fails early.
 */
#include "fakes/netdisk/test_pki.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fakes::netdisk {

namespace errors = framework::errors;

namespace {

bool IsIPv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// The context supplies what symbolic values refer to: "hash" is computed from cert's public key,
// "keyid:always" is copied from issuer. So the key must be set on cert first, and issuer must
// already carry its own key identifier.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key, issued by issuer (itself when null), signed with issuer_key.
X509* MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
               const std::vector<std::string>& names) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  // The field counts from zero: 2 means X.509 v3, which extensions require. From here on ok skips
  // the remaining steps after a failure, leaving one exit that frees cert.
  bool ok = X509_set_version(cert, 2) == 1;
  ok = ok && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1;
  // Valid from an hour ago, so a slightly slow clock still accepts it, until seven days from now.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) != nullptr;
  ok = ok && X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                        -1, -1, 0) == 1;
  // A self-signed certificate copies its own subject as issuer, so the subject is filled in above.
  X509* signer = issuer != nullptr ? issuer : cert;
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1;
  ok = ok && AddExt(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    ok = ok && AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExt(cert, signer, NID_authority_key_identifier, "keyid:always");
    ok = ok && AddExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    ok = ok && AddExt(cert, signer, NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const auto& n : names) {
      if (!san.empty()) san += ',';
      san += (IsIPv4(n) ? "IP:" : "DNS:") + n;
    }
    if (!san.empty()) ok = ok && AddExt(cert, signer, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field and extension set above.
  ok = ok && X509_sign(cert, issuer_key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

}  // namespace

errors::Result<std::unique_ptr<TestPki>> TestPki::Make(const std::vector<std::string>& names) {
  std::unique_ptr<TestPki> pki(new TestPki());
  std::string tmpl = (std::filesystem::temp_directory_path() / "stelvo-pki-XXXXXX").string();
  // mkdtemp overwrites the X's in place. dir_ is set only after it succeeds, so the destructor
  // never removes a directory that was not created.
  if (mkdtemp(tmpl.data()) == nullptr) return errors::Fail("test pki: cannot make a temporary directory");
  pki->dir_ = tmpl;
  pki->ca_key_ = EVP_EC_gen("prime256v1");
  pki->server_key_ = EVP_EC_gen("prime256v1");
  if (pki->ca_key_ == nullptr || pki->server_key_ == nullptr) return errors::Fail("test pki: key generation failed");
  // Shared by all instances in the process: every CA has the same name, so serials must differ.
  // The first call uses 1001 and 1002.
  static std::atomic<long> serial{1000};
  pki->ca_cert_ = MakeCert(pki->ca_key_, "Stelvo Test CA", nullptr, pki->ca_key_, ++serial, {});
  if (pki->ca_cert_ == nullptr) return errors::Fail("test pki: CA certificate failed");
  std::string cn = names.empty() ? std::string("server") : names.front();
  pki->server_cert_ = MakeCert(pki->server_key_, cn, pki->ca_cert_, pki->ca_key_, ++serial, names);
  if (pki->server_cert_ == nullptr) return errors::Fail("test pki: server certificate failed");

  pki->ca_file_ = (pki->dir_ / "ca.pem").string();
  FILE* f = std::fopen(pki->ca_file_.c_str(), "w");
  if (f == nullptr) return errors::Fail("test pki: cannot write " + pki->ca_file_);
  bool written = PEM_write_X509(f, pki->ca_cert_) == 1;
  // fclose runs first so the file is closed even after a failed write, and its result reveals
  // errors in flushing buffered data.
  written = std::fclose(f) == 0 && written;
  if (!written) return errors::Fail("test pki: cannot write " + pki->ca_file_);
  return pki;
}

TestPki::~TestPki() {
  X509_free(ca_cert_);
  X509_free(server_cert_);
  EVP_PKEY_free(ca_key_);
  EVP_PKEY_free(server_key_);
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing from a
    // destructor.
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace fakes::netdisk
