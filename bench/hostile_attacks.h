#pragma once
// Hostile clients of the web API, each running over and over until told to
// stop (and never more than a fixed number of times), counting what the
// server answered.
#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.h"

namespace hostile {

using Clock = std::chrono::steady_clock;
using Json = framework::json::Json;

// The answers one kind of attack got: "http 431", "status 4", ...
class Tally {
 public:
  void Add(const std::string& what) {
    std::lock_guard lock(mu_);
    ++counts_[what];
  }
  void Max(const std::string& what, std::uint64_t v) {
    std::lock_guard lock(mu_);
    counts_[what] = std::max(counts_[what], v);
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& [what, n] : counts_) out += (out.empty() ? "" : ", ") + what + " " + std::to_string(n);
    return out.empty() ? "nothing" : out;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> counts_;
};

// Most attacks end long before this; it bounds a loop whose answers come
// back at once.
inline constexpr int kMaxRounds = 1'000'000;

inline void Count(Tally& t, const rawhttp::Answer& a) {
  if (a.http == 0) {
    t.Add("no answer");
  } else if (a.code >= 0) {
    t.Add("status " + std::to_string(a.code));
  } else {
    t.Add("http " + std::to_string(a.http));
  }
}

inline std::string Head(const std::string& method_path, const std::string& token, const std::string& type,
                        std::size_t length) {
  std::string h = method_path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty()) h += "Token: " + token + "\r\n";
  if (!type.empty()) h += "Content-Type: " + type + "\r\n";
  return h + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// One request per connection, `body` sent whole, the answer read.
inline void RepeatRequest(const std::atomic<bool>& stop, Tally& t, const std::string& request) {
  for (int i = 0; i < kMaxRounds && !stop.load(std::memory_order_relaxed); ++i) {
    const int fd = rawhttp::Dial("127.0.0.1", true);
    if (fd < 0) {
      t.Add("no connection");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    (void)rawhttp::SendAll(fd, request);  // the server may answer and close before the end
    Count(t, rawhttp::ReadAnswer(fd));
    ::close(fd);
  }
}

// A JSON array of empty objects of exactly `bytes` bytes, anonymous, to the
// log-in.
inline std::string BigJsonRequest(std::size_t bytes) {
  std::string body = "[{}";
  while (body.size() + 4 <= bytes) body += ",{}";
  body += std::string(bytes - body.size() - 1, ' ') + "]";
  return Head("POST /site/login", "", "application/json", body.size()) + body;
}

// A request head of `count` header lines.
inline std::string ManyHeadersRequest(int count) {
  std::string h = "POST /site/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  for (int i = 0; i < count; ++i) h += "X-Filler-" + std::to_string(i) + ": x\r\n";
  return h + "Content-Length: 2\r\n\r\n{}";
}

// One request per connection: `head`, then `open`, then `bytes` bytes of
// `fill` streamed from a small buffer, then `close`; counts the answers.
inline void StreamedBodies(const std::atomic<bool>& stop, Tally& t, const std::string& head, const std::string& open,
                           std::size_t bytes, char fill, const std::string& close) {
  const std::string chunk(1u << 20, fill);
  for (int i = 0; i < kMaxRounds && !stop.load(std::memory_order_relaxed); ++i) {
    const int fd = rawhttp::Dial("127.0.0.1", true, std::chrono::seconds(10));
    if (fd < 0) {
      t.Add("no connection");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    bool sent = rawhttp::SendAll(fd, head) && rawhttp::SendAll(fd, open);
    for (std::size_t left = bytes; sent && left > 0 && !stop.load(std::memory_order_relaxed);) {
      const std::size_t n = std::min(left, chunk.size());
      sent = rawhttp::SendAll(fd, std::string_view(chunk).substr(0, n));
      left -= n;
    }
    if (sent) sent = rawhttp::SendAll(fd, close);
    if (!sent) t.Add("cut off while sending");
    Count(t, rawhttp::ReadAnswer(fd));
    ::close(fd);
  }
}

// A multipart form whose one file part holds `bytes` bytes, streamed from a
// small buffer to an audited route.
inline void BigFilePart(const std::atomic<bool>& stop, Tally& t, const std::string& path, const std::string& token,
                        std::size_t bytes) {
  const std::string boundary = "hostile-boundary-7f3a";
  const std::string open = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"logo.png\"\r\n"
                           "Content-Type: image/png\r\n\r\n";
  const std::string close = "\r\n--" + boundary + "--\r\n";
  const std::string head =
      Head("POST " + path, token, "multipart/form-data; boundary=" + boundary, open.size() + bytes + close.size());
  StreamedBodies(stop, t, head, open, bytes, 'P', close);
}

// A logged-in list page with the given body, over one keep-alive
// connection; counts the answers and the most rows one page held.
inline void ListPages(const std::atomic<bool>& stop, Tally& t, const std::string& path, const std::string& token,
                      const std::string& body) {
  httplib::Client client("127.0.0.1", e2e::kApiPort);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(30, 0);
  const httplib::Headers headers{{"Token", token}};
  for (int i = 0; i < kMaxRounds && !stop.load(std::memory_order_relaxed); ++i) {
    auto r = client.Post(path, headers, body, "application/json");
    if (!r) {
      t.Add("no answer");
      continue;
    }
    auto j = framework::json::Parse(r->body);
    if (!j || !j->is_object() || !(*j)["status"].is_number_integer()) {
      t.Add("http " + std::to_string(r->status));
      continue;
    }
    t.Add("status " + std::to_string((*j)["status"].get<long long>()));
    // A page's rows: the data itself or its longest list.
    const Json& data = (*j)["data"];
    if (data.is_array()) t.Max("most rows", data.size());
    if (data.is_object()) {
      for (const auto& [key, v] : data.items()) {
        if (v.is_array()) t.Max("most rows", v.size());
      }
    }
  }
}

// Requests over one keep-alive connection, each with a new random session
// token: a caller named by its token would be a new one with nothing owed
// every time.
inline void RotatingTokens(const std::atomic<bool>& stop, Tally& t, const std::string& path, const std::string& body) {
  httplib::Client client("127.0.0.1", e2e::kApiPort);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(30, 0);
  std::mt19937_64 random{std::random_device{}()};
  for (int i = 0; i < kMaxRounds && !stop.load(std::memory_order_relaxed); ++i) {
    char token[33];
    std::snprintf(token, sizeof token, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    auto r = client.Post(path, {{"Token", token}}, body, "application/json");
    if (!r) {
      t.Add("no answer");
      continue;
    }
    auto j = framework::json::Parse(r->body);
    if (j && j->is_object() && (*j)["status"].is_number_integer()) {
      t.Add("status " + std::to_string((*j)["status"].get<long long>()));
    } else {
      t.Add("http " + std::to_string(r->status));
    }
  }
}

// A body of `bytes` bytes, streamed from a small buffer, to a path no route
// serves; one request per connection.
inline void UnroutedBody(const std::atomic<bool>& stop, Tally& t, const std::string& method_path, std::size_t bytes) {
  StreamedBodies(stop, t, Head(method_path, "", "application/octet-stream", bytes), "", bytes, '0', "");
}

// Connections that send a request one byte a second: the head (slow
// heads) or, after a whole head, the body (slow bodies). A connection the
// server ends is opened again a second later.
class Trickle {
 public:
  Trickle(std::string from, int connections, std::string request, std::size_t trickle_from)
      : from_(std::move(from)),
        slots_(static_cast<std::size_t>(connections)),
        request_(std::move(request)),
        start_(trickle_from) {}

  void Run(const std::atomic<bool>& stop) {
    std::vector<pollfd> fds;
    for (int round = 0; round < kMaxRounds && !stop.load(std::memory_order_relaxed); ++round) {
      const auto now = Clock::now();
      std::uint64_t open = 0;
      for (auto& s : slots_) {
        if (s.fd < 0 && now >= s.next) Open(s, now);
        if (s.fd < 0) continue;
        ++open;
        if (now >= s.next && s.sent < request_.size()) {
          // The head up to where trickling starts goes at once.
          const std::size_t n = s.sent < start_ ? start_ - s.sent : 1;
          const ssize_t w = ::send(s.fd, request_.data() + s.sent, n, MSG_NOSIGNAL);
          if (w > 0) {
            s.sent += static_cast<std::size_t>(w);
            s.next = now + std::chrono::seconds(1);
          } else if (errno != EAGAIN && errno != ENOTCONN) {
            End(s, now);
          }
        }
      }
      tally.Max("most open at once", open);
      fds.clear();
      for (const auto& s : slots_) {
        if (s.fd >= 0) fds.push_back({.fd = s.fd, .events = POLLIN, .revents = 0});
      }
      ::poll(fds.data(), fds.size(), 100);
      std::size_t k = 0;
      for (auto& s : slots_) {
        if (s.fd < 0) continue;
        const short ev = fds[k++].revents;
        if (ev == 0) continue;
        char buf[512];
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 ")) {
          tally.Add("answered " + std::string(buf + 9, 3));
        }
        if (n == 0 || (n < 0 && errno != EAGAIN) || (ev & (POLLHUP | POLLERR)) != 0) End(s, Clock::now());
      }
    }
    for (auto& s : slots_) {
      if (s.fd >= 0) ::close(s.fd);
      s.fd = -1;
    }
  }

  Tally tally;

 private:
  struct Slot {
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point next{}, opened{};
  };

  void Open(Slot& s, Clock::time_point now) {
    s.fd = rawhttp::Dial(from_.c_str(), false);
    s.sent = 0;
    s.opened = now;
    s.next = now;
    if (s.fd < 0) {
      tally.Add("not opened");
      s.next = now + std::chrono::seconds(1);
    } else {
      tally.Add("opened");
    }
  }

  void End(Slot& s, Clock::time_point now) {
    ::close(s.fd);
    s.fd = -1;
    const auto lived = now - s.opened;
    tally.Add(lived < std::chrono::seconds(1) ? "ended within 1 s" : "ended later");
    tally.Max("longest lived (s)",
              static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(lived).count()));
    s.next = now + std::chrono::seconds(1);
  }

  std::string from_;
  std::vector<Slot> slots_;
  std::string request_;
  std::size_t start_;
};

}  // namespace hostile
