/*
 * Feeds pieces of data into one OpenSSL digest context, which the constructor starts and each
 * Finish restarts, so one object can digest several texts in turn.
 */
#include "tools/netdisk/md5_stream.h"

#include <openssl/evp.h>

#include "framework/tools/encoding.h"

namespace tools::netdisk {

struct Md5Stream::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
  void Reset() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
};

Md5Stream::Md5Stream() : impl_(std::make_unique<Impl>()) { impl_->Reset(); }
Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Md5Stream::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &n);
  // A finalised context takes no more data until it is initialised again.
  impl_->Reset();
  return framework::tools::HexEncode(std::span<const unsigned char>(digest, n));
}

}  // namespace tools::netdisk
