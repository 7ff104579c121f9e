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

// Sheet files larger than this are refused before they are read, by
// readsize as by readfile. A sheet of 2^26 pixels, the converter's limit,
// at 16-bit RGBA and stored without any compression needs 576 MiB with its
// filter bytes; the rest is left for chunk framing and for chunks that
// carry no pixels.
inline constexpr std::uint64_t maxfilebytes = std::uint64_t{1} << 30;

// libpng keeps two rows of pixels at their widest working form (8 bytes a
// pixel at 16 bits a channel, 4 otherwise) while it decodes. A sheet whose
// row at that form is longer than this is refused, so that a decode needs
// the finished picture and at most 16 MB besides.
inline constexpr std::uint64_t maxrowbytes = 8'000'000;

// Pixels of alpha up to this are empty, the others solid; the colour
// reduction never moves a pixel from one side to the other.
inline constexpr std::uint8_t limitalpha = 31;

// How messages name the kind of a file that is no regular file or folder
// ("a FIFO", "a character device", ...), from its st_mode.
const char* filekind(unsigned mode);

// Reads the whole of a regular file in one go. Missing files, other kinds of
// file (directories, devices, FIFOs, sockets) and read errors throw malformed
// with the path and the reason; a file over `maxbytes` throws overlimit
// before anything is read.
std::vector<std::uint8_t> readfile(const std::string& path, std::uint64_t maxbytes = maxfilebytes);

// Width and height from the header alone; no pixel is decoded. `name` only
// goes into error texts.
size pngsize(std::span<const std::uint8_t> bytes, std::string_view name);

// The same, read from the file at `path`: only the signature and the IHDR
// chunk, which must come first, are read, so every file costs the same.
// Fails as readfile does, a file over maxfilebytes included.
size readsize(const std::string& path);

// Decodes PNG bytes of any colour type, bit depth and interlacing to 8-bit
// RGBA: no alpha becomes 255, tRNS becomes alpha, 16-bit channels keep their
// high byte. Only IHDR, PLTE, tRNS, IDAT and IEND are read; other chunks are
// skipped unread, and damage to them is ignored, as is image data past the
// last row (a row too many, bytes after the compressed stream). Damage to
// the chunks that make the pixels (a bad checksum or length, image data that
// ends early, a pixel naming a palette entry that does not exist) throws
// malformed naming it. Throws overlimit before taking pixel memory when
// w*h > maxpixels or a row is longer than maxrowbytes allows.
rgba decode(std::span<const std::uint8_t> bytes, std::string_view name,
            std::uint64_t maxpixels);

// Octree colour reduction over r, g, b and a, no dithering: afterwards every
// pixel holds one of at most `maxcolours` colours. A picture with no more
// than `maxcolours` distinct colours comes out unchanged. With room for two
// colours or more, empty pixels (alpha up to limitalpha) and solid ones only
// ever merge among themselves.
void quantize(rgba& img, unsigned maxcolours);

// Nearest-neighbour resize to w x h (both at least 1).
rgba resize(const rgba& img, std::uint32_t w, std::uint32_t h);

}  // namespace image
