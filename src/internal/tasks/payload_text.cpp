#include "internal/tasks/payload_text.h"

#include <fmt/format.h>

namespace internal::tasks {

std::string PayloadText(const protocol::RefreshTokenPayload& p) {
  return fmt::format("{{RefreshToken: UserId:{}}}", p.UserId);
}

std::string PayloadText(const protocol::SiteLoginResponse& s) {
  const auto& u = s.User;
  return fmt::format(
      "{{Token: Expire:{} Datetime:{} Url:{} User:{{ID:{} BasicToken: Privilege:{} Priority:{} IsSuper:{} IcCard:{} "
      "Phone:{} UnionID:{} UserDesc:{} UserName:{} UserSn:{} UserType:{} UpdatePwdTime:{}}}}}",
      s.Expire, s.Datetime, s.Url, u.ID, u.Privilege, u.Priority, u.IsSuper, u.IcCard, u.Phone, u.UnionID, u.UserDesc,
      u.UserName, u.UserSn, u.UserType, u.UpdatePwdTime);
}

std::string PayloadText(const model::ShareDatum& d) {
  std::string medias;
  for (const auto& m : d.Medias) {
    if (!medias.empty()) medias += ' ';
    medias += fmt::format("{{ID:{} Path:{}}}", m.ID, m.Path);
  }
  return fmt::format("{{Status:{} Reason:{} AccessToken: RecordSN:{} UserId:{} Medias:[{}]}}", d.Status, d.Reason,
                     d.RecordSN, d.UserId, medias);
}

}  // namespace internal::tasks
