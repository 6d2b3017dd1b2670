// Requests per second of GetRecordStatus through our device client against
// a bare libcurl loop (one reused easy handle per thread, body read, nothing
// decoded), 8 threads each driving its own fake device, side by side.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recorddevice/fake_device.h"
#include "framework/tools/md5.h"
#include "framework/utils/log/log.h"
#include "tools/recorddevice/record_device.h"
#include "tools/request/client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 8;
constexpr auto kRound = std::chrono::milliseconds(1500);
constexpr int kRounds = 3;
constexpr double kGoal = 0.8;

// Returning the full byte count tells libcurl that the chunk was taken; any other number would
// make it abort the transfer with a write error. A body may arrive in several chunks, hence the
// append.
size_t Discard(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Runs work(thread index) on every thread for one round; answers calls/s.
template <typename Work>
double Round(Work work) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Counted locally and added once at the end, so that the threads do not contend for one
      // shared counter inside the timed loop.
      long mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (work(t))
          ++mine;
        else
          ++failures;
      }
      calls += mine;
    });
  }
  std::this_thread::sleep_for(kRound);
  stop = true;
  for (auto& th : threads) th.join();
  // Read after the joins, because calls still running when the flag went up are counted too:
  // 12,000 calls over 1.6 s make 7,500 calls/s, not the 8,000 that kRound alone would give.
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures.load() > 0) std::fprintf(stderr, "failures: %ld\n", failures.load());
  return static_cast<double>(calls.load()) / secs;
}

}  // namespace

int main() {
  framework::log::SetLevel(framework::log::Level::Warn);
  tools::request::GlobalInit();

  std::vector<std::unique_ptr<fakes::FakeRecordDevice>> devices;
  std::vector<std::unique_ptr<tools::recorddevice::RecordDevice>> sessions;
  tools::request::Context ctx;
  for (int i = 0; i < kThreads; ++i) {
    fakes::FakeRecordDevice::Options o;
    o.keep_log = false;
    devices.push_back(std::make_unique<fakes::FakeRecordDevice>(o));
    if (auto st = devices.back()->Start(); !st) {
      std::fprintf(stderr, "start fake device: %s\n", st.error().Text().c_str());
      return 1;
    }
    sessions.push_back(std::make_unique<tools::recorddevice::RecordDevice>(
        devices.back()->Address(), framework::tools::Md5("admin"), framework::tools::Md5("admin"),
        tools::request::NewClient()));
    if (auto login = sessions.back()->Login(ctx); !login) {
      std::fprintf(stderr, "login: %s\n", login.error().Text().c_str());
      return 1;
    }
  }

  // The reference: one easy handle per thread, reused for every call.
  std::vector<CURL*> handles;
  // bodies has its final size from the start, since each handle keeps a pointer to its element and
  // a reallocation would leave that pointer dangling. libcurl copies the URL, so urls may grow.
  std::vector<std::string> urls, bodies(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    urls.push_back("http://" + devices[i]->Address() +
                   "/sdk/GetRecordStatus?channel=0&stream=main&token=" + sessions[i]->Token());
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, urls[i].c_str());
    // Signals are process-wide, so libcurl must not use them for time-outs while several threads
    // run transfers.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[i]);
    handles.push_back(h);
  }
  auto bare = [&](int t) {
    // Without this the last call's body would stay in the buffer, which would grow with every call
    // and let an empty reply pass the check below.
    bodies[t].clear();
    if (curl_easy_perform(handles[t]) != CURLE_OK) return false;
    long code = 0;
    curl_easy_getinfo(handles[t], CURLINFO_RESPONSE_CODE, &code);
    return code == 200 && !bodies[t].empty();
  };
  auto ours = [&](int t) { return sessions[t]->GetRecordStatus(ctx, 0, "main").has_value(); };

  double best_ref = 0, best_ours = 0;
  // The results are thrown away, so that opening the first connections falls outside the measured
  // rounds.
  Round(bare);  // warm up both
  Round(ours);
  for (int r = 0; r < kRounds; ++r) {
    double ref = Round(bare);
    double mine = Round(ours);
    std::printf("round %d: bare libcurl %.0f req/s, device client %.0f req/s\n", r + 1, ref, mine);
    // Each side keeps its own best round, not necessarily the same one: 42,000 for libcurl in
    // round 2 and 36,000 for the client in round 3 give a ratio of 0.86.
    best_ref = std::max(best_ref, ref);
    best_ours = std::max(best_ours, mine);
  }
  for (CURL* h : handles) curl_easy_cleanup(h);
  double ratio = best_ref > 0 ? best_ours / best_ref : 0;
  std::printf("device_client: ratio %.2f (goal %.2f)\n", ratio, kGoal);
  return 0;
}
