/*
 * Builds an HTTP request step by step and runs it as one blocking libcurl exchange. The builder
 * methods store headers, query and body; a multipart body that fails to build leaves its error in
 * err_, which Execute reports before doing anything else. Execute turns the address into a pool
 * key, borrows a handle for that key from the client's transport, performs the transfer and gives
 * the handle back. During the transfer the callbacks fill an Exchange and drain a StreamSource,
 * both living on Execute's stack, and their contents then decide between a stored reply and an
 * error.
 */
#include "tools/request/request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "framework/tools/encoding.h"
#include "framework/tools/strings.h"

namespace tools::request {

namespace errors = framework::errors;
namespace json = framework::json;

namespace {

constexpr std::string_view kContentType = "Content-Type";

// Accepts only the characters HTTP allows in a token; an empty name, a space or a colon is
// refused.
bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

// CR or LF would start a new header line, and a NUL would cut the C string handed to libcurl.
bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// What one exchange collects through libcurl's callbacks.
struct Exchange {
  std::string body;
  HttpResponse response;
  bool headers_done = false;  // the final reply's header block arrived whole
  // Polled by OnProgress; the request's own context, which outlives the transfer.
  const Context* ctx = nullptr;
};

// libcurl treats any count other than the one it offered as a write error, so the full size is
// returned.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * n);
  return size * n;
}

// Header lines come with their CRLF.
std::string_view Trim(std::string_view s) { return framework::tools::Trim(s, " \t\r\n"); }

// Runs once per header line. A status line resets the reply, a blank line closes the block, and
// other lines are split into name and value; a line without a colon is skipped.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  std::string_view text = Trim(line);
  if (text.starts_with("HTTP/")) {
    // A new status line: an informational reply came before, start over.
    ex->response = HttpResponse{};
    auto sp = text.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = text.substr(sp + 1);
      // Reads at most three digits: "404 Not Found" goes through 4, 40 and 404, and what is left,
      // trimmed, becomes the status text "Not Found".
      int code = 0;
      std::size_t i = 0;
      for (; i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])); ++i)
        code = code * 10 + (rest[i] - '0');
      ex->response.status_code = code;
      ex->response.status = std::string(Trim(rest.substr(i)));
    }
  } else if (text.empty()) {
    int code = ex->response.status_code;
    // Codes such as 100 announce a further reply, so their blank line does not count as the end.
    // 101 is the exception, as no other HTTP reply follows it.
    if (code >= 200 || code == 101) ex->headers_done = true;
  } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so a value like "a:80" stays whole. Repeated headers add to the
    // list under one canonical name.
    ex->response.header[CanonicalHeaderKey(Trim(text.substr(0, colon)))].emplace_back(Trim(text.substr(colon + 1)));
  }
  return size * n;
}

// A streamed multipart body handed to libcurl piece by piece.
struct StreamSource {
  MultipartStream* body = nullptr;
  std::uint64_t at = 0;  // bytes of the whole body handed over so far
  // The callback can only answer with an abort code, so the actual cause waits here for Execute to
  // report.
  std::optional<errors::Error> err;
};

// Treats head, file and tail as one run of bytes, with src->at as the position in it. With a head
// of 100 bytes and a file of 1000, positions 0 to 99 come from head, 100 to 1099 from the reader
// and the rest from tail. The loop goes on until the buffer is full or the body ends, so one call
// may cross from one piece into the next.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* src = static_cast<StreamSource*>(user);
  if (src->body == nullptr) return 0;  // bodies of other kinds are never read here
  MultipartStream& body = *src->body;
  const std::uint64_t head = body.head.size();
  const std::uint64_t file_end = head + body.file_size;
  const std::size_t room = size * n;
  std::size_t out = 0;
  while (out < room && src->at < body.Length()) {
    if (src->at < head) {
      std::size_t k = std::min<std::uint64_t>(room - out, head - src->at);
      std::memcpy(buf + out, body.head.data() + src->at, k);
      out += k;
      src->at += k;
    } else if (src->at < file_end) {
      // The reader is never asked for more than the file's remaining share, so extra data behind
      // file_size stays unread and the declared length holds.
      std::size_t want = std::min<std::uint64_t>(room - out, file_end - src->at);
      auto got = body.reader(std::span<char>(buf + out, want));
      // An early end is an error here, because the total length has already been announced to the
      // server and can no longer be met.
      if (!got || *got == 0 || *got > want) {
        src->err = got && *got == 0
                       ? errors::Errorf("the file ended after {} of {} bytes", src->at - head, body.file_size)
                   : got ? errors::Error("the reader gave more bytes than asked for")
                         : got.error();
        return CURL_READFUNC_ABORT;
      }
      out += *got;
      src->at += *got;
    } else {
      std::size_t k = std::min<std::uint64_t>(room - out, body.Length() - src->at);
      std::memcpy(buf + out, body.tail.data() + (src->at - file_end), k);
      out += k;
      src->at += k;
    }
  }
  return out;
}

// A nonzero answer makes libcurl stop with CURLE_ABORTED_BY_CALLBACK; this is how a Cancel() from
// another thread reaches a running transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->ctx != nullptr && ex->ctx->Done() ? 1 : 0;
}

struct Target {
  std::string key;  // scheme://host:port: the key of the idle pool
  bool loopback = false;
};

// Loopback peers are never reached through a proxy of the environment.
bool IsLoopback(std::string_view host) {
  // Compares exactly, so the host must already be in lower case; both callers lower it first. The
  // bracketed form is how an IPv6 host appears inside a URL.
  return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

// The common case read without libcurl's URL parser, which costs more than
// a tenth of an exchange on loopback: "http://" or "https://", a host of
// letters, digits, dots and hyphens, an optional decimal port, then nothing
// or a path and query of characters that stand for themselves in a URL.
// Anything else (user info, IPv6, escapes, odd characters) goes to libcurl.
std::optional<Target> SimpleTarget(std::string_view uri) {
  // A nullopt from here means "not decided", not "invalid": ParseTarget then gives the same
  // address to libcurl, which accepts or rejects it.
  std::string_view scheme;
  if (uri.starts_with("http://"))
    scheme = "http";
  else if (uri.starts_with("https://"))
    scheme = "https";
  else
    return std::nullopt;
  std::string_view rest = uri.substr(scheme.size() + 3);
  // The authority ends at the first of these. A '#' is missing from the table below, so an address
  // with a fragment falls through to libcurl.
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The lookup table is computed at compile time, which leaves one array access per character at
  // run time.
  static constexpr auto kTailChar = [] {
    std::array<bool, 256> t{};
    for (unsigned char c :
         std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/?%"))
      t[c] = true;
    return t;
  }();
  for (char c : tail)
    if (!kTailChar[static_cast<unsigned char>(c)]) return std::nullopt;
  std::size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.front() == '-') return std::nullopt;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
  std::string_view port = scheme == "http" ? "80" : "443";
  if (colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    unsigned value = 0;
    // Five digits at most keep value below 100000, so the sum cannot overflow before the range
    // test.
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Refusing a leading zero also leaves port 0 to libcurl, and keeps "080" from making a second
    // key for port 80.
    if (value > 65535 || port.front() == '0') return std::nullopt;
  }
  Target t;
  t.key.reserve(scheme.size() + 3 + host.size() + 1 + port.size());
  t.key.append(scheme).append("://");
  t.key += framework::tools::ToLower(host);
  t.key.append(":").append(port);
  t.loopback = IsLoopback(std::string_view(t.key).substr(scheme.size() + 3, host.size()));
  return t;
}

errors::Result<Target> ParseTarget(const std::string& uri) {
  if (auto simple = SimpleTarget(uri)) return std::move(*simple);
  CURLU* u = curl_url();
  if (u == nullptr) return errors::Fail("http new request: out of memory");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, uri.c_str(), 0);
  if (rc != CURLUE_OK) {
    std::string text = std::string("http new request: parse address: ") + curl_url_strerror(rc);
    curl_url_cleanup(u);
    return errors::Fail(std::move(text));
  }
  // Copies one piece of the parsed URL and frees libcurl's string; a piece that is absent comes
  // back empty.
  auto part = [&](CURLUPart p, unsigned flags) {
    char* v = nullptr;
    std::string s;
    if (curl_url_get(u, p, &v, flags) == CURLUE_OK && v != nullptr) s = v;
    curl_free(v);
    return s;
  };
  std::string scheme = part(CURLUPART_SCHEME, 0);
  std::string host = part(CURLUPART_HOST, 0);
  // The flag asks for the scheme's default when the URL names no port, so these keys match the
  // form SimpleTarget builds.
  std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  curl_url_cleanup(u);
  scheme = framework::tools::ToLower(scheme);
  if (scheme != "http" && scheme != "https")
    return errors::Fail(fmt::format("http execute request: unsupported protocol scheme \"{}\"", scheme));
  if (host.empty()) return errors::Fail("http execute request: no host in request address");
  host = framework::tools::ToLower(host);
  return Target{scheme + "://" + host + ":" + port, IsLoopback(host)};
}

}  // namespace

Request::Request(Client cli, std::string method, std::string uri)
    : cli_(std::move(cli)), method_(std::move(method)), uri_(std::move(uri)) {}

Request& Request::SetHeader(std::string_view name, std::string_view value) {
  // Replaces all earlier values of the header; the canonical key makes names that differ only in
  // case meet in one entry.
  header_[CanonicalHeaderKey(name)] = {std::string(value)};
  return *this;
}

Request& Request::WithContext(Context ctx) {
  ctx_ = std::move(ctx);
  return *this;
}

Request& Request::WithResponseWhenFail() {
  with_response_when_fail_ = true;
  return *this;
}

Request& Request::SetBasicAuth(std::string_view username, std::string_view password) {
  std::string pair(username);
  pair += ':';
  pair += password;
  return SetHeader("Authorization", "Basic " + framework::tools::Base64Encode(pair));
}

Request& Request::Query(Values values) {
  query_ = std::move(values);
  return *this;
}

// The pairs are encoded at once, so later changes to the caller's values do not reach the body.
Request& Request::Form(const Values& values) {
  SetHeader(kContentType, "application/x-www-form-urlencoded");
  body_ = EncodeValues(values);
  return *this;
}

// A null value means no body at all, not the text "null", though the content type is still set.
// Other values are dumped with a newline at the end.
Request& Request::JSON(const json::Json& value) {
  SetHeader(kContentType, "application/json; charset=utf-8");
  if (value.is_null()) {
    body_ = std::monostate{};
  } else {
    body_ = json::Dump(value) + "\n";
  }
  return *this;
}

// Only stores the reader, which Execute drains later; no content type is set, so the caller names
// one where it matters.
Request& Request::Body(Reader reader) {
  body_ = std::move(reader);
  return *this;
}

// Shared by the in-memory file methods. The reader is drained here, while the request is being
// built, so the caller may drop it afterwards. The builder chain cannot return an error, so a
// failure is kept in err_ and the body stays as it was.
void Request::SetMultipart(std::string_view field, std::string_view filename, const Reader* reader,
                           std::string_view bytes, const Values* fields) {
  auto built = BuildMultipart(field, filename, reader, bytes, fields);
  if (!built) {
    err_ = built.error();
    return;
  }
  SetHeader(kContentType, built->content_type);
  body_ = std::move(built->bytes);
}

Request& Request::File(std::string_view field, std::string_view filename, const Reader& reader) {
  SetMultipart(field, filename, &reader, {}, nullptr);
  return *this;
}

// Unlike the other file methods, this one takes the reader over and reads it only while sending.
// The reader must therefore stay usable until Execute has finished, and must yield at least
// file_size bytes.
Request& Request::StreamFileWithFields(std::string_view field, std::string_view filename, Reader reader,
                                       std::uint64_t file_size, const Values& fields) {
  auto built = BuildMultipartStream(field, filename, std::move(reader), file_size, &fields);
  if (!built) {
    err_ = built.error();
    return *this;
  }
  SetHeader(kContentType, built->content_type);
  body_ = std::move(*built);
  return *this;
}

Request& Request::FileWithBytes(std::string_view field, std::string_view filename, std::string_view bytes) {
  SetMultipart(field, filename, nullptr, bytes, nullptr);
  return *this;
}

Request& Request::FileWithFields(std::string_view field, std::string_view filename, const Reader& reader,
                                 const Values& fields) {
  SetMultipart(field, filename, &reader, {}, &fields);
  return *this;
}

// Copies the body, so the request keeps its own after the call.
errors::Result<std::string> Request::ToString() {
  if (auto st = Execute(); !st) return std::unexpected(st.error());
  return resp_body_;
}

errors::Result<std::vector<std::uint8_t>> Request::ToBytes() {
  if (auto st = Execute(); !st) return std::unexpected(st.error());
  return std::vector<std::uint8_t>(resp_body_.begin(), resp_body_.end());
}

// Everything that can fail on the caller's side is checked before a handle is borrowed. Between
// Acquire and Release there is no early return once a handle is held, which keeps handles from
// leaking out of the pool; keep it so when adding steps.
errors::Status Request::Execute() {
  if (err_) return errors::Fail(*err_);
  if (query_) {
    std::string encoded = EncodeValues(*query_);
    // An address that already has a query is extended: "/a?x=1" with "y=2" becomes "/a?x=1&y=2".
    uri_ += uri_.find('?') == std::string::npos ? '?' : '&';
    uri_ += encoded;
  }

  static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD"};
  if (std::find(std::begin(kMethods), std::end(kMethods), method_) == std::end(kMethods))
    return errors::Fail(fmt::format("http new request: invalid method \"{}\"", method_));
  auto target = ParseTarget(uri_);
  if (!target) return std::unexpected(target.error());
  const std::string& host_key = target->key;

  // Built bodies are sent from where they are; a reader is read whole first.
  std::string read_body;
  // Stays null for an empty body and for a streamed multipart one, which travels through stream
  // instead.
  const std::string* body = nullptr;
  if (auto* bytes = std::get_if<std::string>(&body_)) {
    body = bytes;
  } else if (auto* reader = std::get_if<Reader>(&body_)) {
    if (auto st = ReadAll(*reader, read_body); !st)
      return errors::Fail(errors::Error::WithPrefix("http execute request: ", st.error()));
    body = &read_body;
  }
  const bool has_body = body != nullptr;
  StreamSource stream;
  stream.body = std::get_if<MultipartStream>(&body_);

  curl_slist* headers = nullptr;
  // Holds a reference to the pointer, not a copy, because headers is still null here and changes
  // with the first append. The list is thus freed on each return below, and not before the
  // transfer is over.
  struct SlistFree {
    curl_slist*& l;
    ~SlistFree() { curl_slist_free_all(l); }
  } free_headers{headers};
  for (const auto& [name, values] : header_) {
    if (!ValidHeaderName(name))
      return errors::Fail(fmt::format("http execute request: invalid header field name \"{}\"", name));
    for (const auto& v : values) {
      if (!ValidHeaderValue(v))
        return errors::Fail(fmt::format("http execute request: invalid header field value for \"{}\"", name));
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string line = name;
      line += v.empty() ? ";" : ": ";
      line += v;
      headers = curl_slist_append(headers, line.c_str());
    }
  }
  // libcurl would ask for permission to send bodies over 1 MiB and add a form
  // content type by itself; neither is wanted.
  if (!header_.contains("Expect")) headers = curl_slist_append(headers, "Expect:");
  if (!header_.contains(std::string(kContentType))) headers = curl_slist_append(headers, "Content-Type:");

  // A context that has already ended stops the request before any connection is used.
  if (ctx_.Done()) return errors::Fail("http execute request: " + ctx_.Err());

  const auto& transport = cli_.GetTransport();
  const auto& topt = transport->Options();
  auto* h = static_cast<CURL*>(transport->Acquire(host_key));
  if (h == nullptr) return errors::Fail("http execute request: cannot create a connection handle");
  // A handle is kept per host of one transport, so what depends only on
  // those is set once, when the handle is new (its private pointer still
  // unset); resetting and setting it all again cost a few percent of an
  // exchange on loopback. Everything else is set on every exchange, the
  // method's options in full, so nothing carries over from the one before.
  void* configured = nullptr;
  curl_easy_getinfo(h, CURLINFO_PRIVATE, &configured);
  // The transport's address marks a handle as configured; a new handle has a null private pointer
  // and so takes this branch.
  if (configured != transport.get()) {
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_PRIVATE, transport.get());
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(transport->Share()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // "*" matches all hosts and so switches off proxies, including those named in environment
    // variables.
    if (target->loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // A redirect is not followed; its reply is treated like any other.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The handle serves a single scheme, host and port, so one cached connection is enough.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    // libcurl counts this age in whole seconds. The division rounds down, so a count of 500 would
    // give 0; the lower bound makes it 1.
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::max<long long>(1, topt.idle_timeout.count() / 1000)));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(topt.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(topt.keep_alive.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(topt.keep_alive.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!topt.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, topt.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
  }

  Exchange ex;
  ex.ctx = &ctx_;
  char errbuf[CURL_ERROR_SIZE] = {0};

  long timeout_ms = static_cast<long>(cli_.Timeout().count());
  // The shorter of client time-out and context deadline wins: 5000 ms against 1200 ms left gives
  // 1200. A deadline that has just passed is raised to 1 ms, because libcurl reads 0 as no limit
  // at all. For the same reason a client time-out of 0 gives way to any deadline.
  if (auto deadline = ctx_.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
    left = std::max<long long>(left, 1);
    if (timeout_ms <= 0 || left < timeout_ms) timeout_ms = static_cast<long>(left);
  }

  curl_easy_setopt(h, CURLOPT_URL, uri_.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_READDATA, &stream);
  // The progress callback is switched on only for a context that can end; others skip the polling.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, ctx_.Cancellable() ? 0L : 1L);

  const char* custom = nullptr;
  // Picks the transfer mode first and overrides the method's name afterwards where the two differ.
  // A DELETE without a body, for instance, runs as a GET whose request line says DELETE; a PUT
  // runs as a POST that says PUT.
  if (method_ == "HEAD") {
    // Tells libcurl not to wait for a body, even if the reply's headers state a length.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (stream.body != nullptr) {
    // No fields: the body comes from the read callback.
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    // The known total lets libcurl send a Content-Length; OnRead has to deliver exactly this many
    // bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(stream.body->Length()));
    if (method_ != "POST") custom = method_.c_str();
  } else if (has_body || method_ == "POST" || method_ == "PUT") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets a body contain NUL bytes, which a length taken from the C string
    // would cut short.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_body ? body->size() : 0));
    // libcurl does not copy these bytes, so body must stay alive until the transfer ends. Without
    // a body an empty string is passed, since a null pointer would mean reading through the
    // callback.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, has_body ? body->data() : "");
    if (method_ != "POST") custom = method_.c_str();
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (method_ != "GET") custom = method_.c_str();
  }
  // Set even when null, which clears the name a previous exchange left on this handle.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, custom);

  CURLcode rc = curl_easy_perform(h);
  // The buffer lives on this stack: no later use of the handle may write it.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  // An exchange that failed may leave its connection in any state: close it.
  transport->Release(host_key, h, rc == CURLE_OK);

  const int code = ex.response.status_code;
  // The reply's status and headers are kept even if the body then fails, as long as the header
  // block was complete.
  if (ex.headers_done) response_ = std::move(ex.response);
  // Comes before the rc test: after a failed read libcurl knows only that a callback aborted,
  // while stream.err has the cause.
  if (stream.err) return errors::Fail(errors::Error::WithPrefix("copy file: ", std::move(*stream.err)));
  if (rc != CURLE_OK) {
    std::string cause;
    // Prefers the context's own text, then libcurl's detailed message, then the general text for
    // the code.
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx_.Done())
      cause = ctx_.Err();
    else if (errbuf[0] != '\0')
      cause = errbuf;
    else
      cause = curl_easy_strerror(rc);
    // The prefix tells how far the exchange got: "read body: " once the headers were complete, the
    // other before that.
    return errors::Fail((ex.headers_done ? "read body: " : "http execute request: ") + cause);
  }

  if (with_response_when_fail_ || (code >= 200 && code <= 300)) {
    resp_body_ = std::move(ex.body);
    return {};
  }
  // The body is quoted through ShownBody, which masks the values of known secret names and cuts
  // the text to 4096 bytes by default.
  return errors::Fail(
      fmt::format("http response rrr: method: {}. status code: {}, body: {}", method_, code, ShownBody(ex.body)));
}

}  // namespace tools::request
