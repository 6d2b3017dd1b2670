#pragma once
// The per-request context of the HTTP server layer: the request as we read
// it, the response as handlers build it, the request's key/value store and
// the chain of handlers with hand-on/abort.
//
// The library under it stays out of this header: handlers only see these
// types, so tests and the business layer can build a context without a
// server (Context::Detached).
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/tools/strings.h"
#include "framework/utils/errors/errors.h"

namespace framework::server::kit {

class Context;
using HandlerFunc = std::function<void(Context&)>;
using HandlersChain = std::vector<HandlerFunc>;

// Header and query lists: a request carries few, so a vector searched in
// order beats a tree. Header names compare without regard to ASCII case.
using Headers = std::vector<std::pair<std::string, std::string>>;
using Params = std::vector<std::pair<std::string, std::string>>;
using framework::tools::EqualFold;

// One file part of a multipart form, already written to a temporary file
// that is removed when the request ends (unless SaveUploadedFile moved it).
struct FormFile {
  std::string field;
  std::string filename;  // as the client named it
  std::string content_type;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct MultipartForm {
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::map<std::string, std::vector<FormFile>, std::less<>> files;
};

// Pulls the request body from the connection as it arrives: the sink gets
// each piece; it returns false to stop reading (the rest stays unread).
// plain answers whether the body was read to its end.
struct BodyReader {
  using Sink = std::function<bool(const char* data, std::size_t len)>;
  std::function<bool(const Sink&)> plain;
};

// Limits and places the readers use.
struct ReadLimits {
  std::size_t max_body_bytes = 64u << 20;       // a body read into memory
  std::size_t max_form_value_bytes = 8u << 20;  // all text fields of a form together
  std::filesystem::path temp_dir;               // file parts; empty: the system's temp dir
  std::uint64_t max_file_bytes = 0;             // one file part of a form; 0: no limit
  std::size_t max_file_parts = 0;               // file parts of a form; 0: no limit
};

class Request {
 public:
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: raw path and query
  Headers headers;
  Params query;  // decoded query values
  // The client's address: the peer's, or behind a trusted proxy the one
  // it forwarded.
  std::string remote_ip;
  int remote_port = 0;
  std::string peer_ip;  // the connection's other end

  std::string Header(std::string_view key) const;
  bool HasHeader(std::string_view key) const;
  std::string Query(std::string_view key) const;
  std::vector<std::string> QueryArray(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  // "ip:port" ("[ip]:port" for IPv6), as the connection gives it.
  std::string RemoteAddr() const;
  std::string ContentType() const;  // media type only, lower case
  bool IsMultipart() const;
  // The declared body length, when the header is a plain number.
  std::optional<std::uint64_t> ContentLength() const;

  // The body, for contexts built without a server.
  void SetBody(std::string body);
  void SetBodyReader(BodyReader reader);

 private:
  friend class Context;
  std::optional<std::string> given_body_;
  BodyReader reader_;
};

// A regular file opened for sending; the descriptor closes with the last copy.
struct OpenedFile {
  std::shared_ptr<int> fd;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::filesystem::path path;
};

// Error identity of OpenFile when the file does not exist or is a directory.
inline constexpr std::string_view kFileNotFound = "kit: file not found";
errors::Result<OpenedFile> OpenFile(const std::filesystem::path& path);

// Text and identity of a form whose file part passed the size limit.
inline constexpr std::string_view kFileTooLarge = "http: multipart file too large";
// Text and identity of a form with more file parts than its limit.
inline constexpr std::string_view kTooManyFiles = "http: too many multipart files";
// Identity of a body past its limit.
inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

class Response {
 public:
  int Status() const { return status_; }
  void SetStatus(int status);
  // Sets, never appends: a second call replaces the first value. CR, LF and
  // NUL never reach the wire.
  void SetHeader(std::string_view key, std::string_view value);
  void DelHeader(std::string_view key);
  std::string Header(std::string_view key) const;
  const Headers& AllHeaders() const { return headers_; }
  // Hands the headers over to the writer (last use of the response).
  Headers TakeHeaders() { return std::move(headers_); }

  // Appends text to the body (the answer's text as written).
  void Write(std::string_view text);
  // Appends a text built for this answer, moved in when the body is empty.
  void WriteMoved(std::string text);
  const std::string& BodyText() const { return body_; }
  // Hands the body over to the writer (last use of the response).
  std::string TakeBody() { return std::move(body_); }
  // True once a status, a body or a file has been set.
  bool Written() const { return written_; }
  // Forgets everything (after a failure in the middle of a handler).
  void Reset();
  // Drops the body and the headers that describe it.
  void ClearBody();

  // A file (or a part of it) streamed as the body.
  struct FileBody {
    OpenedFile file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  const std::optional<FileBody>& File() const { return file_; }
  void SetFile(FileBody body);

 private:
  int status_ = 200;
  bool written_ = false;
  Headers headers_;
  std::string body_;
  std::optional<FileBody> file_;
};

class Context {
 public:
  Context(Request req, ReadLimits limits = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // A context with no server behind it (tests, background work).
  static std::unique_ptr<Context> Detached(Request req = {});

  Request& Req() { return req_; }
  const Request& Req() const { return req_; }
  Response& Resp() { return resp_; }
  const Response& Resp() const { return resp_; }

  // Chain: runs the handlers after the current one now; a handler that
  // returns without Abort hands on as well.
  void Next();
  void Abort();
  bool IsAborted() const;
  void AbortWithStatus(int status);
  void AbortWithText(int status, std::string_view text);
  // Runs a chain from its start (the engine's dispatch).
  void Run(const HandlersChain& chain);

  // The matched route: none for unknown paths.
  bool HasRoute() const { return has_route_; }
  const std::string& RouteName() const { return route_name_; }
  const std::string& FullPath() const { return full_path_; }
  void SetRoute(std::string full_path, std::string name);

  // The request's key/value store.
  void Set(std::string key, std::any value);
  const std::any* Get(std::string_view key) const;
  template <typename T>
  const T* GetAs(std::string_view key) const {
    const std::any* v = Get(key);
    return v == nullptr ? nullptr : std::any_cast<T>(v);
  }

  // Readers.
  std::string Header(std::string_view key) const { return req_.Header(key); }
  std::string Query(std::string_view key) const { return req_.Query(key); }
  std::string RemoteAddr() const { return req_.RemoteAddr(); }
  std::string ClientIP() const { return req_.remote_ip; }
  // The whole body, read once and kept: later calls answer the same text.
  // A multipart body is read as a form only; its text is empty here.
  // BodyView's text lives as long as the context; Body copies it.
  errors::Result<std::string_view> BodyView();
  errors::Result<std::string> Body();
  // The multipart form, read once; file parts are streamed to temp files.
  errors::Result<const MultipartForm*> Multipart();
  // The size limit of each file part of this request's form (0: none);
  // only effective before the form is read. Past it the form read fails
  // with kFileTooLarge and no temporary file of that part is left.
  void SetMaxFileBytes(std::uint64_t limit) { limits_.max_file_bytes = limit; }
  // The number of file parts of this request's form (0: any); a part past
  // it is not written and the form read fails with kTooManyFiles.
  void SetMaxFileParts(std::size_t limit) { limits_.max_file_parts = limit; }
  // The size limit of this request's body read by Body(); only effective
  // before the body is read.
  void SetMaxBodyBytes(std::size_t limit) { limits_.max_body_bytes = limit; }
  // Form values: url-encoded body or multipart text fields.
  std::string PostForm(std::string_view key);
  std::vector<std::string> PostFormArray(std::string_view key);
  errors::Result<FormFile> GetFormFile(std::string_view key);
  // Moves an uploaded part to dst (copies across file systems).
  errors::Status SaveUploadedFile(const FormFile& file, const std::filesystem::path& dst);
  // Removes the form's temporary files now (the server does before it
  // answers: a client that has its answer finds them gone).
  void DropTempFiles();

  // Writers.
  void String(int status, std::string_view text);  // text/plain; charset=utf-8
  void Data(int status, std::string_view content_type, std::string_view bytes);
  // As Data, taking over a body built for this answer instead of copying it.
  void TakeData(int status, std::string_view content_type, std::string bytes);
  // Sends an opened file, honouring Range and conditional requests; with a
  // download name it is sent as an attachment under that name.
  void SendFile(const OpenedFile& file, std::string_view attachment_name = {});

 private:
  errors::Status ReadForm();
  errors::Status ReadMultipart();
  // Hands the body to sink piece by piece; false when it was not read to
  // its end (the sink stopped, or the connection failed).
  bool PullBody(const BodyReader::Sink& sink);
  void DropTempFile(const std::filesystem::path& path);

  Request req_;
  Response resp_;
  ReadLimits limits_;
  const HandlersChain* chain_ = nullptr;
  std::size_t index_ = 0;
  bool started_ = false;
  bool aborted_ = false;
  bool has_route_ = false;
  std::string route_name_;
  std::string full_path_;
  std::map<std::string, std::any, std::less<>> store_;

  bool reader_used_ = false;  // the connection's body has been read
  bool body_done_ = false;
  std::optional<errors::Error> body_error_;
  std::string body_;
  bool form_done_ = false;
  std::optional<errors::Error> form_error_;
  MultipartForm form_;
  std::vector<std::filesystem::path> temp_files_;
};

// Content-Disposition for a download name: an ASCII fallback in quotes and
// the exact name percent-encoded as UTF-8.
std::string AttachmentDisposition(std::string_view name);
// The content type for a file name's extension.
std::string ContentTypeFor(const std::filesystem::path& path);

}  // namespace framework::server::kit
