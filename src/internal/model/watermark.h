#pragma once
// The values filled into the watermark template that the settings row stores.
#include <string>
#include <string_view>

namespace internal::model {

struct Watermark {
  std::string SchoolName;
  std::string Username;
  std::string CurrentTime;  // local "2006-01-02 15:04:05" (LocalDateTime)
  std::string UserSN;

  // Fills the template: fields are written {{.SchoolName}}, {{.Username}},
  // {{.CurrentTime}} and {{.UserSN}}, with conditions, variables, pipelines
  // and the functions print, printf, len, eq, ne, lt, le, gt, ge, not, and,
  // or. A template that does not parse or fails to run (an unknown field,
  // for instance) gives the empty text; one without actions gives itself.
  std::string Format(std::string_view template_text) const;
};

}  // namespace internal::model
