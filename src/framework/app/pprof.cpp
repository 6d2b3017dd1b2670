#include "framework/app/pprof.h"

#include <dirent.h>
#include <fmt/format.h>
#include <gperftools/profiler.h>
#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/app/health.h"
#include "framework/metrics/metrics.h"
#include "framework/tools/errno_text.h"
#include "framework/tools/strings.h"
#include "framework/utils/log/log.h"

namespace framework::app {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Kernel files end their value with a newline, some with NUL padding.
std::string Trim(std::string_view s) {
  return std::string(framework::tools::TrimRight(s, std::string_view("\n \0", 3)));
}

constexpr const char* kIndex = R"(<html>
<head><title>/debug/pprof/</title></head>
<body>
/debug/pprof/<br>
<br>
<a href="cmdline">cmdline</a>: the command line of this process<br>
<a href="threads">threads</a>: every thread with its state and kernel stack<br>
<a href="heap">heap</a>: the allocator's statistics (malloc_info)<br>
<a href="profile?seconds=30">profile</a>: CPU profile (gperftools format; read with google-pprof); add ?seconds=N<br>
</body>
</html>
)";

void Cmdline(const httplib::Request&, httplib::Response& res) {
  // Arguments separated by NUL bytes, without the final one.
  std::string cmd = ReadAll("/proc/self/cmdline");
  if (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  res.set_content(cmd, "text/plain; charset=utf-8");
}

void Threads(const httplib::Request&, httplib::Response& res) {
  std::vector<long> tids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* ent = ::readdir(dir)) {
      if (ent->d_name[0] == '.') continue;
      tids.push_back(std::strtol(ent->d_name, nullptr, 10));
    }
    ::closedir(dir);
  }
  std::sort(tids.begin(), tids.end());
  std::string out = "threads: " + std::to_string(tids.size()) + "\n";
  for (long tid : tids) {
    std::string base = "/proc/self/task/" + std::to_string(tid) + "/";
    std::string state;
    std::istringstream status(ReadAll(base + "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) state = Trim(line.substr(6));
    }
    auto first = state.find_first_not_of(" \t");
    if (first != std::string::npos) state = state.substr(first);
    out += fmt::format("\nthread {} [{}] {}", tid, Trim(ReadAll(base + "comm")), state);
    std::string wchan = Trim(ReadAll(base + "wchan"));
    if (!wchan.empty() && wchan != "0") out += " wchan=" + wchan;
    out += "\n";
    std::string stack = ReadAll(base + "stack");  // readable with root rights only
    if (!stack.empty()) out += stack;
  }
  res.set_content(out, "text/plain; charset=utf-8");
}

void Heap(const httplib::Request&, httplib::Response& res) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = ::open_memstream(&buf, &len);
  if (f == nullptr) {
    res.status = 500;
    res.set_content(std::string("open_memstream: ") + framework::tools::ErrnoText(errno) + "\n", "text/plain");
    return;
  }
  int rc = ::malloc_info(0, f);
  std::fclose(f);
  std::string xml(buf, len);
  std::free(buf);
  if (rc != 0) {
    res.status = 500;
    res.set_content("malloc_info failed\n", "text/plain");
    return;
  }
  res.set_content(xml, "text/xml; charset=utf-8");
}

std::atomic<bool> g_profiling{false};

bool IsLoopback(const std::string& ip) {
  return ip.rfind("127.", 0) == 0 || ip == "::1" || ip.rfind("::ffff:127.", 0) == 0;
}

void Profile(const httplib::Request& req, httplib::Response& res) {
  // Like the usual profiling endpoint: a missing or bad value means 30.
  long long seconds = 30;
  if (req.has_param("seconds")) {
    std::string v = req.get_param_value("seconds");
    long long n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && p == v.data() + v.size() && n > 0) seconds = n;
  }
  if (g_profiling.exchange(true)) {
    res.status = 500;
    res.set_content("Could not enable CPU profiling: cpu profiling already in use\n", "text/plain");
    return;
  }
  std::error_code fsec;
  std::string path = (std::filesystem::temp_directory_path(fsec) / "stelvo-cpu-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    g_profiling = false;
    res.status = 500;
    res.set_content(std::string("Could not enable CPU profiling: ") + framework::tools::ErrnoText(errno) + "\n",
                    "text/plain");
    return;
  }
  ::close(fd);
  if (ProfilerStart(path.c_str()) == 0) {
    ::unlink(path.c_str());
    g_profiling = false;
    res.status = 500;
    res.set_content("Could not enable CPU profiling: the profiler did not start\n", "text/plain");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ProfilerStop();
  std::string data = ReadAll(path);
  ::unlink(path.c_str());
  g_profiling = false;
  res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
  res.set_content(data, "application/octet-stream");
}

}  // namespace

errors::Result<std::string> StartDebugListener(std::uint16_t port, const std::string& host) {
  std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  // Lives as long as the process: its thread never ends while it runs.
  auto* server = new httplib::Server();
  // A monitoring host let in by the address reads health and metrics only.
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/debug/pprof", 0) != 0 || IsLoopback(req.remote_addr)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.status = 403;
    res.set_content("profiling pages answer loopback peers only\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server->Get("/healthz",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("ok\n", "text/plain"); });
  server->Get("/readyz", [](const httplib::Request&, httplib::Response& res) {
    auto report = CheckReady();
    res.status = report.ready ? 200 : 503;
    res.set_content(ReadyJSON(report), "application/json");
  });
  server->Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics::Text(), "text/plain; version=0.0.4; charset=utf-8");
  });
  server->Get("/debug/pprof",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/debug/pprof/"); });
  server->Get("/debug/pprof/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kIndex, "text/html; charset=utf-8");
  });
  server->Get("/debug/pprof/cmdline", Cmdline);
  server->Get("/debug/pprof/threads", Threads);
  server->Get("/debug/pprof/heap", Heap);
  server->Get("/debug/pprof/profile", Profile);

  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second
  // process bind the same port and silently share its connections.
  server->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  if (!server->bind_to_port(host, port)) {
    int err = errno;
    delete server;
    return errors::Fail("listen tcp " + addr + ": " + (err ? framework::tools::ErrnoText(err) : "cannot bind"));
  }
  try {
    std::thread([server, addr] {
      server->listen_after_bind();
      log::Fatal({}, "listen tcp ", addr, ": the profiling listener stopped");
    }).detach();
  } catch (const std::system_error& e) {
    delete server;
    return errors::Fail(std::string("start profiling listener: ") + e.what());
  }
  return addr;
}

}  // namespace framework::app
