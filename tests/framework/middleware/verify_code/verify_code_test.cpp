/*
 * Checks the code service before and after its setup in one test, with its log lines captured so
 * that the number written can be checked.
 */
#include "framework/middleware/verify_code/verify_code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/utils/log/log.h"

namespace {

namespace vc = framework::middleware::verify_code;
using namespace std::chrono_literals;

// The process-wide service: nothing before Init, one start line however
// often Init is called, then codes are issued and checked.
TEST(VerifyCodeProcess, InitOnceThenIssue) {
  std::vector<std::string> lines;
  framework::log::SetTerminal(false);
  framework::log::SetOutput([&](std::string_view line) { lines.emplace_back(line); });

  EXPECT_FALSE(vc::GenerateCode().has_value());
  EXPECT_FALSE(vc::VerifyCode("x", "1234"));
  vc::Init(vc::NewConf(300s));
  vc::Init(vc::NewConf(5s));
  auto code = vc::GenerateCode();

  // The sink writes into the local `lines`, so it is removed before the first ASSERT that could
  // return from the test.
  framework::log::ResetOutput();
  framework::log::SetTerminal(std::nullopt);

  // One failed generate and one setup make two: the early VerifyCode and the second Init must log
  // nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("msg=\"[VERIFY_CODE] generate code failed, "));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" level=info msg=\"[VERIFY_CODE] initialize success\"\n"));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->key.size(), 20u);
  EXPECT_TRUE(code->image.starts_with("data:image/png;base64,"));
  EXPECT_FALSE(vc::VerifyCode(code->key, "not digits"));
  EXPECT_FALSE(vc::VerifyCode(code->key, "not digits"));
}

}  // namespace
