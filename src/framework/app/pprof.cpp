/*
 * Serves health, metrics and process diagnostics on a small HTTP listener. StartDebugListener
 * builds the engine, puts a peer check in front of the routes, binds on the caller's thread so
 * that a failure to bind comes back as an error, and then serves on a detached thread. The
 * diagnostic handlers read /proc, the allocator or the CPU profiler when asked and keep no results
 * between requests. What they share is one flag, which admits a single CPU profile at a time.
 */
#include "framework/app/pprof.h"

#include <dirent.h>
#include <fmt/format.h>
#include <gperftools/profiler.h>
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
#include "framework/middleware/background.h"
#include "framework/server/kit/engine.h"
#include "framework/tools/errno_text.h"
#include "framework/tools/strings.h"
#include "framework/utils/log/log.h"

namespace framework::app {
namespace {

namespace kit = framework::server::kit;

// A file that cannot be opened gives the same empty text as an empty one. Threads relies on this,
// since a thread may end between being listed and being read.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Kernel files end their value with a newline, some with NUL padding.
std::string Trim(std::string_view s) {
  // The length is given because the set holds a NUL: taken as a plain C string it would end there,
  // and NUL padding would stay.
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

void Cmdline(kit::Context& c) {
  // Arguments separated by NUL bytes, without the final one.
  std::string cmd = ReadAll("/proc/self/cmdline");
  if (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  c.TakeData(200, "text/plain; charset=utf-8", std::move(cmd));
}

void Threads(kit::Context& c) {
  std::vector<long> tids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* ent = ::readdir(dir)) {
      // Skips the "." and ".." entries, which are no thread ids.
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
      // The prefix is 6 characters long, so "State:\tS (sleeping)" leaves "\tS (sleeping)"; Trim
      // cuts only the right end, and the leading tab goes below.
      if (line.rfind("State:", 0) == 0) state = Trim(line.substr(6));
    }
    auto first = state.find_first_not_of(" \t");
    if (first != std::string::npos) state = state.substr(first);
    out += fmt::format("\nthread {} [{}] {}", tid, Trim(ReadAll(base + "comm")), state);
    std::string wchan = Trim(ReadAll(base + "wchan"));
    // The kernel writes "0" when it has no wait location to name, so that value is left out like
    // an empty one.
    if (!wchan.empty() && wchan != "0") out += " wchan=" + wchan;
    out += "\n";
    std::string stack = ReadAll(base + "stack");  // readable with root rights only
    if (!stack.empty()) out += stack;
  }
  c.TakeData(200, "text/plain; charset=utf-8", std::move(out));
}

void Heap(kit::Context& c) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = ::open_memstream(&buf, &len);
  if (f == nullptr) {
    c.Data(500, "text/plain", std::string("open_memstream: ") + framework::tools::ErrnoText(errno) + "\n");
    return;
  }
  int rc = ::malloc_info(0, f);
  // The stream must be closed before buf and len are used: open_memstream brings them up to date
  // only on a flush or close. The buffer then belongs to the caller, who frees it.
  std::fclose(f);
  std::string xml(buf, len);
  std::free(buf);
  if (rc != 0) {
    c.Data(500, "text/plain", "malloc_info failed\n");
    return;
  }
  c.TakeData(200, "text/xml; charset=utf-8", std::move(xml));
}

// True while a CPU profile runs. The profiler is one per process, so each way out of Profile after
// the flag is taken has to clear it, or later requests would be refused for good.
std::atomic<bool> g_profiling{false};

bool IsLoopback(const std::string& ip) {
  // The last form is an IPv4 loopback peer as an IPv6 socket reports it.
  return ip.rfind("127.", 0) == 0 || ip == "::1" || ip.rfind("::ffff:127.", 0) == 0;
}

void Profile(kit::Context& c) {
  // Like the usual profiling endpoint: a missing or bad value means 30.
  long long seconds = 30;
  if (c.Req().HasQuery("seconds")) {
    std::string v = c.Query("seconds");
    long long n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The pointer test refuses trailing text: "45s" parses as 45 but stops at the "s", so the
    // default of 30 stays.
    if (ec == std::errc() && p == v.data() + v.size() && n > 0) seconds = n;
  }
  // Setting and testing in one step lets only one of two simultaneous requests through. The
  // refused one must leave the flag alone, as it belongs to the running profile.
  if (g_profiling.exchange(true)) {
    c.Data(500, "text/plain", "Could not enable CPU profiling: cpu profiling already in use\n");
    return;
  }
  std::error_code fsec;
  std::string path = (std::filesystem::temp_directory_path(fsec) / "stelvo-cpu-XXXXXX").string();
  // mkstemp replaces the X characters inside path itself, so from here on path names the real
  // file. The descriptor is not needed, because the profiler opens the file by name.
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    g_profiling = false;
    c.Data(500, "text/plain",
           std::string("Could not enable CPU profiling: ") + framework::tools::ErrnoText(errno) + "\n");
    return;
  }
  ::close(fd);
  if (ProfilerStart(path.c_str()) == 0) {
    ::unlink(path.c_str());
    g_profiling = false;
    c.Data(500, "text/plain", "Could not enable CPU profiling: the profiler did not start\n");
    return;
  }
  // The request's own thread sleeps here while the rest of the process is sampled, so the answer
  // comes only after the full length.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Stopping writes the remaining samples out, so it has to come before the file is read.
  ProfilerStop();
  std::string data = ReadAll(path);
  ::unlink(path.c_str());
  g_profiling = false;
  c.Resp().SetHeader("Content-Disposition", "attachment; filename=\"profile\"");
  c.TakeData(200, "application/octet-stream", std::move(data));
}

// The monitoring listener's limits: a few connections, heads on a
// deadline, and bodies (no route reads one) dropped only when small.
kit::Options MonitoringOptions() {
  kit::Options o;
  o.max_connections = 64;
  o.max_connections_per_address = 32;
  o.max_busy_handlers = 0;  // a profile sleeps for its length; nothing here is costly
  o.max_drain_bytes = 4096;
  o.spare_connection_threads = 2;
  o.keep_alive_timeout = std::chrono::seconds(5);
  // No other site's page may read these answers.
  o.permissive_cors = false;
  return o;
}

}  // namespace

errors::Result<std::string> StartDebugListener(std::uint16_t port, const std::string& host) {
  // A colon in the host marks an IPv6 address, whose brackets keep it apart from the port: "::1"
  // with port 6060 becomes "[::1]:6060". Bind gets the host without brackets.
  std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  // Lives as long as the process: its thread never ends while it runs.
  auto* engine = new kit::Engine(MonitoringOptions());
  // A monitoring host let in by the address reads health and metrics only.
  engine->Use([](kit::Context& c) {
    // The prefix covers the bare path that redirects as well as the pages below it.
    if (c.Req().path.starts_with("/debug/pprof") && !IsLoopback(c.Req().remote_ip))
      c.AbortWithText(403, "profiling pages answer loopback peers only\n");
  });
  engine->Handle("GET", "/healthz", {[](kit::Context& c) { c.Data(200, "text/plain", "ok\n"); }});
  engine->Handle("GET", "/readyz", {[](kit::Context& c) {
                   auto report = CheckReady();
                   // The status alone tells a probe the outcome; the body names the checks that
                   // failed.
                   c.TakeData(report.ready ? 200 : 503, "application/json", ReadyJSON(report));
                 }});
  engine->Handle("GET", "/metrics", {[](kit::Context& c) {
                   c.TakeData(200, "text/plain; version=0.0.4; charset=utf-8", metrics::Text());
                 }});
  engine->Handle("GET", "/debug/pprof", {[](kit::Context& c) {
                   c.Resp().SetHeader("Location", "/debug/pprof/");
                   c.AbortWithStatus(302);
                 }});
  engine->Handle("GET", "/debug/pprof/", {[](kit::Context& c) { c.Data(200, "text/html; charset=utf-8", kIndex); }});
  engine->Handle("GET", "/debug/pprof/cmdline", {Cmdline});
  engine->Handle("GET", "/debug/pprof/threads", {Threads});
  engine->Handle("GET", "/debug/pprof/heap", {Heap});
  engine->Handle("GET", "/debug/pprof/profile", {Profile});

  auto bound = engine->Bind(host, port);
  if (!bound) {
    // Until the thread starts, nothing else uses the engine, so both failure paths delete it. Once
    // it has started, the thread works with the engine and it must not be deleted.
    delete engine;
    return std::unexpected(bound.error());
  }
  auto started = middleware::StartDetached([engine, addr] {
    (void)engine->Serve();
    // Reached only when Serve returns, which is treated as fatal whatever its result.
    log::Fatal({}, "listen tcp ", addr, ": the profiling listener stopped");
  });
  if (!started) {
    delete engine;
    return errors::Fail("start profiling listener: " + started.error().Text());
  }
  return addr;
}

}  // namespace framework::app
