// Writes the fuzzer's seed sheets into the folder given: small sheets of
// several layouts, truncated ones, ones with bad checksums and headers that
// declare enormous sizes. With --hostile it writes instead the hostile sheets
// kept in fuzz/regressions/.
#include "pngchunks.h"
#include "pngwrite.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using testpng::bytes;

// A well-formed header for w x h RGBA, followed by a few compressed bytes.
bytes huge(std::uint32_t w, std::uint32_t h) { return testpng::declared(w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA); }

// Every third pixel, starting with the first, is fully transparent but keeps its colour; the
// others get `alpha`. Green and blue wrap modulo 256. Pixel 4, for example, is (160, 28, 251,
// alpha).
bytes sheet(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  bytes px;
  for (std::uint32_t i = 0; i < w * h; ++i)
    px.insert(px.end(), {static_cast<std::uint8_t>(40 * (i % 5)), static_cast<std::uint8_t>(i * 7),
                         static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i % 3 ? alpha : 0)});
  return testpng::encode_rgba(w, h, px);
}

void save(const std::string& dir, const std::string& name, const bytes& b) {
  testpng::writefile(dir + "/" + name, b);
}

void seeds(const std::string& dir) {
  bytes red;
  for (int i = 0; i < 6; ++i) red.insert(red.end(), {255, 0, 0, 255});
  save(dir, "red3x2", testpng::encode_rgba(3, 2, red));
  const bytes s6 = sheet(6, 4, 255);
  const bytes s9 = sheet(9, 5, 200);
  save(dir, "sheet6x4", s6);
  save(dir, "sheet9x5", s9);
  // RGB at 16 bits takes 6 bytes a pixel, so 5 rows of 7 pixels need 7 * 6 * 5 = 210 bytes.
  save(dir, "interlaced", testpng::encode({.w = 7, .h = 5, .colortype = 2, .bitdepth = 16, .interlace = true,
                                           .rows = bytes(7 * 6 * 5, 0x80), .palette = {}, .trns = {}}));
  // At 2 bits a pixel a row of four fits one byte: 0x1b holds indices 0, 1, 2, 3. The transparency
  // list covers three of the four colours, so the last stays opaque.
  save(dir, "palette", testpng::encode({.w = 4, .h = 3, .colortype = 3, .bitdepth = 2, .interlace = false,
                                        .rows = bytes{0x1b, 0xe4, 0x6c},
                                        .palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9},
                                        .trns = {255, 0, 31}}));
  // 100000 squared is 10^10 pixels, more than 32 bits can count. 20000 squared still fits, yet
  // needs 1.6 GB at 4 bytes a pixel.
  save(dir, "huge100000", huge(100000, 100000));
  save(dir, "huge20000", huge(20000, 20000));
  save(dir, "hugewide", huge(0x7fffffff, 1));
  // Cuts fall after the signature (8), inside IHDR (20), right after it (33), one byte short of
  // the next chunk's data (40) and further on (60). s9 must be at least 60 bytes long, or the end
  // iterator would pass its end.
  for (std::size_t cut : {8u, 20u, 33u, 40u, 60u})
    save(dir, "cut" + std::to_string(cut), bytes(s9.begin(), s9.begin() + static_cast<std::ptrdiff_t>(cut)));
  bytes badcrc = s6;
  badcrc[29] ^= 0x55;  // last byte of IHDR's checksum
  save(dir, "badcrc", badcrc);
  bytes baddata = s9;
  // With IDAT right before the 12-byte IEND and its own 4-byte checksum, this hits the first byte
  // of the zlib stream's closing checksum. The chunk checksum is not renewed, so it no longer
  // matches either.
  baddata[baddata.size() - 20] ^= 0xff;
  save(dir, "baddata", baddata);
}

// Small stand-ins for the sheets that once cost gigabytes or minutes, or
// passed damage off as pixels.
void hostile(const std::string& dir) {
  using namespace testpng;
  // 2^26 rows of one pixel: at 8 bytes a pixel (RGBA, 16 bits) that declares 512 MiB of pixels
  // from a tiny file.
  constexpr std::uint32_t tall = 1u << 26;
  save(dir, "textchunks", textsheet(4, 7'900'000));
  for (const auto& [name, depth, type] : std::vector<std::tuple<const char*, int, int>>{
           {"declaredgray1", 1, PNG_COLOR_TYPE_GRAY},
           {"declaredgray2", 2, PNG_COLOR_TYPE_GRAY},
           {"declaredgray4", 4, PNG_COLOR_TYPE_GRAY},
           {"declaredgray16", 16, PNG_COLOR_TYPE_GRAY},
           {"declaredpalette8", 8, PNG_COLOR_TYPE_PALETTE},
           {"declaredrgba8", 8, PNG_COLOR_TYPE_RGB_ALPHA},
           {"declaredrgba16", 16, PNG_COLOR_TYPE_RGB_ALPHA}})
    save(dir, name, declared(1, tall, depth, type));
  // The data inflates to just 64 bytes, while the header calls for over 512 MiB.
  save(dir, "declaredinterlaced16", handmade(ihdr(1, tall, 16, PNG_COLOR_TYPE_RGB_ALPHA, true), deflate(bytes(64, 0))));
  // Here `tall` is the width, so a single row alone comes to 512 MiB.
  save(dir, "widerow16", declared(tall, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA));
  bytes junk = palettesheet();
  junk.insert(junk.end(), 4096, 0);
  save(dir, "trailingjunk", junk);
  for (const char* type : {"IHDR", "PLTE", "tRNS", "IDAT"}) save(dir, std::string("crc") + type, badcrc(palettesheet(), type));
  // A palette entry takes three bytes, so a length of 7 cannot be a whole number of entries.
  save(dir, "pltelength", replacedata(palettesheet(), "PLTE", bytes(7, 0)));
  save(dir, "trnslength", replacedata(palettesheet(), "tRNS", bytes(5, 0)));
  save(dir, "paletteindex", palettesheet(4));
  // Unlike the chunks damaged above, tEXt has no bearing on the pixels. Its data is a keyword, a
  // NUL and the text.
  save(dir, "textcrc", badcrc(withchunk(palettesheet(), "tEXt", {'k', 0, 'v'}), "tEXt"));
  save(dir, "alphas3132", manycolours(60, 40, {31, 32}, 5));
  // Runs of 50 pixels of 200 colours, each run followed by 49 of one ground.
  bytes runs;
  // Each k fills exactly one row, 50 + 49 = 99 pixels, which must match the 99 x 200 passed to
  // encode_rgba. Blue is k itself, at most 200, so no two runs share a colour and none equals the
  // black ground.
  for (unsigned k = 1; k <= 200; ++k) {
    for (int i = 0; i < 50; ++i) runs.insert(runs.end(), {static_cast<std::uint8_t>(k * 7), static_cast<std::uint8_t>(k * 13),
                                                         static_cast<std::uint8_t>(k), 255});
    for (int i = 0; i < 49; ++i) runs.insert(runs.end(), {0, 0, 0, 255});
  }
  save(dir, "runs", encode_rgba(99, 200, runs));
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so the flag is recognised only with a folder after it; a lone
  // argument is taken as the folder whatever it says.
  const bool hostilemode = argc == 3 && std::strcmp(argv[1], "--hostile") == 0;
  if (argc != 2 && !hostilemode) {
    std::fprintf(stderr, "usage: makeseeds [--hostile] FOLDER\n");
    return 2;
  }
  if (hostilemode)
    hostile(argv[2]);
  else
    seeds(argv[1]);
  return 0;
}
