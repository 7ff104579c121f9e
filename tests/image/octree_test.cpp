#include "image.h"
#include "octree.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using colour = std::array<std::uint8_t, 4>;

image::rgba picture(std::uint32_t w, std::uint32_t h, const std::vector<colour>& pixels) {
  image::rgba img{w, h, {}};
  for (const colour& c : pixels) img.px.insert(img.px.end(), c.begin(), c.end());
  return img;
}

colour at(const image::rgba& img, std::size_t i) {
  return {img.px[4 * i], img.px[4 * i + 1], img.px[4 * i + 2], img.px[4 * i + 3]};
}

std::set<colour> colours(const image::rgba& img) {
  std::set<colour> s;
  for (std::size_t i = 0; i < img.px.size() / 4; ++i) s.insert(at(img, i));
  return s;
}

image::rgba randompicture(std::uint32_t w, std::uint32_t h, unsigned seed) {
  image::rgba img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::mt19937 rnd(seed);
  for (auto& v : img.px) v = static_cast<std::uint8_t>(rnd());
  return img;
}

// Pictures with at most as many colours as allowed come out unchanged,
// whatever the cap, and whatever bits the colours share.
TEST(quantize, losslessuptothelimit) {
  std::vector<colour> two = {{1, 2, 3, 255}, {1, 2, 3, 254}};
  std::vector<colour> alphas = {{9, 9, 9, 31}, {9, 9, 9, 32}, {9, 9, 9, 0}, {0, 0, 0, 0}};
  std::vector<colour> full;  // 255 colours, some alike in all bits but the last
  for (unsigned i = 0; i < 255; ++i)
    full.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2),
                    static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i % 3 ? 255 : 31)});
  std::mt19937 rnd(1);
  std::vector<colour> scattered;
  for (int i = 0; i < 255; ++i)
    scattered.push_back({static_cast<std::uint8_t>(rnd()), static_cast<std::uint8_t>(rnd()),
                         static_cast<std::uint8_t>(rnd()), static_cast<std::uint8_t>(rnd())});

  struct lossless {
    const char* name;
    std::vector<colour> palette;
  };
  for (const lossless& c : {lossless{"one", {{5, 6, 7, 8}}}, lossless{"two", two},
                            lossless{"alphas", alphas}, lossless{"full", full},
                            lossless{"scattered", scattered}}) {
    // Each colour a different number of times, in a mixed order.
    std::vector<colour> px;
    for (std::size_t i = 0; i < c.palette.size(); ++i)
      for (std::size_t k = 0; k <= i % 5; ++k) px.push_back(c.palette[(i * 7 + k) % c.palette.size()]);
    for (unsigned cap : {image::octree::defaultcap, 1u}) {
      SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(cap));
      image::rgba img = picture(static_cast<std::uint32_t>(px.size()), 1, px);
      const image::rgba before = img;
      image::octree::reduce(img, 255, cap);
      EXPECT_EQ(img.px, before.px);
    }
  }
}

// 256 colours (r, 0, 0, 255), 5 pixels each but for 100 and 101: the pair
// with fewest pixels at the deepest level merges into its rounded mean,
// and nothing else moves.
TEST(quantize, mergesthefewestpixelsdeepestfirst) {
  struct mergecase {
    int n100, n101;
    std::uint8_t mean;
  };
  for (mergecase c : {mergecase{2, 1, 100}, mergecase{1, 2, 101}, mergecase{1, 1, 101}}) {
    SCOPED_TRACE(std::to_string(c.n100) + " + " + std::to_string(c.n101));
    std::vector<colour> px;
    for (unsigned r = 0; r < 256; ++r) {
      int n = r == 100 ? c.n100 : r == 101 ? c.n101 : 5;
      for (int k = 0; k < n; ++k) px.push_back({static_cast<std::uint8_t>(r), 0, 0, 255});
    }
    image::rgba img = picture(static_cast<std::uint32_t>(px.size()), 1, px);
    image::quantize(img, 255);
    for (std::size_t i = 0; i < px.size(); ++i) {
      colour want = px[i];
      if (want[0] == 100 || want[0] == 101) want[0] = c.mean;
      ASSERT_EQ(at(img, i), want) << i;
    }
  }
}

// Transparent black is the colour a run starts from before any pixel: a
// picture that begins with it counts those pixels too. Reduced to one
// colour, or to one a side, they pull the mean of their side.
TEST(quantize, firstpixeltransparentblack) {
  const colour clear{0, 0, 0, 0}, faint{8, 0, 0, 16}, solid{200, 100, 40, 255};
  struct firstcase {
    const char* name;
    unsigned maxcolours;
    colour empties, solids;  // what each side comes out as
  };
  for (const firstcase& c : {firstcase{"one", 1, {101, 50, 20, 130}, {101, 50, 20, 130}},
                             firstcase{"aside", 2, {2, 0, 0, 4}, solid}}) {
    SCOPED_TRACE(c.name);
    const std::vector<colour> px = {clear, clear, clear, faint, solid, solid, solid, solid};
    image::rgba img = picture(static_cast<std::uint32_t>(px.size()), 1, px);
    image::quantize(img, c.maxcolours);
    for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ(at(img, i), px[i] == solid ? c.solids : c.empties) << i;
  }
}

// The mapping of pixels to palette colours starts afresh: a picture whose
// first and last pixels share a colour that merges maps its first pixel to
// the merged colour, as it does every other pixel of that colour.
TEST(quantize, firstpixellikethelast) {
  const colour c100{100, 0, 0, 255}, c101{101, 0, 0, 255};
  std::vector<colour> px = {c100, c101, c101, c101};
  for (unsigned r = 0; r < 256; ++r) {
    if (r == 100 || r == 101) continue;
    px.insert(px.end(), 5, colour{static_cast<std::uint8_t>(r), 0, 0, 255});
    if (r == 128) px.push_back(c100);
  }
  px.push_back(c100);
  image::rgba img = picture(static_cast<std::uint32_t>(px.size()), 1, px);
  image::quantize(img, 255);
  // 100 and 101, three pixels each, are the pair with fewest pixels.
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (px[i] != c100 && px[i] != c101) continue;
    ASSERT_EQ(at(img, i), c101) << i;
  }
}

// Two tight clusters of many colours each, far apart (one of them half
// transparent): every pixel keeps a colour of its own cluster's range.
TEST(quantize, clustersstayapart) {
  std::vector<colour> px;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k) {
        px.push_back({static_cast<std::uint8_t>(20 + i), static_cast<std::uint8_t>(30 + j),
                      static_cast<std::uint8_t>(40 + k), 255});
        px.push_back({static_cast<std::uint8_t>(200 + i), static_cast<std::uint8_t>(100 + j),
                      static_cast<std::uint8_t>(150 + k), 128});
      }
  image::rgba img = picture(static_cast<std::uint32_t>(px.size()), 1, px);
  image::quantize(img, 255);
  EXPECT_LE(colours(img).size(), 255u);
  for (std::size_t i = 0; i < px.size(); ++i) {
    colour c = at(img, i);
    const colour& lo = px[i][3] == 255 ? colour{20, 30, 40, 255} : colour{200, 100, 150, 128};
    for (int ch = 0; ch < 4; ++ch) {
      ASSERT_GE(c[ch], lo[ch]) << i;
      ASSERT_LE(c[ch], lo[ch] + (ch == 3 ? 0 : 7)) << i;
    }
  }
}

// Random colours over all four channels: at most the limit, most of it
// used, and each palette colour the mean of the pixels that took it.
TEST(quantize, randompicture) {
  image::rgba img = randompicture(512, 512, 7);
  const image::rgba before = img;
  image::quantize(img, 255);
  std::size_t n = colours(img).size();
  EXPECT_LE(n, 255u);
  EXPECT_GE(n, 200u);
  std::map<colour, std::array<std::uint64_t, 5>> sums;
  for (std::size_t i = 0; i < img.px.size() / 4; ++i) {
    auto& s = sums[at(img, i)];
    for (int ch = 0; ch < 4; ++ch) s[ch] += before.px[4 * i + ch];
    ++s[4];
  }
  for (const auto& [c, s] : sums)
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(c[ch], static_cast<double>(s[ch]) / static_cast<double>(s[4]), 0.5);
  for (unsigned limit : {1u, 2u, 16u, 17u}) {
    image::rgba small = before;
    image::quantize(small, limit);
    EXPECT_LE(colours(small).size(), limit) << limit;
    EXPECT_GE(colours(small).size(), 1u);
  }
}

TEST(quantize, deterministic) {
  image::rgba a = randompicture(300, 200, 3), b = a;
  image::quantize(a, 255);
  image::quantize(b, 255);
  EXPECT_EQ(a.px, b.px);
}

// Millions of colours never make the tree grow past a bound set by the cap.
TEST(quantize, boundedtree) {
  image::rgba img = randompicture(1024, 1024, 9);
  std::size_t peak = image::octree::reduce(img, 255, image::octree::defaultcap);
  // Each leaf drags at most 8 inner nodes along; this allows for that.
  EXPECT_LT(peak, std::size_t{9} * image::octree::defaultcap);
  EXPECT_LE(colours(img).size(), 255u);
}

TEST(quantize, emptyandzero) {
  image::rgba empty;
  image::quantize(empty, 255);
  EXPECT_TRUE(empty.px.empty());
  image::rgba one = picture(1, 1, {{1, 2, 3, 4}});
  EXPECT_THROW(image::quantize(one, 0), std::invalid_argument);
}

// Merges never cross alpha 31/32: on a picture of thousands of colours
// whose alphas are 0, 31, 32 and 200, every pixel stays on its side of the
// solid test, at every size of palette that leaves room for both sides.
TEST(quantize, solidandemptystayapart) {
  const std::uint8_t alphas[] = {0, 31, 32, 200};
  image::rgba before = randompicture(200, 150, 13);
  for (std::size_t i = 0; i < before.px.size() / 4; ++i) before.px[4 * i + 3] = alphas[before.px[4 * i + 3] % 4];
  for (unsigned limit : {255u, 16u, 2u}) {
    image::rgba img = before;
    image::quantize(img, limit);
    EXPECT_LE(colours(img).size(), limit);
    for (std::size_t i = 0; i < img.px.size() / 4; ++i)
      ASSERT_EQ(img.px[4 * i + 3] > image::limitalpha, before.px[4 * i + 3] > image::limitalpha)
          << "limit " << limit << ", pixel " << i;
  }
}

// A run that starts at the pixel whose new colour makes the tree merge goes
// on in the leaf that holds its colour after the merge. The same picture
// with its runs broken up (the same pixels between two merges, in another
// order) gives every colour the same palette colour.
TEST(quantize, runsgoonafteramerge) {
  const colour ground{0, 0, 0, 255};
  std::vector<colour> runs, broken;
  for (unsigned k = 1; k <= 200; ++k) {
    const colour c{static_cast<std::uint8_t>(k * 7), static_cast<std::uint8_t>(k * 13),
                   static_cast<std::uint8_t>(k), 255};
    runs.insert(runs.end(), 50, c);
    runs.insert(runs.end(), 49, ground);
    broken.push_back(c);
    for (int i = 0; i < 49; ++i) broken.insert(broken.end(), {ground, c});
  }
  const auto reduced = [](const std::vector<colour>& px) {
    image::rgba img = picture(static_cast<std::uint32_t>(px.size()), 1, px);
    image::octree::reduce(img, 16, 32);
    std::map<colour, colour> to;
    for (std::size_t i = 0; i < px.size(); ++i) to.emplace(px[i], at(img, i));
    return to;
  };
  const std::map<colour, colour> a = reduced(runs), b = reduced(broken);
  ASSERT_EQ(a.size(), 201u);
  EXPECT_EQ(a, b);
}

}  // namespace
