#pragma once
// MD5 over data that arrives in pieces (framework::tools::Md5 takes one whole text).
#include <memory>
#include <string>
#include <string_view>

namespace tools::netdisk {

class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  void Update(std::string_view data);
  // 32 lower-case hexadecimal digits; the stream starts over afterwards.
  std::string Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tools::netdisk
