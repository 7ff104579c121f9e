#include "image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A picture whose pixel (x, y) is (x, y, 7, 255), so each output pixel
// tells which source pixel it was sampled from.
image::rgba coords(std::uint32_t w, std::uint32_t h) {
  image::rgba img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.px.insert(img.px.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
  return img;
}

struct resizecase {
  std::uint32_t sw, sh, w, h;
  std::vector<unsigned> xs, ys;  // expected source column of each output column, row of each row
};

TEST(resize, samplesatpixelcentres) {
  const std::vector<resizecase> cases = {
      {2, 2, 4, 4, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {3, 1, 6, 2, {0, 0, 1, 1, 2, 2}, {0, 0}},
      {4, 4, 2, 2, {1, 3}, {1, 3}},            // centres of 2-pixel blocks fall on their second pixel
      {3, 3, 2, 1, {0, 2}, {1}},               // (0.5 * 3 / 2) = 0.75, (1.5 * 3 / 2) = 2.25
      {5, 2, 5, 2, {0, 1, 2, 3, 4}, {0, 1}},   // same size: a copy
      {3, 1, 1, 1, {1}, {0}},
      {1, 1, 3, 2, {0, 0, 0}, {0, 0}},
      {3, 2, 7, 3, {0, 0, 1, 1, 1, 2, 2}, {0, 1, 1}},
  };
  for (const resizecase& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) +
                 "x" + std::to_string(c.h));
    image::rgba out = image::resize(coords(c.sw, c.sh), c.w, c.h);
    ASSERT_EQ(out.w, c.w);
    ASSERT_EQ(out.h, c.h);
    ASSERT_EQ(out.px.size(), std::size_t{c.w} * c.h * 4);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const std::uint8_t* p = out.px.data() + (std::size_t{y} * c.w + x) * 4;
        EXPECT_EQ(p[0], c.xs[x]) << "x " << x;
        EXPECT_EQ(p[1], c.ys[y]) << "y " << y;
        EXPECT_EQ(p[2], 7);
        EXPECT_EQ(p[3], 255);
      }
  }
}

// The preview's enlargement of a one-row sheet: every column maps into its
// own stretch of ~1.05 output columns, none past the edge.
TEST(resize, widestretch) {
  image::rgba out = image::resize(coords(765, 1), 800, 1);
  unsigned prev = 0;
  for (std::uint32_t x = 0; x < 800; ++x) {
    unsigned want = static_cast<unsigned>((x + 0.5) * 765 / 800);
    // Column indices above 255 wrap in the byte; compare modulo 256.
    EXPECT_EQ(out.px[x * 4], want % 256) << x;
    EXPECT_LE(want - prev, 1u);
    prev = want;
  }
  EXPECT_EQ(prev, 764u);
}

TEST(resize, keepsalpha) {
  image::rgba img{2, 1, {1, 2, 3, 0, 4, 5, 6, 31}};
  EXPECT_EQ(image::resize(img, 4, 1).px,
            (std::vector<std::uint8_t>{1, 2, 3, 0, 1, 2, 3, 0, 4, 5, 6, 31, 4, 5, 6, 31}));
}

TEST(resize, refusesemptysizes) {
  EXPECT_THROW(image::resize(coords(2, 2), 0, 3), std::invalid_argument);
  EXPECT_THROW(image::resize(coords(2, 2), 3, 0), std::invalid_argument);
  EXPECT_THROW(image::resize(image::rgba{}, 3, 3), std::invalid_argument);
}

}  // namespace
