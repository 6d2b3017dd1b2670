// The business layer's options with nothing given.
#include "internal/helper/helper_options.h"

#include <gtest/gtest.h>

namespace {

// Starting from empty options, every callable member must be filled in, so it can be called
// without a check. The default FTP target succeeds but is blank: an empty host and port 0.
TEST(HelperOptions, WithDefaultsLeavesNoMemberEmpty) {
  const internal::helper::HelperOptions o = internal::helper::WithDefaults({});
  EXPECT_EQ(o.upload_path, "");
  EXPECT_EQ(o.records.ftp.Path(), "");
  EXPECT_EQ(o.records.backend(), "");
  EXPECT_EQ(o.devices.discovery.min_prefix, 22);
  EXPECT_EQ(o.devices.max_status_refreshes, internal::helper::kMaxStatusRefreshes);
  EXPECT_TRUE(o.spawn && o.clock && o.devices.sweep);
  auto target = o.devices.ftp_server();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->Host, "");
  EXPECT_EQ(target->Port, 0);
}

}  // namespace
