#pragma once
// A multipart/form-data body built whole in memory.
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"
#include "tools/request/reader.h"
#include "tools/request/values.h"

namespace tools::request {

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string bytes;
};

// One file part (from the reader, or the bytes when reader is null), then one
// part per form value (its first value). Errors carry the step's text:
// "copy file", "write file", "create form field", "write field".
framework::errors::Result<MultipartBody> BuildMultipart(std::string_view field, std::string_view filename,
                                                        const Reader* reader, std::string_view bytes,
                                                        const Values* fields);

}  // namespace tools::request
