// Servers are always verified; the CA file setting names whom to trust.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tools/request/request.h"

namespace tools::request {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1 and localhost.
struct SelfSigned {
  // Both are owned by this object and freed in its destructor, so the server under test must not
  // outlive it.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The X.509 version field counts from zero: 2 means version 3, the version that may carry the
    // extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts an hour back and ends an hour ahead, so a handshake made now falls well
    // inside the window.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    // Issuer and subject are the same name, which makes the certificate its own trust anchor once
    // a client loads it as a CA.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The client connects by numeric address, and such a host is matched against IP entries, not
    // DNS ones or the common name.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert, bc, -1);
    X509_EXTENSION_free(bc);
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above; a later change would invalidate it.
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // Returns the path it was given, so the call can be used directly where the CA file name is
  // needed.
  std::string WritePem(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    return path;
  }
};

TEST(RequestTlsTest, VerifiesServersAgainstTheCaFile) {
  SelfSigned pki;
  ASSERT_NE(pki.cert, nullptr);
  httplib::SSLServer server(pki.cert, pki.key);
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread th([&] { server.listen_after_bind(); });
  // Bound and listening already: early connections wait in the backlog.
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";

  // No CA file is set here, so nothing vouches for the self-signed certificate and the request
  // must end in an error, not a response.
  auto untrusted = NewClient(WithTimeout(3s)).Get(url).ToString();
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Text().starts_with("http execute request: ")) << untrusted.error().Text();

  std::string ca = pki.WritePem(::testing::TempDir() + "/ca_" + std::to_string(::getpid()) + ".pem");
  // The only difference from the client above is the CA file, so success here is due to that
  // setting.
  auto cli = NewClient(WithTimeout(3s), WithCAFile(ca));
  auto trusted = cli.Get(url).ToString();
  ASSERT_TRUE(trusted) << trusted.error().Text();
  EXPECT_EQ(*trusted, R"({"ok":true})");
  // A second exchange goes over the kept connection.
  EXPECT_TRUE(cli.Get(url).ToString());

  // The name must match too.
  auto wrong_name = cli.Get("https://127.0.0.2:" + std::to_string(port) + "/hello").ToString();
  EXPECT_FALSE(wrong_name);

  cli.CloseIdleConnections();  // the server would wait out its keep-alive
  server.stop();
  th.join();
  std::remove(ca.c_str());
}

}  // namespace
}  // namespace tools::request
