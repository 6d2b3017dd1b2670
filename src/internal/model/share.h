#pragma once
// One cloud-drive upload job of one course for one user: kept in Redis as
// JSON and carried as the upload task's payload.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "framework/utils/json/text_form.h"

namespace internal::model {

// Job states.
inline constexpr std::int64_t kShareQueued = 1;
inline constexpr std::int64_t kShareUploading = 2;
inline constexpr std::int64_t kShareDone = 3;
inline constexpr std::int64_t kShareFailed = 4;

struct SimpleMedia {
  std::int64_t ID = 0;  // "id": medias.id
  std::string Path;     // "path": the file's local path
};

struct ShareDatum {
  std::int64_t Status = 0;          // "status"
  std::string Reason;               // "reason", left out when empty
  std::string AccessToken;          // "access_token", left out when empty
  std::string RecordSN;             // "record_sn"
  std::int64_t UserId = 0;          // "user_id"
  std::vector<SimpleMedia> Medias;  // "medias": null when there are none
  // "job_id", left out when empty: names this job apart from a later one of
  // the same course and user (given when the job is stored first).
  std::string JobID;
};

void to_json(nlohmann::ordered_json& j, const SimpleMedia& v);
void from_json(const nlohmann::ordered_json& j, SimpleMedia& v);
void to_json(nlohmann::ordered_json& j, const ShareDatum& v);
void from_json(const nlohmann::ordered_json& j, ShareDatum& v);
// Log text (framework/utils/json/value_text.h): fields by their own names,
// the access token printed as nothing.
void AppendValueText(std::string& out, const SimpleMedia& v, framework::json::TextForm form);
void AppendValueText(std::string& out, const ShareDatum& v, framework::json::TextForm form);

}  // namespace internal::model
