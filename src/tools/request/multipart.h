#pragma once
// multipart/form-data bodies: one file part, then one part per form value.
#include <cstdint>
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

// Built whole in memory: the file part from the reader (or the bytes when
// reader is null), then one part per form value (its first value). Errors
// carry the step's text: "copy file", "write file", "create form field",
// "write field".
framework::errors::Result<MultipartBody> BuildMultipart(std::string_view field, std::string_view filename,
                                                        const Reader* reader, std::string_view bytes,
                                                        const Values* fields);

// The same body with the file's bytes left in the reader, for files too big
// to hold: head, then exactly file_size bytes of the reader, then tail.
struct MultipartStream {
  std::string content_type;
  std::string head;  // the file part's headers
  Reader reader;
  std::uint64_t file_size = 0;
  std::string tail;  // the file part's end, the form fields, the closing boundary

  std::uint64_t Length() const { return head.size() + file_size + tail.size(); }
};

framework::errors::Result<MultipartStream> BuildMultipartStream(std::string_view field, std::string_view filename,
                                                                Reader reader, std::uint64_t file_size,
                                                                const Values* fields);

}  // namespace tools::request
