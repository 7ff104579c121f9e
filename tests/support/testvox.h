// The VOX file that a 3 x 2 sheet with width 1 converts to: one voxel at the
// origin. Written out field by field so the window's tests need no converter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace testvox {

// `cid` is the voxel's colour index, `colours` the colour table (r, g, b, a
// each) that opens the 256-entry palette.
inline std::vector<std::uint8_t> onevoxel(std::uint8_t cid, const std::vector<std::uint8_t>& colours) {
  const std::uint8_t head[] = {'V', 'O', 'X', ' ', 150, 0, 0, 0, 'M', 'A', 'I', 'N', 0, 0, 0, 0, 0x38, 4, 0, 0,
                               'S', 'I', 'Z', 'E', 12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                               'X', 'Y', 'Z', 'I', 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, cid,
                               'R', 'G', 'B', 'A', 0, 4, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> f(1100, 0);
  std::copy(std::begin(head), std::end(head), f.begin());
  std::copy(colours.begin(), colours.end(), f.begin() + sizeof head);
  return f;
}

}  // namespace testvox
