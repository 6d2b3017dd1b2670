// 200 clients each holding a handler that sleeps 2 s must all finish in
// under 3 s: one thread per connection, no head-of-line blocking.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "framework/server/kit/engine.h"

namespace kit = framework::server::kit;

int main() {
  constexpr int kClients = 200;
  kit::Options opts;
  kit::Engine engine(opts);
  // Served one after another, 200 of these sleeps would take 400 s.
  engine.Handle("GET", "/slow", {[](kit::Context& c) {
                  std::this_thread::sleep_for(std::chrono::seconds(2));  // a device that answers late
                  c.String(200, "ok");
                }});
  // Port 0 lets the system choose a free one; the clients connect to the port returned here.
  auto port = engine.Bind("127.0.0.1", 0);
  if (!port) return 1;
  std::thread serving([&] { (void)engine.Serve(); });

  std::atomic<int> ok{0};
  // Taken before the client threads start, so creating them counts towards the 3 s.
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      httplib::Client cli("127.0.0.1", *port);
      // Far above the 2 s sleep, so a delayed answer shows up as elapsed time, not as a failed
      // client.
      cli.set_read_timeout(30, 0);
      auto r = cli.Get("/slow");
      if (r && r->status == 200) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  engine.Stop();
  serving.join();
  std::printf("%d of %d clients answered in %.2f s (goal < 3 s)\n", ok.load(), kClients, elapsed);
  // One failed client makes the ratio 0; otherwise 2.4 s gives 1.25 and 3.75 s gives 0.8.
  double ratio = ok == kClients ? 3.0 / elapsed : 0.0;
  std::printf("blocking_clients: ratio %.3f (goal 1)\n", ratio);
  return 0;
}
