/*
 * Follows a verification code from its creation, as a key and an image, to the one check that
 * spends it. The tests read the expected answer straight from the captcha's store, since the
 * caller otherwise gets it only as a picture. Expiry follows a hand-moved clock, so lifetimes of
 * minutes are tested at once, both in the check itself and in the sweep that forgets old keys.
 * Further tests decode the image and look at what a failed drawing leaves behind.
 */
#include "framework/middleware/verify_code/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/middleware/verify_code/fake_clock.h"
#include "framework/utils/log/log.h"

namespace {

using namespace std::chrono_literals;
using framework::middleware::verify_code::Code;
using framework::middleware::verify_code::Service;
using framework::middleware::verify_code::ServiceOptions;
using verify_code_test::FakeClock;

constexpr std::int64_t kIssue = 1'700'000'000;

class VerifyCodeService : public ::testing::Test {
 protected:
  // Must stay above service: members are initialised in this order, and Make reads the clock.
  FakeClock clock{kIssue};
  std::shared_ptr<Service> service = Make({});

  std::shared_ptr<Service> Make(ServiceOptions options) {
    // The lifetime and the clock are set here for every service, overriding whatever the caller
    // put in these two fields.
    options.expire = 300s;
    options.clock = clock.Fn();
    return std::make_shared<Service>(std::move(options));
  }
  // A fresh code and its answer.
  std::pair<Code, std::string> Issue() {
    auto code = service->GenerateCode();
    EXPECT_TRUE(code.has_value());
    if (!code) return {};
    // Peek leaves the answer in the store. Taking it would spend the code before the test could
    // verify it.
    auto answer = service->captcha().Store().Peek(code->key);
    EXPECT_TRUE(answer.has_value());
    return {*code, answer.value_or("")};
  }
};

TEST_F(VerifyCodeService, RightAnswerOnceOnly) {
  auto [code, answer] = Issue();
  EXPECT_TRUE(service->VerifyCode(code.key, answer));
  // The same answer fails the second time, and the key is gone without a sweep.
  EXPECT_FALSE(service->VerifyCode(code.key, answer));
  EXPECT_EQ(service->KeyCount(), 0u);
}

TEST_F(VerifyCodeService, WrongAnswerSpendsTheKey) {
  auto [code, answer] = Issue();
  std::string wrong = answer;
  // Changes the first digit to another digit, with 9 going to 0, so 1234 becomes 2234. The answer
  // keeps its form and is certain to be wrong.
  wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
  EXPECT_FALSE(service->VerifyCode(code.key, wrong));
  // The wrong attempt used up the stored answer, so even the right one comes too late.
  EXPECT_FALSE(service->VerifyCode(code.key, answer));
  EXPECT_FALSE(service->VerifyCode(code.key, ""));

  auto [other, otherAnswer] = Issue();
  // An empty answer counts as an attempt too and spends the code.
  EXPECT_FALSE(service->VerifyCode(other.key, ""));
  EXPECT_FALSE(service->VerifyCode(other.key, otherAnswer));
}

TEST_F(VerifyCodeService, BlanksAroundTheAnswerAreIgnored) {
  // The last two are the ideographic space, three bytes in UTF-8, and the no-break space, two
  // bytes, so trimming has to go beyond single-byte blanks.
  for (std::string pad : {" ", "\t", "\r\n", "\u3000", "\u00a0"}) {
    auto [code, answer] = Issue();
    EXPECT_TRUE(service->VerifyCode(code.key, pad + answer + pad)) << "pad " << pad.size() << " bytes";
  }
  auto [code, answer] = Issue();
  // Only the ends are trimmed; a blank between the digits makes the answer wrong.
  EXPECT_FALSE(service->VerifyCode(code.key, answer.substr(0, 2) + " " + answer.substr(2)));
}

TEST_F(VerifyCodeService, UnknownKey) {
  EXPECT_FALSE(service->VerifyCode("ABCDEFGHIJ0123456789", ""));
  EXPECT_FALSE(service->VerifyCode("", ""));
}

TEST_F(VerifyCodeService, ValidUpToIssuePlusLifetime) {
  struct Case {
    std::chrono::seconds after;
    bool valid;
  };
  for (auto c : {Case{0s, true}, Case{299s, true}, Case{300s, true}, Case{301s, false}, Case{3600s, false}}) {
    // The clock is replaced before the service is made again, because a service keeps the clock it
    // was given. In the other order Advance would move a clock that the service does not read.
    clock = FakeClock(kIssue);
    service = Make({});
    auto [code, answer] = Issue();
    clock.Advance(c.after);
    // No sweep has run: the check itself refuses the late answer.
    EXPECT_EQ(service->KeyCount(), 1u);
    // At 300 seconds the code is still valid and at 301 it is not, so the last second of the
    // lifetime counts as inside.
    EXPECT_EQ(service->VerifyCode(code.key, answer), c.valid) << c.after.count() << " s after issue";
  }
}

TEST_F(VerifyCodeService, SweepForgetsExpiredKeysOnly) {
  Issue();
  auto [wrongly, answer] = Issue();
  // The appended digit makes the answer wrong. This spends the answer but leaves the key, so the
  // count below is 3.
  EXPECT_FALSE(service->VerifyCode(wrongly.key, answer + "0"));  // key stays until swept
  clock.Advance(200s);
  auto [young, youngAnswer] = Issue();
  ASSERT_EQ(service->KeyCount(), 3u);

  clock.Advance(100s);  // the first two expire at this very second: still valid
  service->Sweep();
  EXPECT_EQ(service->KeyCount(), 3u);

  clock.Advance(1s);
  // 301 seconds after the start the first two keys are past their 300, while the young one is only
  // 101 seconds old and still verifies.
  service->Sweep();
  EXPECT_EQ(service->KeyCount(), 1u);
  EXPECT_TRUE(service->VerifyCode(young.key, youngAnswer));
}

TEST_F(VerifyCodeService, TimerThreadSweeps) {
  Issue();
  clock.Advance(301s);
  // The timer's period is real time, whereas expiry is judged by the fake clock, which has already
  // passed the lifetime.
  ASSERT_TRUE(service->StartTimer(10ms).has_value());
  for (int i = 0; i < 500 && service->KeyCount() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(service->KeyCount(), 0u);
}

TEST_F(VerifyCodeService, KeysAreTwentyAlphanumericsAndDiffer) {
  std::set<std::string> keys;
  for (int i = 0; i < 200; ++i) {
    auto [code, answer] = Issue();
    EXPECT_THAT(code.key, ::testing::MatchesRegex("[0-9A-Za-z]{20}"));
    EXPECT_THAT(answer, ::testing::MatchesRegex("[0-9]{4}"));
    keys.insert(code.key);
  }
  EXPECT_EQ(keys.size(), 200u);
}

// Decodes padded base64, and returns an empty string when the text is malformed.
std::string Base64Decode(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock yields three bytes for each group of four characters and counts padding as
  // zero bytes, so one byte is removed per equals sign: Zg== gives three bytes, of which one
  // remains.
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    out.pop_back();
  }
  return out;
}

TEST_F(VerifyCodeService, ImageIsA160By70Png) {
  auto [code, answer] = Issue();
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(code.image.starts_with(prefix));
  std::string png = Base64Decode(std::string_view(code.image).substr(prefix.size()));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
  EXPECT_EQ(image.width, 160u);
  EXPECT_EQ(image.height, 70u);
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;

  // The background is light; the digits and dots are dark. Four glyphs and
  // 80 dots cover far more than a few hundred pixels, and not the whole picture.
  int dark = 0;
  // Walks over whole RGB pixels and counts one as dark only if its three channels are all below
  // half, so a strongly coloured light pixel does not count.
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    if (pixels[i] < 128 && pixels[i + 1] < 128 && pixels[i + 2] < 128) ++dark;
  }
  EXPECT_GT(dark, 600);
  // The upper limit is half the picture, 5600 of 11200 pixels, which an image drawn dark on the
  // whole would exceed.
  EXPECT_LT(dark, 160 * 70 / 2);
}

TEST_F(VerifyCodeService, FailureToDrawIsAnErrorAndLogged) {
  std::vector<std::string> lines;
  framework::log::SetTerminal(false);
  framework::log::SetOutput([&](std::string_view line) { lines.emplace_back(line); });
  ServiceOptions options;
  // A width of zero makes the drawing fail; the height keeps its default, which gives the 0x70 in
  // the expected message.
  options.captcha.draw.width = 0;
  service = Make(std::move(options));
  auto code = service->GenerateCode();
  // Output is restored before the assertions, since a failing ASSERT would return and leave the
  // sink pointing at the local vector.
  framework::log::ResetOutput();
  framework::log::SetTerminal(std::nullopt);

  ASSERT_FALSE(code.has_value());
  // A code that could not be drawn must leave neither a key nor an answer behind.
  EXPECT_EQ(service->KeyCount(), 0u);
  EXPECT_EQ(service->captcha().Store().Answers(), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0],
              ::testing::EndsWith(" level=error msg=\"[VERIFY_CODE] generate code failed, draw digits failed: "
                                  "bad image size 0x70\"\n"));
}

// Keys whose answers the bounded store dropped do not pile up either.
TEST_F(VerifyCodeService, KeysStayBoundedWithTheStore) {
  ServiceOptions options;
  options.captcha.store.maxEntries = 20;
  service = Make(std::move(options));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(service->GenerateCode().has_value());
  // The service may hold keys whose answers the store has already dropped, but no more than twice
  // the store's 20 entries, whereas the store itself is exactly full.
  EXPECT_LE(service->KeyCount(), 40u);
  EXPECT_EQ(service->captcha().Store().Answers(), 20u);
  // The newest codes still verify.
  auto [code, answer] = Issue();
  EXPECT_TRUE(service->VerifyCode(code.key, answer));
}

}  // namespace
