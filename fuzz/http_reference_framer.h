#pragma once
// A second, independent reading of an HTTP/1.1 request stream, written
// from RFC 9112 alone (no code shared with the server): where each request
// ends (section 6.3: Transfer-Encoding with chunked last, else
// Content-Length, both present or an invalid length refused), the chunked
// coding (section 7.1) and where the connection may end (section 9.3). The
// framing fuzz target holds the server's requests against it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz::reference {

struct Message {
  std::string method, target, body;
  // False for the last message when the stream ends inside its body.
  bool body_complete = true;
  // The server may end the connection after it ("Connection: close", or
  // HTTP/1.0).
  bool may_end = false;
};

struct Framing {
  std::vector<Message> messages;
  // The stream holds a request that must be refused after the messages.
  bool refused = false;
  // When its head was sound and its body broke: that request's head (the
  // server may have started it before it saw the body fail).
  std::optional<Message> refused_head;
};

namespace detail {

inline bool IsTchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
inline bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTchar(c)) return false;
  }
  return true;
}
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
inline std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
// The comma-separated elements of a field value, blanks cut.
inline std::vector<std::string_view> Elements(std::string_view v) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const auto comma = v.find(',', at);
    out.push_back(TrimOws(v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
    if (comma == std::string_view::npos) return out;
    at = comma + 1;
  }
}

enum class Line { kDone, kMore, kBad };

// One line ended by CRLF at in[pos]; a bare LF is refused.
inline Line TakeLine(std::string_view in, std::size_t& pos, std::string_view& line) {
  const auto lf = in.find('\n', pos);
  if (lf == std::string_view::npos) return Line::kMore;
  if (lf == pos || in[lf - 1] != '\r') return Line::kBad;
  line = in.substr(pos, lf - 1 - pos);
  pos = lf + 1;
  return line.find('\r') == std::string_view::npos ? Line::kDone : Line::kBad;
}

// chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS value ] ). Recipients
// ignore the extensions they do not know, so only what could move the
// line's end counts here: after the size, nothing or a ";" (blanks
// before it allowed), and no control byte but HTAB.
inline bool ChunkExtensions(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return true;
  if (s[i] != ';') return false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// A field line: token name, colon, value without CR, LF or NUL; a line
// that begins with a blank (obsolete folding) is refused.
inline bool FieldLine(std::string_view line, std::string& name, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
  name = Lower(line.substr(0, colon));
  value = TrimOws(line.substr(colon + 1));
  return value.find('\0') == std::string_view::npos;
}

enum class Body { kDone, kMore, kBad };

// A chunked body from in[pos]; on kDone pos is past the trailer section.
inline Body Chunked(std::string_view in, std::size_t& pos, std::string& body) {
  while (true) {
    std::string_view line;
    const Line l = TakeLine(in, pos, line);
    if (l != Line::kDone) return l == Line::kMore ? Body::kMore : Body::kBad;
    std::size_t digits = 0;
    std::uint64_t size = 0;
    for (; digits < line.size(); ++digits) {
      const char c = line[digits];
      int v = -1;
      if (c >= '0' && c <= '9') v = c - '0';
      if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      if (v < 0) break;
      if (size > (std::uint64_t{1} << 40)) return Body::kBad;  // past any body we can hold
      size = size * 16 + static_cast<std::uint64_t>(v);
    }
    if (digits == 0 || !ChunkExtensions(line.substr(digits))) return Body::kBad;
    if (size == 0) break;
    if (in.size() - pos < size) return Body::kMore;
    body.append(in.substr(pos, size));
    pos += size;
    if (in.size() - pos < 2) return in.substr(pos) == "\r" || pos == in.size() ? Body::kMore : Body::kBad;
    if (in.substr(pos, 2) != "\r\n") return Body::kBad;
    pos += 2;
  }
  // trailer-section CRLF
  while (true) {
    std::string_view line;
    const Line l = TakeLine(in, pos, line);
    if (l != Line::kDone) return l == Line::kMore ? Body::kMore : Body::kBad;
    if (line.empty()) return Body::kDone;
    std::string name;
    std::string_view value;
    if (!FieldLine(line, name, value)) return Body::kBad;
  }
}

}  // namespace detail

inline Framing Frame(std::string_view in) {
  using namespace detail;
  Framing f;
  std::size_t pos = 0;
  while (true) {
    // Empty lines before a request line are ignored (section 2.2).
    while (in.substr(pos).starts_with("\r\n")) pos += 2;
    if (in.substr(pos).find("\r\n\r\n") == std::string_view::npos) return f;  // no whole head yet
    auto refuse = [&f] {
      f.refused = true;
      return f;
    };
    std::string_view line;
    if (TakeLine(in, pos, line) != Line::kDone) return refuse();
    // request-line = method SP request-target SP HTTP-version
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return refuse();
    Message m;
    m.method = line.substr(0, sp1);
    m.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(m.method) || m.target.empty()) return refuse();
    for (char c : m.target) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return refuse();
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse();
    const bool http10 = version == "HTTP/1.0";

    bool has_length = false, has_coding = false, close = false;
    std::uint64_t length = 0;
    std::vector<std::string> codings;
    while (true) {
      if (TakeLine(in, pos, line) != Line::kDone) return refuse();
      if (line.empty()) break;
      std::string name;
      std::string_view value;
      if (!FieldLine(line, name, value)) return refuse();
      if (name == "content-length") {
        for (std::string_view e : Elements(value)) {
          if (e.empty() || e.find_first_not_of("0123456789") != std::string_view::npos) return refuse();
          // Any number of digits is valid; one past what 64 bits hold
          // cannot be framed and is refused (section 6.3 asks recipients
          // to guard against the overflow).
          std::uint64_t n = 0;
          for (char c : e) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (n > (UINT64_MAX - d) / 10) return refuse();
            n = n * 10 + d;
          }
          if (has_length && n != length) return refuse();
          length = n;
          has_length = true;
        }
      } else if (name == "transfer-encoding") {
        has_coding = true;
        for (std::string_view e : Elements(value)) {
          if (!e.empty()) codings.push_back(Lower(e));
        }
      } else if (name == "connection") {
        for (std::string_view e : Elements(value)) close = close || Lower(e) == "close";
      }
    }
    // Section 6.3: Transfer-Encoding beside Content-Length is refused here;
    // chunked must be the final coding of a request; HTTP/1.0 framing
    // with Transfer-Encoding is faulty (section 6.1).
    if (has_coding && (has_length || http10 || codings.empty() || codings.back() != "chunked")) return refuse();
    if (has_coding) {
      const Body b = Chunked(in, pos, m.body);
      if (b == Body::kBad) {
        f.refused_head = m;
        f.refused_head->body.clear();
        f.refused_head->body_complete = false;
        return refuse();
      }
      if (b == Body::kMore) {
        m.body_complete = false;
        f.messages.push_back(std::move(m));
        return f;
      }
    } else if (has_length) {
      if (in.size() - pos < length) {
        m.body = in.substr(pos);
        m.body_complete = false;
        f.messages.push_back(std::move(m));
        return f;
      }
      m.body = in.substr(pos, length);
      pos += length;
    }
    // Section 9.3: "close", or HTTP/1.0 without keep-alive, ends the
    // connection after this message. The framing goes on past it, so a
    // server that reads on is still held to where the next requests begin.
    m.may_end = close || http10;
    f.messages.push_back(std::move(m));
  }
}

}  // namespace fuzz::reference
