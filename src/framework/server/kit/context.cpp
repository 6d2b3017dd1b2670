/*
 * Answers lookups on a request, builds its response, and drives the context that ties both to a
 * chain of handlers. Run walks the chain through a shared index, so a handler can call Next to run
 * the rest and then continue itself. The body is pulled on first demand, either into memory or,
 * for multipart forms, part by part into fields and temporary files; done flags and kept errors
 * make later calls repeat the first outcome. Limits therefore have to be set before the first
 * read. Writers fill the response, and the temporary files are removed at the latest when the
 * context is destroyed.
 */
#include "framework/server/kit/context.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

#include "framework/server/kit/multipart.h"
#include "framework/server/kit/text.h"
#include "framework/tools/errno_text.h"
#include "framework/utils/log/log.h"

namespace framework::server::kit {

// ---- Request ----

std::string Request::Header(std::string_view key) const {
  // The first match wins when a header is repeated. An absent header and an empty one both answer
  // an empty string; HasHeader tells them apart.
  for (const auto& [k, v] : headers)
    if (EqualFold(k, key)) return v;
  return {};
}

bool Request::HasHeader(std::string_view key) const {
  for (const auto& h : headers)
    if (EqualFold(h.first, key)) return true;
  return false;
}

std::string Request::Query(std::string_view key) const {
  // Unlike header names, query keys must match exactly, case included. With a=1&a=2 this answers
  // "1", and QueryArray answers both in order.
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return {};
}

std::vector<std::string> Request::QueryArray(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query)
    if (k == key) out.push_back(v);
  return out;
}

bool Request::HasQuery(std::string_view key) const {
  for (const auto& q : query)
    if (q.first == key) return true;
  return false;
}

std::string Request::RemoteAddr() const {
  // A colon in the address marks IPv6, whose own colons would blur the port: "::1" and 80 become
  // "[::1]:80".
  if (remote_ip.find(':') != std::string::npos) return "[" + remote_ip + "]:" + std::to_string(remote_port);
  return remote_ip + ":" + std::to_string(remote_port);
}

std::string Request::ContentType() const {
  for (const auto& [k, v] : headers) {
    if (!EqualFold(k, "Content-Type")) continue;
    // Without a semicolon find gives npos and substr keeps the whole value. "Text/HTML;
    // charset=utf-8" becomes "text/html".
    std::string_view media = TrimSpace(std::string_view(v).substr(0, v.find(';')));
    return tools::ToLower(media);
  }
  return {};
}

std::optional<std::uint64_t> Request::ContentLength() const {
  // Absent reads as empty, which is no number either.
  const std::string header = Header("Content-Length");
  const std::string_view text = TrimSpace(header);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The number must fill the whole text: "12a" stops early, while an empty, signed or overflowing
  // value sets ec or leaves text over, so all of them count as undeclared.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool Request::IsMultipart() const {
  // Asked on every body read: compared in place, without a lowered copy.
  for (const auto& [k, v] : headers) {
    // The first Content-Type header decides; later ones are not looked at.
    if (!EqualFold(k, "Content-Type")) continue;
    return EqualFold(TrimSpace(std::string_view(v).substr(0, v.find(';'))), "multipart/form-data");
  }
  return false;
}

// Even an empty string counts as a given body, and PullBody then prefers it to any reader.
void Request::SetBody(std::string body) { given_body_ = std::move(body); }
void Request::SetBodyReader(BodyReader reader) { reader_ = std::move(reader); }

// ---- Response ----

void Response::SetStatus(int status) {
  status_ = status;
  written_ = true;
}

void Response::SetHeader(std::string_view key, std::string_view value) {
  // Cleaned copies only when needed: the common call passes clean text.
  std::string key_buf, value_buf;
  // The views are pointed at buffers declared outside the branches, so they stay valid to the end
  // of the function.
  if (HasControl(key)) key = key_buf = StripControl(key);
  // A name made up entirely of control characters is empty by now, and the header is dropped.
  if (key.empty()) return;
  if (HasControl(value)) value = value_buf = StripControl(value);
  bool replaced = false;
  for (auto it = headers_.begin(); it != headers_.end();) {
    // The first match is rewritten in place and keeps its position; further entries of the same
    // name are erased, so one remains. erase returns the next entry, hence no increment in that
    // branch.
    if (!EqualFold(it->first, key)) {
      ++it;
    } else if (!replaced) {
      it->second.assign(value);
      replaced = true;
      ++it;
    } else {
      it = headers_.erase(it);
    }
  }
  if (!replaced) {
    if (headers_.empty()) headers_.reserve(8);
    headers_.emplace_back(key, value);
  }
}

void Response::DelHeader(std::string_view key) {
  std::erase_if(headers_, [&](const auto& h) { return EqualFold(h.first, key); });
}

std::string Response::Header(std::string_view key) const {
  for (const auto& [k, v] : headers_)
    if (EqualFold(k, key)) return v;
  return {};
}

void Response::Write(std::string_view text) {
  body_.append(text);
  written_ = true;
}

void Response::WriteMoved(std::string text) {
  if (body_.empty())
    body_ = std::move(text);
  else
    body_.append(text);
  // Set even for empty text: an answer without a body still counts as written.
  written_ = true;
}

void Response::ClearBody() {
  // Status, written flag and other headers survive, unlike in Reset, so an error answer can keep
  // what earlier handlers set.
  for (const char* h : {"Content-Type", "Content-Length", "Content-Disposition", "Content-Range"}) DelHeader(h);
  body_.clear();
  file_.reset();
}

void Response::Reset() {
  status_ = 200;
  written_ = false;
  headers_.clear();
  body_.clear();
  file_.reset();
}

void Response::SetFile(FileBody body) {
  file_ = std::move(body);
  written_ = true;
}

// ---- Context: chain and store ----

Context::Context(Request req, ReadLimits limits) : req_(std::move(req)), limits_(std::move(limits)) {}

Context::~Context() { DropTempFiles(); }

void Context::DropTempFiles() {
  // The error_code form doesn't throw, which matters because the destructor calls this. A file
  // already moved away is simply not found, and one failure doesn't stop the loop.
  std::error_code ec;
  for (const auto& p : temp_files_) std::filesystem::remove(p, ec);
  temp_files_.clear();
}

std::unique_ptr<Context> Context::Detached(Request req) {
  if (req.method.empty()) req.method = "POST";
  return std::make_unique<Context>(std::move(req));
}

void Context::Run(const HandlersChain& chain) {
  // Only the address is kept, so the chain must outlive the run and must not change during it.
  chain_ = &chain;
  index_ = 0;
  aborted_ = false;
  Next();
}

void Context::Next() {
  if (chain_ == nullptr) return;
  // The index is a member and moves on before the call, so a nested Next starts at the following
  // handler. With three handlers, if the first calls Next, that call runs the second and third and
  // leaves the index at 3; the loop in Run then ends without running them twice. Empty handlers
  // are skipped.
  while (!aborted_ && index_ < chain_->size()) {
    const HandlerFunc& h = (*chain_)[index_++];
    if (h) h(*this);
  }
}

// Stops the loops in Next but not the current handler, which runs on until it returns.
void Context::Abort() { aborted_ = true; }
bool Context::IsAborted() const { return aborted_; }

void Context::AbortWithStatus(int status) {
  resp_.SetStatus(status);
  Abort();
}

void Context::AbortWithText(int status, std::string_view text) {
  String(status, text);
  Abort();
}

void Context::SetRoute(std::string full_path, std::string name) {
  has_route_ = true;
  full_path_ = std::move(full_path);
  route_name_ = std::move(name);
}

void Context::Set(std::string key, std::any value) { store_[std::move(key)] = std::move(value); }

const std::any* Context::Get(std::string_view key) const {
  // The map compares string views directly, so no key string is built. The pointer stays valid
  // while other keys are added; setting the same key again changes the value behind it.
  auto it = store_.find(key);
  return it == store_.end() ? nullptr : &it->second;
}

// ---- Context: body and forms ----

errors::Result<std::string> Context::Body() {
  auto view = BodyView();
  if (!view) return std::unexpected(view.error());
  return std::string(*view);
}

bool Context::PullBody(const BodyReader::Sink& sink) {
  // A given body reaches the sink as one piece. An empty one counts as fully read without calling
  // the sink.
  if (req_.given_body_) return req_.given_body_->empty() || sink(req_.given_body_->data(), req_.given_body_->size());
  // No body and no reader means an empty body, not a failure.
  if (!req_.reader_.plain) return true;
  reader_used_ = true;
  return req_.reader_.plain(sink);
}

errors::Result<std::string_view> Context::BodyView() {
  if (!body_done_) {
    // Set before reading: the connection can't be read twice, so a failure is kept and repeated
    // instead of retried.
    body_done_ = true;
    if (req_.given_body_) {
      // A given body is taken whatever its type and size; the multipart test and the limit below
      // concern the reader.
      body_ = *req_.given_body_;
    } else if (!req_.IsMultipart() && req_.reader_.plain) {
      bool too_large = false;
      const std::size_t limit = limits_.max_body_bytes;
      // A declared length within the limit is room made once, not grown.
      if (auto declared = req_.ContentLength(); declared && *declared <= limit) body_.reserve(*declared);
      // Past the limit nothing more is read: the rest of the body stays
      // on the connection, which then ends after the answer.
      bool ok = PullBody([&](const char* d, std::size_t n) {
        // Checked before appending, so memory stays within the limit whatever length was declared.
        // With a limit of 10 and 8 bytes held, a piece of 2 fits and a piece of 3 stops the
        // reading.
        if (body_.size() + n > limit) {
          too_large = true;
          body_.clear();
          return false;
        }
        body_.append(d, n);
        return true;
      });
      // Tested before ok, because stopping the sink makes PullBody answer false as well.
      if (too_large)
        body_error_ = errors::Error(std::string(kBodyTooLarge), std::string(kBodyTooLarge));
      else if (!ok)
        body_error_ = errors::Error("http: reading the request body failed");
    }
  }
  if (body_error_) return std::unexpected(*body_error_);
  return body_;
}

errors::Status Context::ReadForm() {
  if (form_done_) {
    if (form_error_) return std::unexpected(*form_error_);
    return {};
  }
  // Set first, so a broken form is parsed once and later calls get the same error.
  form_done_ = true;
  if (req_.IsMultipart()) {
    if (auto st = ReadMultipart(); !st) form_error_ = st.error();
  } else if (req_.ContentType() == "application/x-www-form-urlencoded") {
    // Goes through BodyView, so the raw text stays available to Body afterwards and max_body_bytes
    // applies here too.
    auto body = BodyView();
    if (!body) {
      form_error_ = body.error();
    } else {
      // Repeated keys collect under one entry in the order sent.
      for (auto& [k, v] : ParseQueryText(*body)) form_.values[k].push_back(v);
    }
  }
  if (form_error_) return std::unexpected(*form_error_);
  return {};
}

errors::Status Context::ReadMultipart() {
  const std::string boundary = MultipartBoundary(req_.Header("Content-Type"));
  if (boundary.empty()) return errors::Fail("http: multipart form without a valid boundary");
  std::filesystem::path dir = limits_.temp_dir;
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
  }
  // Each failure stops the reading at once: what is left of the body stays
  // unread and the connection ends after the answer.
  std::optional<errors::Error> failure;
  // Keeps the first error and answers false, so callbacks can return its result directly to stop
  // the reader.
  auto fail = [&failure](errors::Error e) {
    if (!failure) failure = std::move(e);
    return false;
  };
  // Totals the bytes of all text fields together, so many small fields can't add up past the
  // limit.
  std::size_t value_bytes = 0;
  std::size_t file_parts = 0;
  // The part being received. An fd of -1 marks a text field collected in value; otherwise the data
  // goes to the open file.
  struct Part {
    std::string name, filename, content_type;
    int fd = -1;
    std::uint64_t size = 0;
    std::filesystem::path path;
    std::string value;
    bool active = false;
  } cur;
  // Files the current part in the form. It runs when the next part starts and once after the last;
  // resetting cur makes a repeated call do nothing.
  auto finish = [&] {
    if (!cur.active) return;
    if (cur.fd >= 0) {
      ::close(cur.fd);
      form_.files[cur.name].push_back(FormFile{cur.name, cur.filename, cur.content_type, cur.path, cur.size});
    } else {
      form_.values[cur.name].push_back(std::move(cur.value));
    }
    cur = Part{};
  };
  auto on_part = [&](const std::string& name, const std::string& filename, const std::string& content_type) {
    finish();
    cur.active = true;
    cur.name = name;
    cur.filename = filename;
    cur.content_type = content_type;
    // A part without a filename is a text field, and one with a filename needs a temporary file.
    if (filename.empty()) return true;
    // Counted before the file is created: with a limit of 2, the third file part fails and leaves
    // nothing on disk.
    if (limits_.max_file_parts > 0 && ++file_parts > limits_.max_file_parts)
      return fail(errors::Error(std::string(kTooManyFiles), std::string(kTooManyFiles)));
    std::string tmpl = (dir / "stelvo-upload-XXXXXX").string();
    // mkostemp writes the chosen name over the X's in tmpl, so the path must be taken after this
    // call. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return fail(errors::Error(std::string("create temp file: ") + framework::tools::ErrnoText(errno)));
    cur.fd = fd;
    cur.path = tmpl;
    // Recorded at once, so the file is removed even when the form fails before the part is
    // finished.
    temp_files_.push_back(cur.path);
    return true;
  };
  auto on_data = [&](const char* d, std::size_t n) {
    if (cur.fd < 0) {
      value_bytes += n;
      if (value_bytes > limits_.max_form_value_bytes)
        return fail(errors::Error("http: multipart form values too large"));
      cur.value.append(d, n);
      return true;
    }
    // Compares with the room left instead of a sum that could overflow. The size never passes the
    // limit, so the subtraction can't wrap: with a limit of 100 and 90 written, 11 more bytes are
    // refused.
    if (limits_.max_file_bytes > 0 && n > limits_.max_file_bytes - cur.size) {
      ::close(cur.fd);
      // Marks the descriptor as closed, or the failure path below would close it a second time.
      cur.fd = -1;
      DropTempFile(cur.path);
      return fail(errors::Error(std::string(kFileTooLarge), std::string(kFileTooLarge)));
    }
    while (n > 0) {
      // write may take fewer bytes than asked, so the loop continues from where it stopped. An
      // interrupted call is repeated; zero or another error fails the form.
      const ssize_t w = ::write(cur.fd, d, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(errors::Error(std::string("write temp file: ") + framework::tools::ErrnoText(errno)));
      cur.size += static_cast<std::uint64_t>(w);
      d += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  MultipartReader reader(boundary, on_part, on_data);
  const bool read = PullBody([&reader](const char* d, std::size_t n) { return reader.Feed(std::string_view(d, n)); });
  // The order runs from the most precise cause to the most general: a failing callback also stops
  // the reading, so its own error must win over the later messages.
  if (!failure && reader.Failed()) failure = errors::Error("http: malformed multipart form: " + reader.Why());
  if (!failure && !read) failure = errors::Error("http: reading the multipart form failed");
  if (!failure && !reader.Complete()) failure = errors::Error("http: multipart form cut short");
  if (failure) {
    // The part under way still holds its descriptor; its file stays listed in temp_files_ for
    // later removal.
    if (cur.fd >= 0) ::close(cur.fd);
    return std::unexpected(*failure);
  }
  // No further part follows the last one, so it is filed here.
  finish();
  return {};
}

void Context::DropTempFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::erase(temp_files_, path);
}

errors::Result<const MultipartForm*> Context::Multipart() {
  // Refused before ReadForm, which would otherwise accept a url-encoded body as well.
  if (!req_.IsMultipart()) return errors::Fail("http: request Content-Type isn't multipart/form-data");
  if (auto st = ReadForm(); !st) return std::unexpected(st.error());
  return &form_;
}

std::string Context::PostForm(std::string_view key) {
  auto v = PostFormArray(key);
  return v.empty() ? std::string() : v.front();
}

std::vector<std::string> Context::PostFormArray(std::string_view key) {
  // A form that can't be read looks the same as a missing key; Multipart reports the error for
  // multipart requests.
  if (!ReadForm()) return {};
  auto it = form_.values.find(key);
  return it == form_.values.end() ? std::vector<std::string>{} : it->second;
}

errors::Result<FormFile> Context::GetFormFile(std::string_view key) {
  auto form = Multipart();
  if (!form) return std::unexpected(form.error());
  auto it = (*form)->files.find(key);
  if (it == (*form)->files.end() || it->second.empty()) return errors::Fail("http: no such file");
  return it->second.front();
}

errors::Status Context::SaveUploadedFile(const FormFile& file, const std::filesystem::path& dst) {
  std::error_code ec;
  // The path stays in temp_files_ after the move; the later cleanup finds no file there and does
  // nothing.
  std::filesystem::rename(file.path, dst, ec);
  if (ec == std::errc::cross_device_link) {
    ec.clear();
    std::filesystem::copy_file(file.path, dst, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::remove(file.path, ec);
    ec.clear();
  }
  if (ec) return errors::Fail("save uploaded file: " + ec.message());
  return {};
}

// ---- Context: writers ----

void Context::String(int status, std::string_view text) { Data(status, "text/plain; charset=utf-8", text); }

void Context::Data(int status, std::string_view content_type, std::string_view bytes) {
  // Status and content type replace earlier ones while the bytes are appended, so two calls send
  // both texts under the last status and type.
  resp_.SetStatus(status);
  resp_.SetHeader("Content-Type", content_type);
  resp_.Write(bytes);
}

void Context::TakeData(int status, std::string_view content_type, std::string bytes) {
  resp_.SetStatus(status);
  resp_.SetHeader("Content-Type", content_type);
  resp_.WriteMoved(std::move(bytes));
}

}  // namespace framework::server::kit
