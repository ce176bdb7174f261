/*
 * Checks image type detection from leading bytes, and thumbnails made from generated pictures.
 * make_thumbnail() fits an image into a box of 600 by 600 and writes JPEG, but hands back its
 * input byte for byte when that is a small enough JPEG or something it cannot or will not decode.
 * The tests compare sizes, a sample pixel or the raw bytes, depending on which of these paths they
 * take.
 */
#include "platform/image.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "../fixtures/images.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory for the helpers that need one. The process id and test name
// keep parallel runs apart, and TearDown() removes it with its contents.
class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane-image-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(SniffImageMime, TheSignatureTellsTheType) {
  // The WebP sample needs its length of 16 spelled out, because a plain literal would end at the
  // first zero byte. SVG text and empty input fall back to the generic type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a..", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"BM....", "image/bmp"},
      {"<svg xmlns", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [bytes, mime] : cases) EXPECT_EQ(sniff_image_mime(bytes), mime) << bytes;
}

TEST_F(Thumbnail, ShrinksLargeImagesToFitKeepingProportions) {
  struct Case {
    std::string name;
    std::string image;
    std::pair<int, int> expected;
  };
  // The longer side becomes 600 and the other follows: 1200 x 800 is halved to 600 x 400, and 700
  // x 1400 shrinks by 600/1400 to 300 x 600.
  const Case cases[] = {
      {"wide jpeg", test::make_jpeg(dir_, 1200, 800), {600, 400}},
      {"tall jpeg", test::make_jpeg(dir_, 700, 1400), {300, 600}},
      {"square jpeg", test::make_jpeg(dir_, 3000, 3000), {600, 600}},
      {"large png", test::make_png(900, 1800, {0, 0, 255, 255}), {300, 600}},
      // A PNG is re-encoded as JPEG even when small, and never enlarged.
      {"small png", test::make_png(120, 80, {0, 255, 0, 255}), {120, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string thumb = make_thumbnail(c.image);
    EXPECT_TRUE(thumb.starts_with("\xFF\xD8\xFF"));
    EXPECT_EQ(sniff_image_mime(thumb), "image/jpeg");
    EXPECT_EQ(test::image_size(thumb), c.expected);
  }
}

TEST_F(Thumbnail, KeepsSmallJpegBytesUnchanged) {
  // A width of exactly 600 still counts as small.
  const std::string small = test::make_jpeg(dir_, 600, 450);
  // Comparing inside EXPECT_TRUE keeps the binary data out of the failure message.
  EXPECT_TRUE(make_thumbnail(small) == small);
  const std::string large = test::make_jpeg(dir_, 640, 450);
  // 450 x 600 / 640 is 421.875, which rounds to 422.
  EXPECT_EQ(test::image_size(make_thumbnail(large)), (std::pair{600, 422}));
}

TEST_F(Thumbnail, FlattensTransparencyOntoWhiteAndKeepsColours) {
  // The pixels are black with zero alpha, so merely dropping the alpha would give black. The
  // margin of 10 below 255 allows for JPEG loss.
  const auto transparent = make_thumbnail(test::make_png(700, 700, {0, 0, 0, 0}));
  for (const int channel : test::first_pixel(dir_, transparent)) EXPECT_GE(channel, 245);

  const auto blue = make_thumbnail(test::make_png(700, 700, {0, 0, 255, 255}));
  // Pure blue also shows a swapped channel order, which would come out as red.
  const auto rgb = test::first_pixel(dir_, blue);
  EXPECT_LE(rgb[0], 10);
  EXPECT_LE(rgb[1], 10);
  EXPECT_GE(rgb[2], 240);
}

TEST_F(Thumbnail, BadDataIsKeptAsReceived) {
  const std::string jpeg = test::make_jpeg(dir_, 1600, 1200);
  const std::string png = test::make_png(1000, 1000, {10, 20, 30, 255});
  // Besides plain text, these are a bare PNG signature, files cut short, and a forged header. The
  // first 33 bytes of a PNG are its 8-byte signature and the 25-byte IHDR chunk, so substr(33)
  // puts real image data behind the forged size.
  const std::string cases[] = {
      "not an image at all",
      std::string("\x89PNG\r\n\x1a\n", 8),
      png.substr(0, png.size() / 3),
      jpeg.substr(0, jpeg.size() / 2),
      // The header announces 20,000 x 20,000 pixels: not decoded at all.
      test::png_header_only(20000, 20000, 6) + png.substr(33),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(make_thumbnail(cases[i]) == cases[i]) << "case " << i;
  }
  EXPECT_EQ(make_thumbnail(""), "");
}

TEST_F(Thumbnail, HonoursAPixelLimit) {
  ThumbnailOptions options;
  options.max_pixels = 1000 * 1000;
  // 1001 x 1000 is 1,001,000 pixels, just over the limit of 1,000,000, so the image comes back
  // untouched.
  const std::string png = test::make_png(1001, 1000, {1, 2, 3, 255});
  EXPECT_TRUE(make_thumbnail(png, options) == png);
  // A count equal to the limit is accepted. The height is then 1000 x 600 / 1001, about 599.4,
  // which rounds to 599.
  options.max_pixels = 1001 * 1000;
  EXPECT_EQ(test::image_size(make_thumbnail(png, options)), (std::pair{600, 599}));
}

}  // namespace
}  // namespace corvane::platform
