#pragma once
// A throw-away certificate authority and a server certificate signed by it,
// made in memory for TLS fakes. The CA certificate is written to a temporary
// directory (removed with the object) so clients can be pointed at it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/utils/errors/errors.h"

struct x509_st;
struct evp_pkey_st;

namespace fakes::netdisk {

class TestPki {
 public:
  // names: the server certificate's subject alternative names; an IPv4
  // address becomes an IP entry, anything else a DNS entry.
  static framework::errors::Result<std::unique_ptr<TestPki>> Make(const std::vector<std::string>& names);
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // PEM file of the CA certificate.
  const std::string& CaFile() const { return ca_file_; }
  // Owned by this object.
  x509_st* ServerCert() const { return server_cert_; }
  evp_pkey_st* ServerKey() const { return server_key_; }

 private:
  TestPki() = default;
  std::filesystem::path dir_;
  std::string ca_file_;
  x509_st* ca_cert_ = nullptr;
  evp_pkey_st* ca_key_ = nullptr;
  x509_st* server_cert_ = nullptr;
  evp_pkey_st* server_key_ = nullptr;
};

}  // namespace fakes::netdisk
