// Test sheets made with libpng itself, so no binary fixtures are committed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

using bytes = std::vector<std::uint8_t>;

// Any PNG layout: `rows` holds the packed scanlines exactly as PNG stores
// them (before filtering), h rows of rowbytes(w, colortype, bitdepth) each.
struct layout {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  int colortype = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
  int bitdepth = 8;
  bool interlace = false;
  bytes rows;
  bytes palette;  // r, g, b triples, for colour type 3
  bytes trns;     // palette alphas (type 3) or the 2-byte-per-channel key (types 0, 2)
  double gamma = 0;  // written as a gAMA chunk when not 0
};

std::size_t rowbytes(std::uint32_t w, int colortype, int bitdepth);
bytes encode(const layout& l);

// 8-bit RGBA, h rows of w pixels of r, g, b, a.
bytes encode_rgba(std::uint32_t w, std::uint32_t h, const bytes& px);

void writefile(const std::string& path, const bytes& data);
bytes readfile(const std::string& path);

}  // namespace testpng
