// Picture layer shared by the converter and the window: reading a file whole,
// decoding PNG bytes to RGBA, octree colour reduction and nearest-neighbour
// resizing. Every failure is an exception whose text names the file and the cause.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// h rows of w pixels, 4 bytes each (r, g, b, a); row 0 at the top.
struct rgba {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<std::uint8_t> px;
};

struct size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// The file could not be read, or its bytes hold no picture that decodes.
struct malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The picture is well formed but larger than the caller allows.
struct overlimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the whole file in one go; missing files, directories and read errors
// throw malformed with the path and the system's reason.
std::vector<std::uint8_t> readfile(const std::string& path);

// Width and height from the header alone; no pixel is decoded. `name` only
// goes into error texts.
size pngsize(std::span<const std::uint8_t> bytes, std::string_view name);

// Decodes PNG bytes of any colour type, bit depth and interlacing to 8-bit
// RGBA: no alpha becomes 255, tRNS becomes alpha, 16-bit channels keep their
// high byte. Throws overlimit before taking pixel memory when w*h > maxpixels.
rgba decode(std::span<const std::uint8_t> bytes, std::string_view name,
            std::uint64_t maxpixels);

// Octree colour reduction over r, g, b and a, no dithering: afterwards every
// pixel holds one of at most `maxcolours` colours. A picture with no more
// than `maxcolours` distinct colours comes out unchanged.
void quantize(rgba& img, unsigned maxcolours);

// Nearest-neighbour resize to w x h (both at least 1).
rgba resize(const rgba& img, std::uint32_t w, std::uint32_t h);

}  // namespace image
