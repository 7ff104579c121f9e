/*
 * Builds PNG files as byte vectors and alters finished ones. The builders append framed chunks
 * after the eight-byte signature, or start from a picture made by encode() or encode_rgba(); the
 * editors find a chunk with findchunk() and copy the bytes around it into a new vector. Chunk
 * offsets point at the length field, so the type is at +4, the data at +8 and the next chunk 12
 * plus the length further on.
 */
#include "pngchunks.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace testpng {

void put32(bytes& b, std::uint32_t v) {
  // Most significant byte first, as PNG stores its integers: 300 becomes 0, 0, 1, 44.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Reads through at(), so a number cut off by the end of the data throws std::out_of_range.
std::uint32_t get32(const bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}

void chunk(bytes& b, const char* type, const bytes& data) {
  put32(b, static_cast<std::uint32_t>(data.size()));
  // The checksum covers type and data but not the length, so its start is noted once the length is
  // in.
  const std::size_t from = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  put32(b, static_cast<std::uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(b.size() - from))));
}

bytes ihdr(std::uint32_t w, std::uint32_t h, int bitdepth, int colortype, bool interlace) {
  bytes d;
  put32(d, w);
  put32(d, h);
  d.insert(d.end(), {static_cast<std::uint8_t>(bitdepth), static_cast<std::uint8_t>(colortype), 0, 0,
                     static_cast<std::uint8_t>(interlace ? 1 : 0)});
  return d;
}

bytes deflate(const bytes& raw) {
  // compressBound gives the worst case, so the output fits; n goes in as the capacity and comes
  // back as the length used.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  bytes z(n);
  if (compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("zlib could not compress the test data");
  z.resize(n);
  return z;
}

bytes handmade(const bytes& header, const bytes& idat) {
  bytes b = {137, 80, 78, 71, 13, 10, 26, 10};
  chunk(b, "IHDR", header);
  chunk(b, "IDAT", idat);
  chunk(b, "IEND", {});
  return b;
}

std::size_t findchunk(const bytes& png, const char* type) {
  // Starts behind the signature and steps over length, type, data and checksum: a 13-byte IHDR at
  // 8 puts the next chunk at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + std::size_t{get32(png, at)})
    if (std::equal(type, type + 4, png.begin() + static_cast<std::ptrdiff_t>(at + 4))) return at;
  throw std::runtime_error(std::string("no ") + type + " chunk");
}

bytes withchunk(const bytes& png, const char* type, const bytes& data) {
  const auto after = static_cast<std::ptrdiff_t>(findchunk(png, "IHDR") + 12 + 13);
  bytes c;
  chunk(c, type, data);
  bytes out(png.begin(), png.begin() + after);
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), png.begin() + after, png.end());
  return out;
}

bytes badcrc(bytes png, const char* type) {
  const std::size_t at = findchunk(png, type);
  // Flips bits in the checksum's last byte, leaving length and data alone, so the chunk can still
  // be stepped over.
  png[at + 8 + get32(png, at) + 3] ^= 0x5a;
  return png;
}

bytes replacedata(const bytes& png, const char* type, const bytes& data) {
  const std::size_t at = findchunk(png, type);
  bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  chunk(out, type, data);
  // The old length is read from the untouched input, so the new data may be shorter or longer.
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 12 + get32(png, at)), png.end());
  return out;
}

bytes textsheet(std::size_t count, std::size_t inflated) {
  bytes px;
  for (int i = 0; i < 7 * 5; ++i) px.insert(px.end(), {200, 40, 40, 255});
  const bytes plain = encode_rgba(7, 5, px);
  // A zTXt chunk holds the keyword, a zero that ends it, compression method 0 and then the zlib
  // stream.
  bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const bytes z = deflate(bytes(inflated, 'a'));
  text.insert(text.end(), z.begin(), z.end());
  bytes chunks;
  for (std::size_t i = 0; i < count; ++i) chunk(chunks, "zTXt", text);
  const auto after = static_cast<std::ptrdiff_t>(findchunk(plain, "IHDR") + 12 + 13);
  bytes out(plain.begin(), plain.begin() + after);
  out.insert(out.end(), chunks.begin(), chunks.end());
  out.insert(out.end(), plain.begin() + after, plain.end());
  return out;
}

bytes declared(std::uint32_t w, std::uint32_t h, int bitdepth, int colortype) {
  bytes b = {137, 80, 78, 71, 13, 10, 26, 10};
  chunk(b, "IHDR", ihdr(w, h, bitdepth, colortype));
  // A palette picture needs PLTE before IDAT; six bytes make two entries.
  if (colortype == PNG_COLOR_TYPE_PALETTE) chunk(b, "PLTE", bytes(6, 0x80));
  chunk(b, "IDAT", deflate(bytes(64, 0)));
  chunk(b, "IEND", {});
  return b;
}

bytes palettesheet(std::uint8_t index) {
  // Row by row: the top view (3 x 3) over the front, right and rear views.
  bytes rows = {
      2, 2, 2, 0, 0, 0, 0, 0, 0,  //
      2, 2, 2, 0, 0, 0, 0, 0, 0,  //
      2, 2, 2, 0, 0, 0, 0, 0, 0,  //
      index, 1, 1, 3, 3, 3, 1, 1, 1,  //
      1, 0, 1, 3, 3, 3, 1, 1, 1,  //
      1, 1, 1, 3, 3, 3, 1, 1, 1,
  };
  const bytes four = {0, 0, 0, 200, 40, 40, 40, 200, 40, 40, 40, 200};
  // libpng writes no index past the palette: such a sheet is written with a
  // longer palette that is then cut back to four entries.
  bytes palette = four;
  // Index 9 needs 3 * (9 + 1) = 30 bytes, filled up with 90. Indices 0 to 3 keep the 12 bytes, so
  // the palette equals the original and no cut follows.
  palette.resize(std::max<std::size_t>(four.size(), 3 * (std::size_t{index} + 1)), 90);
  const bytes png = encode({.w = 9, .h = 6, .colortype = PNG_COLOR_TYPE_PALETTE, .bitdepth = 8,
                            .interlace = false, .rows = rows, .palette = palette, .trns = {0}});
  return palette == four ? png : replacedata(png, "PLTE", four);
}

bytes manycolours(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& alphas, unsigned seed) {
  std::mt19937 rnd(seed);
  bytes px;
  px.reserve(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    // One draw gives red, green and blue from its low 24 bits and picks the alpha with the top 8.
    // The same seed repeats the picture; alphas must not be empty, since its size is the divisor.
    const auto v = static_cast<std::uint32_t>(rnd());
    px.insert(px.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), alphas[(v >> 24) % alphas.size()]});
  }
  return encode_rgba(w, h, px);
}

}  // namespace testpng
