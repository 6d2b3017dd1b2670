// Behind a trusted front proxy the client's address comes from
// X-Forwarded-For; from anyone else that header is ignored.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "framework/server/kit/engine.h"
#include "framework/server/kit/trusted_proxies.h"
#include "support/raw_client.h"
#include "test_server.h"

namespace {

namespace kit = framework::server::kit;
using kittest::RawClient;
using namespace std::literals;

TEST(KitProxies, TheClientIsTheLastUntrustedHop) {
  auto trusted = kit::TrustedProxies::Parse({"127.0.0.2", "10.0.0.0/8", "fd00::/8", " ::1 "});
  ASSERT_TRUE(trusted) << trusted.error().Text();
  struct Case {
    std::string peer;
    std::vector<std::string> xff;
    std::string client;
  };
  const std::vector<Case> cases = {
      {"127.0.0.2", {"9.9.9.9"}, "9.9.9.9"},
      {"127.0.0.2", {"6.6.6.6, 9.9.9.9, 10.1.2.3"}, "9.9.9.9"},  // the forged first entry is not taken
      {"127.0.0.2", {"6.6.6.6", "9.9.9.9 , 10.1.2.3"}, "9.9.9.9"},
      {"127.0.0.2", {"10.0.0.1, 10.0.0.2"}, "10.0.0.1"},  // all trusted: the first
      {"127.0.0.2", {"9.9.9.9, junk"}, "127.0.0.2"},      // no address: the peer
      {"127.0.0.2", {"9.9.9.9:80"}, "127.0.0.2"},
      {"127.0.0.2", {}, "127.0.0.2"},
      {"::1", {"2001:db8::1"}, "2001:db8::1"},
      {"::ffff:10.9.9.9", {"9.9.9.9"}, "9.9.9.9"},
      {"127.0.0.1", {"9.9.9.9"}, "127.0.0.1"},  // an untrusted peer's header is ignored
      {"11.0.0.1", {"9.9.9.9"}, "11.0.0.1"},
  };
  for (const auto& c : cases) {
    kit::Headers headers;
    for (const auto& x : c.xff) headers.emplace_back("X-Forwarded-For", x);
    EXPECT_EQ(trusted->ClientOf(c.peer, headers), c.client) << c.peer << " " << testing::PrintToString(c.xff);
  }
  for (const char* bad : {"10.0.0.0/33", "fd00::/129", "10.0.0.0/", "example.org", "10.0.0.0/8x", ""}) {
    EXPECT_FALSE(kit::TrustedProxies::Parse({bad})) << bad;
  }
}

// On a served connection: the address handlers, the admission caller and
// the per-address limit see.
TEST(KitProxies, OnlyATrustedPeerNamesTheClient) {
  auto opts = kittest::QuietOptions(std::make_shared<kittest::AccessLines>());
  opts.trusted_proxies = *kit::TrustedProxies::Parse({"127.0.0.2"});
  opts.max_connections_per_address = 1;
  std::mutex mu;
  std::vector<std::string> callers;
  opts.caller_of = [&](const kit::Request& r) {
    std::lock_guard lk(mu);
    callers.push_back(r.remote_ip);
    return r.remote_ip;
  };
  kittest::TestServer s(opts);
  s.engine.Handle("GET", "/ip", {[](kit::Context& c) { c.String(200, c.ClientIP() + " via " + c.Req().peer_ip); }});
  s.Start();
  const std::string ask = "GET /ip HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 6.6.6.6, 9.9.9.9\r\n\r\n";

  // The proxy's connections are many clients': no per-address limit.
  std::vector<std::unique_ptr<RawClient>> proxy;
  for (int i = 0; i < 3; ++i) {
    proxy.push_back(std::make_unique<RawClient>(s.port, "127.0.0.2"));
    proxy.back()->Send(ask, 200ms);
    ASSERT_EQ(proxy.back()->Answers().size(), 1u) << proxy.back()->Received();
    EXPECT_EQ(proxy.back()->Answers()[0].body, "9.9.9.9 via 127.0.0.2");
  }
  // Anyone else forging the header is still itself, and limited.
  RawClient forger(s.port);
  forger.Send(ask, 200ms);
  ASSERT_EQ(forger.Answers().size(), 1u) << forger.Received();
  EXPECT_EQ(forger.Answers()[0].body, "127.0.0.1 via 127.0.0.1");
  RawClient second(s.port);
  second.Send(ask, 200ms);
  EXPECT_TRUE(second.Answers().empty());
  EXPECT_TRUE(second.Closed());
  std::lock_guard lk(mu);
  EXPECT_EQ(callers, (std::vector<std::string>{"9.9.9.9", "9.9.9.9", "9.9.9.9", "127.0.0.1"}));
}

}  // namespace
