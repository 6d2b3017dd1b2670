/*
 * Builds the FTP settings from one configuration section. Text values are taken as they come,
 * while the port and the switches are converted with a check, and the first that fails ends the
 * load with its key put before the message.
 */
#include "internal/model/ftp_config.h"

namespace internal::model {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using framework::errors::Status;

namespace {
// An absent key leaves out as it was and counts as success, so the struct's default stands.
Status ReadBool(const framework::config::Section& s, std::string_view key, bool& out) {
  if (!s.Has(key)) return {};
  auto v = s.Bool(key);
  if (!v) return Fail(Error::WithPrefix(std::string(key) + ": ", v.error()));
  out = *v;
  return {};
}
}  // namespace

Result<FTPConfig> NewFTPConfig(const framework::config::Section& s) {
  FTPConfig c;
  c.Host = s.String("host");
  if (s.Has("port")) {
    auto p = s.Int("port");
    if (!p) return Fail(Error::WithPrefix("port: ", p.error()));
    c.Port = *p;
  }
  c.Username = s.String("username");
  c.Password = s.String("password");
  for (auto [key, field] :
       {std::pair{"resource_upload", &c.ResourceUpload}, std::pair{"auto_upload", &c.AutoUpload},
        std::pair{"load_history", &c.LoadHistory}, std::pair{"delete_after_upload", &c.DeleteAfterUpload},
        std::pair{"time_upload", &c.TimeUpload}}) {
    if (auto st = ReadBool(s, key, *field); !st) return Fail(st.error());
  }
  c.TimeStart = s.String("time_start");
  c.TimeEnd = s.String("time_end");
  return c;
}

}  // namespace internal::model
