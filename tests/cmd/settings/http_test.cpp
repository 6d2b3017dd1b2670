// The HTTP layer's limits as the entry reads them.
#include <gtest/gtest.h>

#include "cmd/settings/records.h"

namespace {

namespace kit = framework::server::kit;

// Keys that are set replace the options; absent or zero ones keep them.
TEST(HttpSettings, SetKeysReplaceTheOptions) {
  framework::config::Store config;
  ASSERT_TRUE(config.LoadText(
      "http:\n  maxConnections: 100\n  maxConnectionsPerAddress: 8\n  maxHeaderCount: 50\n  maxHeaderBytes: 0\n"
      "  minBodyRate: 64\n  headerTimeout: 1m30s\n  keepAliveTimeout: 2m\n"));
  kit::Options defaults;
  const kit::Options o = cmd::settings::HttpOptionsFrom(config, defaults);
  EXPECT_EQ(o.max_connections, 100u);
  EXPECT_EQ(o.max_connections_per_address, 8u);
  EXPECT_EQ(o.max_header_count, 50u);
  // The file sets maxHeaderBytes to 0, which counts as not set, so the default head limit stays
  // instead of a limit of nothing.
  EXPECT_EQ(o.max_head_bytes, defaults.max_head_bytes);
  EXPECT_EQ(o.min_body_rate, 64u);
  // Durations may join units: 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(o.head_timeout, std::chrono::seconds(90));
  EXPECT_EQ(o.keep_alive_timeout, std::chrono::seconds(120));

  // A file that loads but has no http section must leave the options as they were passed in.
  framework::config::Store empty;
  ASSERT_TRUE(empty.LoadText("project:\n  env: prod\n"));
  const kit::Options same = cmd::settings::HttpOptionsFrom(empty, defaults);
  EXPECT_EQ(same.max_connections_per_address, defaults.max_connections_per_address);
  EXPECT_EQ(same.head_timeout, defaults.head_timeout);
  EXPECT_EQ(same.keep_alive_timeout, defaults.keep_alive_timeout);
}

TEST(HttpSettings, TrustedProxiesLeaveOutWhatIsNoAddress) {
  framework::config::Store config;
  // A range, a host name and a single IPv6 address. The host name sits in the middle to show that
  // an entry which cannot be read is skipped without losing the one after it.
  ASSERT_TRUE(config.LoadText("http:\n  trustedProxies: [\"10.0.0.0/8\", \"proxy.example\", \"::1\"]\n"));
  const kit::Options o = cmd::settings::HttpOptionsFrom(config, {});
  EXPECT_TRUE(o.trusted_proxies.Contains("10.2.3.4"));
  EXPECT_TRUE(o.trusted_proxies.Contains("::1"));
  EXPECT_FALSE(o.trusted_proxies.Contains("11.0.0.1"));
  EXPECT_TRUE(cmd::settings::HttpOptionsFrom(framework::config::Store(), {}).trusted_proxies.Empty());
}

}  // namespace
