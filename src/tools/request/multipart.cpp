/*
 * Assembles form-data bodies from two pieces: the file part's headers, and the text that follows
 * the file's bytes. BuildMultipart joins them around the file's content in one string, while
 * BuildMultipartStream keeps them apart and leaves the reader unread for whoever sends the body.
 * Both draw a new boundary for each body and name it in the content type, because the receiver
 * finds the parts by it.
 */
#include "tools/request/multipart.h"

#include "framework/tools/random.h"

namespace tools::request {

namespace errors = framework::errors;

namespace {

std::string RandomBoundary() { return framework::tools::RandomHex(30); }

// Quotes and backslashes escaped; line breaks, which would end the part's
// header, percent-encoded as browsers do.
std::string EscapeQuotes(std::string_view s) {
  // A name such as a"b comes out as a\"b, so the quote cannot close the quoted parameter early.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// The file part's headers, the body of the part following them.
std::string FilePartHead(const std::string& boundary, std::string_view field, std::string_view filename) {
  std::string head = "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"" + EscapeQuotes(field) + "\"; filename=\"" + EscapeQuotes(filename) +
          "\"\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  return head;
}

// Everything after the file's bytes: one part per form value, then the end.
errors::Status AppendFieldsAndEnd(const std::string& boundary, const Values* fields, std::string& out) {
  if (fields != nullptr) {
    for (const auto& [name, list] : *fields) {
      // An empty list fails the whole body; front() on it would be undefined behaviour.
      if (list.empty()) return errors::Fail(fmt::format("write field: form value \"{}\" holds no value", name));
      // The leading CRLF belongs to the delimiter, not to the content before it, so the file's
      // bytes arrive unchanged.
      out += "\r\n--" + boundary + "\r\n";
      out += "Content-Disposition: form-data; name=\"" + EscapeQuotes(name) + "\"\r\n\r\n";
      out += list.front();
    }
  }
  out += "\r\n--" + boundary + "--\r\n";
  return {};
}

}  // namespace

errors::Result<MultipartBody> BuildMultipart(std::string_view field, std::string_view filename, const Reader* reader,
                                             std::string_view bytes, const Values* fields) {
  std::string boundary = RandomBoundary();
  std::string body = FilePartHead(boundary, field, filename);
  if (reader != nullptr) {
    if (auto st = ReadAll(*reader, body); !st)
      return errors::Fail(errors::Error::WithPrefix("copy file: ", st.error()));
  } else {
    body.append(bytes);
  }
  if (auto st = AppendFieldsAndEnd(boundary, fields, body); !st) return std::unexpected(st.error());
  return MultipartBody{"multipart/form-data; boundary=" + boundary, std::move(body)};
}

errors::Result<MultipartStream> BuildMultipartStream(std::string_view field, std::string_view filename, Reader reader,
                                                     std::uint64_t file_size, const Values* fields) {
  MultipartStream out;
  std::string boundary = RandomBoundary();
  out.head = FilePartHead(boundary, field, filename);
  // The fields are checked before the reader is touched, so a bad form fails without any file
  // input.
  if (auto st = AppendFieldsAndEnd(boundary, fields, out.tail); !st) return std::unexpected(st.error());
  out.content_type = "multipart/form-data; boundary=" + boundary;
  out.reader = std::move(reader);
  out.file_size = file_size;
  return out;
}

}  // namespace tools::request
