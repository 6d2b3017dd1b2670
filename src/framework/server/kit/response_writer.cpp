/*
 * Turns a finished Response into bytes on a ConnStream. WriteAnswer takes the headers and body
 * out, decides the framing headers itself, has the Beast serializer print the head into a string,
 * and sends that together with a text body or ahead of the file's chunks. SetRefusal only fills a
 * Response and writes nothing. Once the head is out the status cannot change, so a later failure
 * can only be reported by returning false.
 */
#include "framework/server/kit/response_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <vector>

namespace framework::server::kit {

namespace http = boost::beast::http;

namespace {

// Bounds the memory one file answer takes: a 1 MiB file goes out in four full reads through the
// same buffer.
constexpr std::size_t kFileChunk = std::size_t{256} * 1024;

// 1xx, 204 and 304 answers carry neither a body nor its length.
bool Bodyless(int status) { return status < 200 || status == 204 || status == 304; }

bool SendFileBytes(ConnStream& strm, const Response::FileBody& fb) {
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(fb.length, kFileChunk)));
  std::uint64_t sent = 0;
  while (sent < fb.length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(fb.length - sent, buf.size()));
    ssize_t n;
    do {
      // pread takes its own offset and leaves the descriptor's position alone, so answers that
      // share one open file do not disturb each other.
      n = ::pread(*fb.file.fd, buf.data(), want, static_cast<off_t>(fb.offset + sent));
    } while (n < 0 && errno == EINTR);
    // A file cut short cannot fill the promised length: the connection
    // ends rather than loop or send garbage.
    if (n <= 0) return false;
    if (!strm.WriteAll(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return false;
    sent += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

void SetRefusal(Response& resp, int status) {
  resp.Reset();
  resp.SetStatus(status);
  resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
  resp.Write(fmt::format("{} {}", status, std::string_view(http::obsolete_reason(http::int_to_status(status)))));
}

bool WriteAnswer(ConnStream& strm, Response& resp, AnswerShape shape) {
  const int status = resp.Status();
  const auto& file = resp.File();
  // An empty file counts as no file, and the length then comes from the text body.
  const bool has_file = file && file->length > 0;
  std::string body = resp.TakeBody();
  http::response<http::empty_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  bool has_type = false;
  std::string given_length;
  for (auto& [k, v] : resp.TakeHeaders()) {
    if (EqualFold(k, "Content-Length")) {
      // Set aside, since the length normally comes from what is really sent; it is used only for a
      // HEAD answer with neither file nor text.
      given_length = std::move(v);
      continue;
    }
    if (EqualFold(k, "Connection") || EqualFold(k, "Transfer-Encoding")) continue;
    has_type = has_type || EqualFold(k, "Content-Type");
    // insert, unlike set, keeps earlier fields of the same name, so repeated headers such as
    // Set-Cookie each get their line.
    res.insert(k, v);
  }
  const bool bodyless = Bodyless(status);
  if (!bodyless) {
    if (has_file) {
      if (!has_type) res.set(http::field::content_type, "application/octet-stream");
      res.content_length(file->length);
    } else if (body.empty() && !given_length.empty() && shape.head_request) {
      // A HEAD handler's own length: what the GET would send.
      res.set(http::field::content_length, given_length);
    } else {
      if (!body.empty() && !has_type) res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.content_length(body.size());
    }
  }
  if (shape.close) res.set(http::field::connection, "close");

  std::string out;
  http::response_serializer<http::empty_body> sr(res);
  // Splitting makes the serializer stop after the head, which is what is_header_done waits for.
  sr.split(true);
  boost::beast::error_code ec;
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&sr, &out](boost::beast::error_code&, const auto& buffers) {
      std::size_t n = 0;
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      // next() only shows the buffers; without consume the loop would be given the same bytes
      // again and never finish.
      sr.consume(n);
    });
  }
  if (ec) return false;
  const bool send_body = !shape.head_request && !bodyless;
  // Joined to the head so that both go out in one write.
  if (send_body && !has_file) out.append(body);
  if (!strm.WriteAll(out)) return false;
  if (send_body && has_file) return SendFileBytes(strm, *file);
  return true;
}

}  // namespace framework::server::kit
