/*
 * Paints digits onto an RGB canvas in memory and hands the pixels to EncodePng. DrawDigits checks
 * its input, then picks colours, sizes, positions and slants through one Picker, while DrawGlyph
 * and DrawDot turn those numbers into pixels through Canvas::Set. Shapes may run past the edges,
 * since Set drops such pixels. A failed random draw does not stop the drawing: the Picker
 * remembers it, and DrawDigits returns the error instead of encoding.
 */
#include "framework/middleware/verify_code/digit_drawer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "framework/middleware/verify_code/png_writer.h"

namespace framework::middleware::verify_code {
namespace {

constexpr int kGlyphW = 5;
constexpr int kGlyphH = 7;
using Glyph = std::array<const char*, kGlyphH>;

// clang-format off
constexpr std::array<Glyph, 10> kGlyphs = {{
    {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "},
    {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "},
    {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"},
    {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "},
    {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "},
    {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "},
    {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "},
    {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "},
    {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "},
    {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "},
}};
// clang-format on

struct Color {
  std::uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas(int w, int h, Color bg) : img_{w, h, {}} {
    img_.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (std::size_t i = 0; i < img_.pixels.size(); i += 3) {
      img_.pixels[i] = bg.r;
      img_.pixels[i + 1] = bg.g;
      img_.pixels[i + 2] = bg.b;
    }
  }
  void Set(int x, int y, Color c) {
    // Slanted glyphs, shifted positions and dots near an edge can reach outside the picture;
    // without this test they would write to wrong pixels or outside the buffer.
    if (x < 0 || y < 0 || x >= img_.width || y >= img_.height) return;
    std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(img_.width) + static_cast<std::size_t>(x)) * 3;
    img_.pixels[i] = c.r;
    img_.pixels[i + 1] = c.g;
    img_.pixels[i + 2] = c.b;
  }
  const RgbImage& Image() const { return img_; }

 private:
  RgbImage img_;
};

// Draws random numbers and keeps the first failure, so drawing code reads
// straight and the failure is checked once at the end.
class Picker {
 public:
  explicit Picker(OsRandom& r) : r_(r) {}
  int Below(int n) {
    if (n <= 1) return 0;
    auto v = r_.Below(static_cast<unsigned>(std::min(n, 65536)));
    if (!v) {
      if (!err_) err_ = v.error();
      return 0;
    }
    return static_cast<int>(*v);
  }
  // Both ends are included; after a failed draw the result is lo, which is still in range.
  int Between(int lo, int hi) { return hi <= lo ? lo : lo + Below(hi - lo + 1); }
  const std::optional<errors::Error>& Failure() const { return err_; }

 private:
  OsRandom& r_;
  std::optional<errors::Error> err_;
};

// One glyph scaled into the box (x, y, w, h) and slanted around its middle
// row: a pixel's source column is found by undoing the slant and the scale.
void DrawGlyph(Canvas& canvas, const Glyph& glyph, int x, int y, int w, int h, double skew, Color ink) {
  const double mid = y + h / 2.0;
  // The slant moves the top and bottom rows furthest, by up to skew times half the height, so the
  // scan is widened by that much on both sides. With skew 0.5 and h 49 that is 12.25, rounded up
  // to 13, plus 1: 14 pixels.
  const int reach = static_cast<int>(std::ceil(std::abs(skew) * h / 2.0)) + 1;
  for (int py = y; py < y + h; ++py) {
    const int gy = (py - y) * kGlyphH / h;
    const double shift = skew * (py + 0.5 - mid);
    for (int px = x - reach; px < x + w + reach; ++px) {
      const double sx = px + 0.5 - shift - x;
      // Keeps gx within the five glyph columns: sx below w makes sx * 5 / w less than 5.
      if (sx < 0 || sx >= w) continue;
      const int gx = static_cast<int>(sx * kGlyphW / w);
      if (glyph[static_cast<std::size_t>(gy)][gx] == '#') canvas.Set(px, py, ink);
    }
  }
}

void DrawDot(Canvas& canvas, int cx, int cy, int radius, Color c) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (dx * dx + dy * dy <= radius * radius) canvas.Set(cx + dx, cy + dy, c);
    }
  }
}

}  // namespace

errors::Result<std::string> DrawDigits(std::string_view digits, const DrawOptions& options, OsRandom& random) {
  if (options.width <= 0 || options.height <= 0) {
    return errors::Fail(fmt::format("draw digits failed: bad image size {}x{}", options.width, options.height));
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return errors::Fail("draw digits failed: not a string of digits");
  }
  Picker pick(random);
  const int w = options.width;
  const int h = options.height;
  // Background channels are at least 230 and ink channels at most 110, so the digits stand out
  // whatever is picked.
  const Color bg{static_cast<std::uint8_t>(pick.Between(230, 255)), static_cast<std::uint8_t>(pick.Between(230, 255)),
                 static_cast<std::uint8_t>(pick.Between(230, 255))};
  const Color ink{static_cast<std::uint8_t>(pick.Between(0, 110)), static_cast<std::uint8_t>(pick.Between(0, 110)),
                  static_cast<std::uint8_t>(pick.Between(0, 110))};
  Canvas canvas(w, h, bg);

  const int n = static_cast<int>(digits.size());
  // Dividing by n + 1 leaves about half a cell free at each side: 160 pixels and four digits give
  // cells of 32 that start at 16 and end at 144.
  const int cell = std::max(1, w / (n + 1));
  const int left = cell / 2;
  for (int i = 0; i < n; ++i) {
    const int gh = std::max(kGlyphH, h * pick.Between(55, 75) / 100);
    // The width follows the glyph's 5 to 7 shape but is capped at 4 less than the cell: gh 52
    // gives 37, cut to 28 in a cell of 32. The lower bound of one pixel per column wins over that
    // cap.
    const int gw = std::max(kGlyphW, std::min(gh * kGlyphW / kGlyphH, cell - 4));
    const int gx = left + i * cell + (cell - gw) / 2 + pick.Between(-3, 3);
    const int gy = pick.Between(2, std::max(2, h - gh - 2));
    // The pick becomes a factor from -1 to 1 in steps of 0.01; with maxSkew 0.5, a pick of 150
    // gives a slant of 0.25.
    const double skew = options.maxSkew * (pick.Between(0, 200) - 100) / 100.0;
    DrawGlyph(canvas, kGlyphs[static_cast<std::size_t>(digits[static_cast<std::size_t>(i)] - '0')], gx, gy, gw, gh,
              skew, ink);
  }
  for (int i = 0; i < options.dotCount; ++i) {
    DrawDot(canvas, pick.Below(w), pick.Below(h), pick.Between(1, 2), ink);
  }
  if (pick.Failure()) return errors::Fail(errors::Error::WithPrefix("draw digits failed: ", *pick.Failure()));
  return EncodePng(canvas.Image());
}

}  // namespace framework::middleware::verify_code
