#include "internal/model/watermark.h"

#include "internal/model/tmpl/exec.h"

namespace internal::model {

std::string Watermark::Format(std::string_view template_text) const {
  tmpl::Data data{
      "model.Watermark",
      {{"SchoolName", SchoolName}, {"Username", Username}, {"CurrentTime", CurrentTime}, {"UserSN", UserSN}}};
  // Failures are not reported: the watermark is then simply empty.
  return tmpl::Execute(template_text, data).value_or(std::string());
}

}  // namespace internal::model
