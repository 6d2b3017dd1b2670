// Load on the real server: 200 concurrent logged-in clients on a mixed
// workload ("/devices/list", "/record/list", "/record/detail",
// "/record/share-status") against the binary with MariaDB and Redis; then
// the reference: from 200 threads in this process, exactly the calls the
// handlers make (the session lookup, the helper operations with their device
// fan-out, the course-access query, and for the audited route the renewal
// and the audit record), on the same data with the same route mix. The
// ratio (successful HTTP requests/s over reference rounds/s) is the cost of
// HTTP, the middleware chain and JSON over the business layer.
//
//   api_load [seconds per side, default 60] [clients, default 200]
//
// The server binary: $STELVO_E2E_BINARY, else the one of this build tree.
// Also prints the server's resident memory at idle after start and its peak
// during the run.
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e/api_client.h"
#include "e2e/server_process.h"
#include "fakes/mqtt/sso.h"
#include "fakes/recorddevice/fake_device.h"
#include "framework/config/config.h"
#include "framework/utils/log/log.h"
#include "internal/dao/dao.h"
#include "internal/helper/helper.h"
#include "internal/helper/session_user.h"
#include "internal/model/audit_log.h"
#include "internal/model/course.h"
#include "support/services.h"
#include "tools/api/context.h"
#include "tools/db/redis_client.h"
#include "tools/netdisk/client.h"
#include "tools/netdisk/settings.h"

namespace {

using framework::json::Json;
using Clock = std::chrono::steady_clock;

// A Redis database of its own: the end-to-end walk empties 13 when it starts.
constexpr int kRedisDb = 11;
constexpr int kDevices = 10;
constexpr int kCourses = 200;
constexpr const char* kRoutes[] = {"/devices/list", "/record/list", "/record/detail", "/record/share-status"};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "api_load: %s\n", what.c_str());
  std::_Exit(1);
}

// Resident memory of a process in MiB: "VmRSS" now or "VmHWM" (peak).
double MemoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// The figures swing with the other work on the machine: printed beside them.
double LoadAverage() {
  double one = -1;
  return ::getloadavg(&one, 1) == 1 ? one : -1;
}

struct Sample {
  std::uint64_t ok = 0, failed = 0;
  std::vector<double> latencies_ms;
  std::vector<double> route_ms[std::size(kRoutes)];  // the same, split by route
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

Sample Merge(const std::vector<Sample>& per) {
  Sample all;
  for (const auto& s : per) {
    all.ok += s.ok;
    all.failed += s.failed;
    all.latencies_ms.insert(all.latencies_ms.end(), s.latencies_ms.begin(), s.latencies_ms.end());
    for (std::size_t r = 0; r < std::size(kRoutes); ++r) {
      all.route_ms[r].insert(all.route_ms[r].end(), s.route_ms[r].begin(), s.route_ms[r].end());
    }
  }
  return all;
}

// Where the time goes: each route's share of the calls and its latencies.
void PrintRoutes(const char* side, const Sample& s) {
  for (std::size_t r = 0; r < std::size(kRoutes); ++r) {
    std::printf("  %s %-22s %7zu calls, p50 %6.1f ms, p99 %6.1f ms\n", side, kRoutes[r], s.route_ms[r].size(),
                Percentile(s.route_ms[r], 0.50), Percentile(s.route_ms[r], 0.99));
  }
}

Json Body(int route, const std::string& course) {
  if (route == 0 || route == 1) return Json::object();
  return Json{{"record_id", course}};
}

// The HTTP side: each client its own keep-alive connection and session.
Sample RunHttp(const std::vector<std::string>& tokens, const std::vector<std::string>& courses,
               std::chrono::seconds duration) {
  std::vector<Sample> per(tokens.size());
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", e2e::kApiPort);
      client.set_keep_alive(true);
      // The client writes a request's headers and body apart; with Nagle on,
      // the body waits for the server's delayed ACK (40 ms), as no browser's
      // or curl's request does.
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30, 0);
      httplib::Headers headers{{"Token", tokens[i]}};
      for (std::size_t n = i; !stop.load(std::memory_order_relaxed); ++n) {
        const int route = static_cast<int>(n % 4);
        const std::string body = framework::json::Dump(Body(route, courses[n % courses.size()]));
        const auto start = Clock::now();
        auto r = client.Post(kRoutes[route], headers, body, "application/json");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bool ok = false;
        if (r && r->status == 200) {
          auto j = framework::json::Parse(r->body);
          ok = j && j->is_object() && (*j)["status"] == 0;
        }
        ++(ok ? per[i].ok : per[i].failed);
        per[i].latencies_ms.push_back(ms);
        per[i].route_ms[route].push_back(ms);
      }
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  threads.clear();
  return Merge(per);
}

// The reference side: the handlers' calls without HTTP.
Sample RunReference(internal::dao::Dao& dao, internal::helper::Helper& helper, const std::vector<std::string>& tokens,
                    const std::vector<std::string>& courses, std::chrono::seconds duration) {
  std::vector<Sample> per(tokens.size());
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] {
      for (std::size_t n = i; !stop.load(std::memory_order_relaxed); ++n) {
        const int route = static_cast<int>(n % 4);
        const std::string& course = courses[n % courses.size()];
        const auto start = Clock::now();
        bool ok = false;
        auto user = dao.GetUserByToken(tokens[i]);
        if (user) {
          auto ctx = tools::api::Context::Detached();
          ctx.Set("user", *user);
          ctx.Set("token", tokens[i]);
          switch (route) {
            case 0:
              ok = helper.DeviceList(ctx, {}).has_value();
              break;
            case 1:
              ok = helper.RecordList(ctx, {}).has_value();
              break;
            case 2: {
              auto outside = dao.CoursesOutsideReach({course}, user->CanShowAllCourse(), user->UserSn);
              auto item = outside && outside->empty() ? helper.RecordDetail(ctx, {course})
                                                      : decltype(helper.RecordDetail(ctx, {course})){};
              ok = outside && item && dao.AddTokenExpiredTime(tokens[i]).has_value();
              if (ok) {
                internal::model::AuditLog entry;
                entry.UserID = user->ID;
                entry.Username = user->UserName;
                entry.Action = "查看录播详情";
                entry.Payload = framework::json::Dump(Json{{"record_id", course}});
                entry.Response = framework::json::Dump(Json(*item));
                entry.IP = "127.0.0.1";
                ok = helper.SaveLog(ctx, entry).has_value();
              }
              break;
            }
            default:
              ok = helper.ShareStatus(ctx, {course}).has_value();
          }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++(ok ? per[i].ok : per[i].failed);
        per[i].latencies_ms.push_back(ms);
        per[i].route_ms[route].push_back(ms);
      }
    });
  }
  std::this_thread::sleep_for(duration);
  stop = true;
  threads.clear();
  return Merge(per);
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 60);
  const int clients = argc > 2 ? std::atoi(argv[2]) : 200;
  framework::log::SetLevel(framework::log::Level::Warn);
  // The migrations are read from the source tree.
  ::setenv("STELVO_SOURCE_DIR", STELVO_SOURCE_TREE, 0);

  e2e::PrivateDatabase database("mysql");
  if (auto st = database.Create(); !st) Die(st.error().Text());
  {
    const auto r = testsupport::Redis();
    framework::config::Store store;
    (void)store.LoadText(fmt::format("redis:\n  address: \"{}:{}\"\n  password: \"{}\"\n  db: {}\n", r.host, r.port,
                                     r.password, kRedisDb));
    auto redis = tools::db::NewRedisClient("redis", &store);
    if (!redis || !(*redis)->Do({"FLUSHDB"})) Die("cannot empty the Redis database");
  }
  const auto mqtt = testsupport::Mqtt();
  fakes::FakeSso sso({mqtt.host, mqtt.port, mqtt.sso_user, mqtt.sso_password});
  if (!sso.Start()) Die("fake sign-on peer");
  const std::string password = e2e::RandomSecret(12);
  sso.AddUser({"teacher", password, 42, "李老师", "9005,9006,9008", 1});

  e2e::ServerSettings settings;
  settings.database = database.Name();
  settings.redis_db = kRedisDb;
  e2e::ServerProcess server(settings);
  if (auto st = server.Start(); !st) Die(st.error().Text());

  e2e::ApiClient api(e2e::kApiPort);
  e2e::Answer login;
  for (int i = 0; i < 3 && login.Code() != 0; ++i) {
    login = api.Post("/site/login-without-captcha", Json{{"username", "teacher"}, {"password", password}});
  }
  if (login.Code() != 0) Die("log-in failed: " + login.body);
  api.SetToken(login.Data()["token"].get<std::string>());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double idle_rss = MemoryMiB(server.Pid(), "VmRSS");

  // The same stores in this process, for the data and the reference.
  if (!framework::config::Default().LoadText(server.ConfigText())) Die("configuration");
  internal::dao::InitDao("mysql", "redis");
  auto& dao = *internal::dao::GetDao();
  auto& store = framework::config::Default();
  auto keys = tools::netdisk::AppKeysFromConfig(store);
  auto helper =
      internal::helper::NewHelper(tools::netdisk::NewNetdiskClient(keys.app_key, keys.secret_key, keys.sign_key,
                                                                   tools::netdisk::SettingsFromConfig(store)),
                                  dao);

  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> devices;
  for (int i = 0; i < kDevices; ++i) {
    fakes::FakeRecordDevice::Options o;
    o.device_id = 5000 + i;
    o.keep_log = false;
    devices.push_back(std::make_unique<fakes::FakeRecordDevice>(o));
    if (!devices.back()->Start()) Die("fake device");
    e2e::Answer added = api.Post("/devices/add", Json{{"dev_id", std::to_string(o.device_id)},
                                                      {"ip", devices.back()->Address()},
                                                      {"name", fmt::format("教室 {}", i)},
                                                      {"position", ""},
                                                      {"username", o.username},
                                                      {"password", o.password}});
    if (added.Code() != 0) Die("add device: " + added.body);
  }
  std::vector<std::string> courses;
  for (int i = 0; i < kCourses; ++i) {
    internal::model::Course c;
    c.SN = fmt::format("2024030108{:04d}", i);
    c.Name = fmt::format("课程 {}", i);
    c.TeacherSN = "T01";
    c.TeacherName = "李老师";
    c.StartedAt = std::chrono::system_clock::now();
    if (auto st = dao.SaveCourse(c.SN, c); !st) Die("save course: " + st.error().Text());
    courses.push_back(c.SN);
  }
  // Sessions as the log-in leaves them, one per client.
  std::vector<std::string> tokens;
  for (int i = 0; i < clients; ++i) {
    auto user = dao.GetUserByToken(api.Token());
    if (!user) Die("session");
    internal::protocol::SiteLoginResponse s;
    s.Token = fmt::format("load-{}-{}", i, e2e::RandomSecret(16));
    s.Expire = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch() +
                                                                std::chrono::hours(2))
                   .count();
    s.User = *user;
    if (!dao.SetUserToken(s)) Die("store session");
    tokens.push_back(s.Token);
  }

  const double load_before = LoadAverage();
  const Sample http = RunHttp(tokens, courses, duration);
  const double peak_rss = MemoryMiB(server.Pid(), "VmHWM");
  auto done = server.Terminate();
  const Sample reference = RunReference(dao, *helper, tokens, courses, duration);

  const double secs = static_cast<double>(duration.count());
  const double http_rate = static_cast<double>(http.ok) / secs;
  const double ref_rate = static_cast<double>(reference.ok) / secs;
  std::printf("http: %llu ok, %llu failed, %.0f req/s, p50 %.1f ms, p99 %.1f ms\n",
              static_cast<unsigned long long>(http.ok), static_cast<unsigned long long>(http.failed), http_rate,
              Percentile(http.latencies_ms, 0.50), Percentile(http.latencies_ms, 0.99));
  PrintRoutes("http", http);
  std::printf("reference: %llu ok, %llu failed, %.0f rounds/s, p50 %.1f ms, p99 %.1f ms\n",
              static_cast<unsigned long long>(reference.ok), static_cast<unsigned long long>(reference.failed),
              ref_rate, Percentile(reference.latencies_ms, 0.50), Percentile(reference.latencies_ms, 0.99));
  PrintRoutes("reference", reference);
  std::printf("load average (1 min): %.1f before, %.1f after both sides\n", load_before, LoadAverage());
  std::printf("server RSS: idle %.1f MiB (goal < 48), peak %.1f MiB (goal < 128); exit status %d\n", idle_rss, peak_rss,
              done.status);
  std::printf("api_load: p99 %.1f ms (goal ≤ 50)\n", Percentile(http.latencies_ms, 0.99));
  std::printf("api_load: ratio %.2f (goal ≥ 0.6)\n", ref_rate > 0 ? http_rate / ref_rate : 0.0);
  std::fflush(stdout);
  std::_Exit(0);
}
