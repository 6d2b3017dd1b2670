/*
 * Encodes small images and reads them back with libpng itself, so the writer is checked against an
 * independent decoder. Images that cannot be encoded must come back as errors, and data URLs are
 * compared with known base64 text.
 */
#include "framework/middleware/verify_code/png_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <vector>

namespace {

using framework::middleware::verify_code::DataUrl;
using framework::middleware::verify_code::EncodePng;
using framework::middleware::verify_code::RgbImage;

TEST(PngWriter, PixelsSurviveARoundTrip) {
  RgbImage img{3, 2, {}};
  // The 18 bytes run from 0 to 221 without wrapping and all differ, so swapped channels, pixels or
  // rows would show.
  for (int i = 0; i < 3 * 2 * 3; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 13));
  auto png = EncodePng(img);
  ASSERT_TRUE(png.has_value()) << png.error().Text();

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&image, png->data(), png->size()), 0) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
  EXPECT_EQ(pixels, img.pixels);
}

TEST(PngWriter, RefusalsAreErrors) {
  // Wider than libpng accepts: its error comes back as ours, not as a crash.
  RgbImage wide{1'000'001, 1, std::vector<std::uint8_t>(1'000'001 * 3)};
  auto png = EncodePng(wide);
  ASSERT_FALSE(png.has_value());
  EXPECT_THAT(png.error().Text(), ::testing::StartsWith("encode png failed: "));

  EXPECT_FALSE(EncodePng(RgbImage{0, 70, {}}).has_value());
  // Two by two pixels of three bytes need 12 bytes; 11 is one short.
  EXPECT_FALSE(EncodePng(RgbImage{2, 2, std::vector<std::uint8_t>(11)}).has_value());
}

TEST(PngWriter, DataUrl) {
  EXPECT_EQ(DataUrl("image/png", ""), "data:image/png;base64,");
  EXPECT_EQ(DataUrl("image/png", "f"), "data:image/png;base64,Zg==");
  // The length is given because the text starts with a zero byte. Three bytes fill a base64 group,
  // so no padding follows.
  EXPECT_EQ(DataUrl("image/png", std::string("\x00\xff\x10", 3)), "data:image/png;base64,AP8Q");
}

}  // namespace
