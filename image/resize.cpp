/*
 * Scales a picture by copying one source pixel into each target pixel, without blending, so the
 * result holds no colour that the input lacks; the column mapping is worked out once and reused
 * for every row.
 */
#include "image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace image {

namespace {

// Source index of target pixel i, sampled at the pixel's centre:
// floor((i + 0.5) * from / to), in integers.
std::uint32_t source(std::uint32_t i, std::uint32_t from, std::uint32_t to) {
  // From 3 pixels to 2, i = 0 gives 3 / 4 = 0 and i = 1 gives 9 / 4 = 2.
  std::uint64_t s = ((std::uint64_t{i} * 2 + 1) * from) / (std::uint64_t{to} * 2);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(s, from - 1));
}

}  // namespace

rgba resize(const rgba& img, std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) throw std::invalid_argument("resize needs a size of at least 1 x 1");
  // An empty side has to stop here, because from - 1 in source() would wrap around for it.
  if (img.w == 0 || img.h == 0 || img.px.size() != std::size_t{img.w} * img.h * 4)
    throw std::invalid_argument("resize needs a picture of at least 1 x 1 whose pixels fit its size");
  rgba out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::vector<std::uint32_t> xs(w);
  for (std::uint32_t x = 0; x < w; ++x) xs[x] = source(x, img.w, w);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* from = img.px.data() + std::size_t{source(y, img.h, h)} * img.w * 4;
    std::uint8_t* to = out.px.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(to + 4 * x, from + std::size_t{xs[x]} * 4, 4);
  }
  return out;
}

}  // namespace image
