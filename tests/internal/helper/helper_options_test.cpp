// The business layer's options as the configuration gives them.
#include "internal/helper/helper_options.h"

#include <gtest/gtest.h>

#include "framework/config/config.h"

namespace {

using internal::helper::HelperOptions;
using internal::helper::HelperOptionsFromConfig;

TEST(HelperOptions, ReadFromTheSettingsWithTheirDefaults) {
  framework::config::Store settings;
  ASSERT_TRUE(settings.LoadText(
      "project:\n  uploadPath: /srv/up\n  backend: https://a/api2\nftp:\n  path: /srv/ftp\n  requestPath: /ftp\n"
      "device:\n  discoveryMinPrefix: '8'\nftp_server:\n  host: 10.0.0.1\n  port: 2121\n"));
  HelperOptions o = HelperOptionsFromConfig(settings);
  EXPECT_EQ(o.upload_path, "/srv/up");
  EXPECT_EQ(o.records.ftp.Path(), "/srv/ftp");
  EXPECT_EQ(o.records.ftp.RequestPath(), "/ftp");
  EXPECT_EQ(o.devices.discovery.min_prefix, 16) << "kept within the registry's bounds";
  EXPECT_EQ(o.records.backend(), "https://a/api2");
  auto target = o.devices.ftp_server();
  ASSERT_TRUE(target) << target.error().Text();
  EXPECT_EQ(target->Host, "10.0.0.1");
  EXPECT_EQ(target->Port, 2121);
  EXPECT_TRUE(o.spawn && o.clock && o.devices.sweep);

  // A host change rewrites these two in the file; the watch's re-read
  // counts at the next use. The upload folder stays what it was at start.
  ASSERT_TRUE(settings.LoadText(
      "project:\n  uploadPath: /elsewhere\n  backend: https://b/api2\nftp_server:\n  host: 10.0.0.2\n  port: x\n"));
  EXPECT_EQ(o.upload_path, "/srv/up");
  EXPECT_EQ(o.records.backend(), "https://b/api2");
  auto bad = o.devices.ftp_server();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("port: ")) << bad.error().Text();
}

TEST(HelperOptions, WithoutSettingsEveryValueIsEmpty) {
  framework::config::Store none;
  for (HelperOptions o : {HelperOptionsFromConfig(none), internal::helper::WithDefaults({})}) {
    EXPECT_EQ(o.upload_path, "");
    EXPECT_EQ(o.records.ftp.Path(), "");
    EXPECT_EQ(o.records.backend(), "");
    EXPECT_EQ(o.devices.discovery.min_prefix, 22);
    EXPECT_EQ(o.devices.max_status_refreshes, internal::helper::kMaxStatusRefreshes);
    auto target = o.devices.ftp_server();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->Host, "");
    EXPECT_EQ(target->Port, 0);
  }
}

}  // namespace
