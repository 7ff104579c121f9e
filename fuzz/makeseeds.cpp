// Writes the fuzzer's seed sheets into the folder given: small sheets of
// several layouts, truncated ones, ones with bad checksums and headers that
// declare enormous sizes.
#include "pngwrite.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using testpng::bytes;

void put32(bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(bytes& b, const char* id, const bytes& body) {
  put32(b, static_cast<std::uint32_t>(body.size()));
  bytes typed(id, id + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  b.insert(b.end(), typed.begin(), typed.end());
  put32(b, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A well-formed header for w x h RGBA, followed by a few compressed bytes.
bytes huge(std::uint32_t w, std::uint32_t h) {
  bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(b, "IHDR", ihdr);
  bytes raw(64, 0);
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  bytes z(n);
  compress(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(n);
  chunk(b, "IDAT", z);
  chunk(b, "IEND", {});
  return b;
}

bytes sheet(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  bytes px;
  for (std::uint32_t i = 0; i < w * h; ++i)
    px.insert(px.end(), {static_cast<std::uint8_t>(40 * (i % 5)), static_cast<std::uint8_t>(i * 7),
                         static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i % 3 ? alpha : 0)});
  return testpng::encode_rgba(w, h, px);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: makeseeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto save = [&](const std::string& name, const bytes& b) { testpng::writefile(dir + "/" + name, b); };

  bytes red;
  for (int i = 0; i < 6; ++i) red.insert(red.end(), {255, 0, 0, 255});
  save("red3x2", testpng::encode_rgba(3, 2, red));
  const bytes s6 = sheet(6, 4, 255);
  const bytes s9 = sheet(9, 5, 200);
  save("sheet6x4", s6);
  save("sheet9x5", s9);
  save("interlaced", testpng::encode({.w = 7, .h = 5, .colortype = 2, .bitdepth = 16, .interlace = true,
                                      .rows = bytes(7 * 6 * 5, 0x80), .palette = {}, .trns = {}}));
  save("palette", testpng::encode({.w = 4, .h = 3, .colortype = 3, .bitdepth = 2, .interlace = false,
                                   .rows = bytes{0x1b, 0xe4, 0x6c}, .palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9},
                                   .trns = {255, 0, 31}}));
  save("huge100000", huge(100000, 100000));
  save("huge20000", huge(20000, 20000));
  save("hugewide", huge(0x7fffffff, 1));
  for (std::size_t cut : {8u, 20u, 33u, 40u, 60u}) save("cut" + std::to_string(cut), bytes(s9.begin(), s9.begin() + cut));
  bytes badcrc = s6;
  badcrc[29] ^= 0x55;  // last byte of IHDR's checksum
  save("badcrc", badcrc);
  bytes baddata = s9;
  baddata[baddata.size() - 20] ^= 0xff;
  save("baddata", baddata);
  return 0;
}
