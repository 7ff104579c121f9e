/*
 * Encodes pictures in memory with libpng and moves byte vectors to and from files. encode() checks
 * the rows against rowbytes(), sets header, palette, transparency and gamma, then has libpng hand
 * its output to append(), which fills the result. A libpng error jumps back to the setjmp in
 * encode() and leaves it as an exception.
 */
#include "pngwrite.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testpng {

namespace {

int channels(int colortype) {
  switch (colortype) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_PALETTE: return 1;
  }
  throw std::invalid_argument("unknown colour type");
}

void append(png_structp p, png_bytep data, png_size_t n) {
  auto* out = static_cast<bytes*>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + n);
}

// A vector has nothing to flush, but a null pointer in its place would select libpng's own stdio
// flush.
void noflush(png_structp) {}

}  // namespace

std::size_t rowbytes(std::uint32_t w, int colortype, int bitdepth) {
  // Rounds bits up to whole bytes: 9 one-bit grey pixels take (9 + 7) / 8 = 2. Widening w first
  // keeps the product out of 32-bit arithmetic.
  return (std::size_t{w} * channels(colortype) * bitdepth + 7) / 8;
}

bytes encode(const layout& l) {
  // libpng gets bare row pointers and cannot tell where the data ends, so the size has to match
  // here.
  if (l.rows.size() != rowbytes(l.w, l.colortype, l.bitdepth) * l.h)
    throw std::invalid_argument("rows do not match the layout");
  bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    throw std::runtime_error("libpng could not encode the test picture");
  }
  png_set_write_fn(p, &out, append, noflush);
  // Wide test pictures go past libpng's default of a million pixels a side.
  png_set_user_limits(p, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(p, info, l.w, l.h, l.bitdepth, l.colortype,
               l.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  // Takes whole triples only: 7 bytes give two entries and the last byte is ignored.
  for (std::size_t i = 0; i + 2 < l.palette.size(); i += 3)
    pal.push_back({l.palette[i], l.palette[i + 1], l.palette[i + 2]});
  if (!pal.empty()) png_set_PLTE(p, info, pal.data(), static_cast<int>(pal.size()));
  if (!l.trns.empty()) {
    if (l.colortype == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(p, info, l.trns.data(), static_cast<int>(l.trns.size()), nullptr);
    } else {
      // Key samples are two bytes each, high byte first, at 8 bits and below too: 0, 200 gives
      // 200.
      auto v = [&](std::size_t i) {
        return static_cast<png_uint_16>((l.trns[2 * i] << 8) | l.trns[2 * i + 1]);
      };
      png_color_16 key{};
      if (l.colortype == PNG_COLOR_TYPE_GRAY) {
        key.gray = v(0);
      } else {
        key.red = v(0);
        key.green = v(1);
        key.blue = v(2);
      }
      png_set_tRNS(p, info, nullptr, 0, &key);
    }
  }
  if (l.gamma != 0) png_set_gAMA(p, info, l.gamma);
  // Writes the chunks that precede the pixels, so palette, transparency and gamma must be set by
  // now.
  png_write_info(p, info);
  std::size_t rb = rowbytes(l.w, l.colortype, l.bitdepth);
  std::vector<png_bytep> rows(l.h);
  for (std::uint32_t y = 0; y < l.h; ++y)
    rows[y] = const_cast<png_bytep>(l.rows.data() + rb * y);
  // Takes the whole picture at once and runs the Adam7 passes itself when interlacing is on.
  png_write_image(p, rows.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

bytes encode_rgba(std::uint32_t w, std::uint32_t h, const bytes& px) {
  return encode({.w = w, .h = h, .colortype = PNG_COLOR_TYPE_RGB_ALPHA, .bitdepth = 8,
                 .interlace = false, .rows = px, .palette = {}, .trns = {}});
}

void writefile(const std::string& path, const bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write test file " + path);
}

bytes readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read test file " + path);
  // Stream buffer iterators pass each byte through, where formatted reading would skip whitespace.
  return bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace testpng
