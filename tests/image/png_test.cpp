#include "cases.h"
#include "image.h"
#include "pngchunks.h"
#include "pngwrite.h"
#include "scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using testpng::bytes;
using px4 = std::array<std::uint8_t, 4>;

constexpr std::uint32_t kw = 13, kh = 9;  // odd sizes leave every Adam7 pass partly filled

// Samples per pixel. Gray and palette both fall to the default of 1, since a palette pixel is
// stored as a single index.
int channels(int colortype) {
  switch (colortype) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Pixel (x, y) takes sample (x + 2y) mod n, so every sample shows up in every pass.
std::size_t pick(std::uint32_t x, std::uint32_t y, std::size_t n) { return (x + 2 * y) % n; }

// Packs per-pixel channel samples into PNG scanlines of the given depth.
bytes pack(int colortype, int depth, const std::vector<std::vector<unsigned>>& samples) {
  bytes rows;
  for (std::uint32_t y = 0; y < kh; ++y) {
    // Every scanline starts on a fresh byte, so the accumulator must not carry bits over from the
    // row above.
    unsigned acc = 0;
    int bits = 0;
    for (std::uint32_t x = 0; x < kw; ++x) {
      const auto& s = samples[pick(x, y, samples.size())];
      for (int c = 0; c < channels(colortype); ++c) {
        if (depth == 16) {
          // PNG stores 16-bit samples high byte first.
          rows.push_back(static_cast<std::uint8_t>(s[c] >> 8));
          rows.push_back(static_cast<std::uint8_t>(s[c]));
        } else {
          // The first sample lands in the highest bits: at depth 2 the samples 1, 2, 3, 0 give 01
          // 10 11 00, which is 0x6c. Depths 1, 2, 4 and 8 all divide 8, so bits reaches exactly 8
          // and no sample straddles two bytes.
          acc = acc << depth | s[c];
          bits += depth;
          if (bits == 8) {
            rows.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            bits = 0;
          }
        }
      }
    }
    // Pads a partly filled last byte on the right. At depth 1 the 13 pixels of a row leave 5 bits,
    // which move up by 3.
    if (bits > 0) rows.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  }
  return rows;
}

// PLTE data for n entries. The casts wrap modulo 256, so entry 100 is (100, 155, 116), as 100 * 37
// = 3700 leaves 116.
bytes palette(unsigned n) {
  bytes p;
  for (unsigned i = 0; i < n; ++i) {
    p.push_back(static_cast<std::uint8_t>(i));
    p.push_back(static_cast<std::uint8_t>(255 - i));
    p.push_back(static_cast<std::uint8_t>(i * 37));
  }
  return p;
}

// The decoded colour of palette entry i. Its formula has to stay in step with palette(), or every
// palette row of the table fails.
px4 entry(unsigned i, std::uint8_t a = 255) {
  return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
          static_cast<std::uint8_t>(i * 37), a};
}

// One pixel format with its raw input and expected output. Samples are channel values at the
// file's own depth, and want holds the RGBA result at the same index, so both lists need the same
// length. trns is the raw chunk data: one alpha per entry for palettes, or a two-byte value per
// channel that marks the transparent colour for gray and RGB.
struct layoutcase {
  const char* name;
  int colortype;
  int depth;
  std::vector<std::vector<unsigned>> samples;
  std::vector<px4> want;  // one per sample
  bytes palette = {};
  bytes trns = {};
};

constexpr int gray = PNG_COLOR_TYPE_GRAY, graya = PNG_COLOR_TYPE_GRAY_ALPHA,
              rgb = PNG_COLOR_TYPE_RGB, rgba = PNG_COLOR_TYPE_RGB_ALPHA,
              pal = PNG_COLOR_TYPE_PALETTE;

// Gray below 8 bits is stretched to the full range: 1 of 3 at depth 2 and 5 of 15 at depth 4 both
// become 85. A transparent colour is matched at full depth before the low byte is dropped, so
// 0x8080 becomes transparent while 0x8081, also 0x80 afterwards, stays opaque.
const std::vector<layoutcase>& layouts() {
  static const std::vector<layoutcase> cases = {
      {"gray1", gray, 1, {{0}, {1}}, {{0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"gray2", gray, 2, {{0}, {1}, {2}, {3}},
       {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
      {"gray4", gray, 4, {{0}, {5}, {15}},
       {{0, 0, 0, 255}, {85, 85, 85, 255}, {255, 255, 255, 255}}},
      {"gray8", gray, 8, {{0}, {0x7f}, {0xff}},
       {{0, 0, 0, 255}, {0x7f, 0x7f, 0x7f, 255}, {255, 255, 255, 255}}},
      // 16-bit channels keep their high byte.
      {"gray16", gray, 16, {{0xffff}, {0x8080}, {0x12ff}, {0xff00}, {0x00ff}},
       {{255, 255, 255, 255}, {0x80, 0x80, 0x80, 255}, {0x12, 0x12, 0x12, 255},
        {0xff, 0xff, 0xff, 255}, {0, 0, 0, 255}}},
      {"grayalpha8", graya, 8, {{0x20, 0x1f}, {0x20, 0x20}, {0xff, 0}},
       {{0x20, 0x20, 0x20, 0x1f}, {0x20, 0x20, 0x20, 0x20}, {255, 255, 255, 0}}},
      {"grayalpha16", graya, 16, {{0x8080, 0xffff}, {0x12ff, 0x1f1f}, {0xffff, 0}, {0x4040, 0x2020}},
       {{0x80, 0x80, 0x80, 255}, {0x12, 0x12, 0x12, 0x1f}, {255, 255, 255, 0},
        {0x40, 0x40, 0x40, 0x20}}},
      {"rgb8", rgb, 8, {{1, 2, 3}, {255, 0, 128}},
       {{1, 2, 3, 255}, {255, 0, 128, 255}}},
      {"rgb16", rgb, 16, {{0xffff, 0x8080, 0}, {0x12ff, 0xff00, 0x0101}},
       {{255, 0x80, 0, 255}, {0x12, 0xff, 1, 255}}},
      // Colour under alpha 0 is kept: nothing is premultiplied.
      {"rgba8", rgba, 8, {{1, 2, 3, 0}, {1, 2, 3, 31}, {1, 2, 3, 32}, {250, 251, 252, 255}},
       {{1, 2, 3, 0}, {1, 2, 3, 31}, {1, 2, 3, 32}, {250, 251, 252, 255}}},
      {"rgba16", rgba, 16,
       {{0x8080, 0x4040, 0xffff, 0x8080}, {0x12ff, 0x0101, 0xfefe, 0}, {0xffff, 0, 0, 0x2020}},
       {{0x80, 0x40, 255, 0x80}, {0x12, 1, 0xfe, 0}, {255, 0, 0, 0x20}}},
      {"palette1", pal, 1, {{0}, {1}}, {entry(0), entry(1)}, palette(2)},
      {"palette2", pal, 2, {{0}, {1}, {3}}, {entry(0), entry(1), entry(3)}, palette(4)},
      {"palette4", pal, 4, {{0}, {7}, {15}}, {entry(0), entry(7), entry(15)}, palette(16)},
      {"palette8", pal, 8, {{0}, {100}, {199}}, {entry(0), entry(100), entry(199)}, palette(200)},
      // Entries past the end of tRNS stay opaque.
      {"palette8trns", pal, 8, {{0}, {1}, {2}, {3}},
       {entry(0, 0), entry(1, 31), entry(2, 32), entry(3)}, palette(4), {0, 31, 32}},
      {"palette2trns", pal, 2, {{0}, {1}, {2}},
       {entry(0, 128), entry(1, 0), entry(2)}, palette(3), {128, 0}},
      {"gray8key", gray, 8, {{0x40}, {0x41}},
       {{0x40, 0x40, 0x40, 0}, {0x41, 0x41, 0x41, 255}}, {}, {0, 0x40}},
      {"gray2key", gray, 2, {{2}, {3}},
       {{170, 170, 170, 0}, {255, 255, 255, 255}}, {}, {0, 2}},
      {"gray16key", gray, 16, {{0x8080}, {0x8081}},
       {{0x80, 0x80, 0x80, 0}, {0x80, 0x80, 0x80, 255}}, {}, {0x80, 0x80}},
      {"rgb8key", rgb, 8, {{1, 2, 3}, {1, 2, 4}, {3, 2, 1}},
       {{1, 2, 3, 0}, {1, 2, 4, 255}, {3, 2, 1, 255}}, {}, {0, 1, 0, 2, 0, 3}},
      {"rgb16key", rgb, 16, {{0x0101, 0x0202, 0x0303}, {0x0101, 0x0202, 0x0304}},
       {{1, 2, 3, 0}, {1, 2, 3, 255}}, {}, {1, 1, 2, 2, 3, 3}},
  };
  return cases;
}

// The rows are packed the same way with and without interlacing; the flag is handed on to the
// encoder, so both variants must decode to the same pixels.
bytes encodecase(const layoutcase& c, bool interlace) {
  return testpng::encode({.w = kw, .h = kh, .colortype = c.colortype, .bitdepth = c.depth,
                          .interlace = interlace, .rows = pack(c.colortype, c.depth, c.samples),
                          .palette = c.palette, .trns = c.trns});
}

// A failed ASSERT leaves only this function, so the caller goes on with its next layout.
void expectpixels(const image::rgba& img, const layoutcase& c) {
  ASSERT_EQ(img.w, kw);
  ASSERT_EQ(img.h, kh);
  // Has to hold before the loop, which copies 4 bytes per pixel by computed offset without a
  // bounds check.
  ASSERT_EQ(img.px.size(), std::size_t{kw} * kh * 4);
  for (std::uint32_t y = 0; y < kh; ++y)
    for (std::uint32_t x = 0; x < kw; ++x) {
      const px4& want = c.want[pick(x, y, c.want.size())];
      px4 got;
      std::copy_n(img.px.begin() + (std::size_t{y} * kw + x) * 4, 4, got.begin());
      ASSERT_EQ(got, want) << c.name << " at (" << x << ", " << y << ")";
    }
}

TEST(decode, everylayout) {
  for (const layoutcase& c : layouts())
    for (bool interlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interlace ? " interlaced" : ""));
      // A mismatch would make pick() choose different indices for the samples and for the expected
      // colours.
      ASSERT_EQ(c.samples.size(), c.want.size());
      expectpixels(image::decode(encodecase(c, interlace), c.name, 1000), c);
    }
}

// A gAMA chunk, whatever its value, moves no colour: sheets are drawn with
// exact colours.
TEST(decode, gammakeepscolours) {
  bytes rows = {0x40, 0x80, 0xc0, 0x80, 0x10, 0x20, 0x30, 0xff};
  for (double g : {1 / 2.2, 0.45455, 1.0, 0.5}) {
    bytes png = testpng::encode({.w = 2, .h = 1, .colortype = rgba, .bitdepth = 8,
                                 .interlace = false, .rows = rows, .palette = {}, .trns = {},
                                 .gamma = g});
    EXPECT_EQ(image::decode(png, "g", 2).px, rows) << g;
  }
}

TEST(decode, limitcountspixels) {
  bytes px(12 * 10 * 4, 7);
  bytes png = testpng::encode_rgba(12, 10, px);
  // The limit is inclusive and counts pixels, not bytes: 12 x 10 passes at 120 and fails at 119.
  EXPECT_EQ(image::decode(png, "a", 120).px, px);
  EXPECT_THROW(image::decode(png, "a", 119), image::overlimit);
}

// --- malformed bytes -------------------------------------------------------

// A hand-made PNG whose header says w x h RGBA and whose IDAT holds `idat`.
bytes handmade(std::uint32_t w, std::uint32_t h, const bytes& idat) {
  return testpng::handmade(testpng::ihdr(w, h, 8, rgba), idat);
}

// Position of the first byte of the first IDAT chunk's data.
std::size_t idatdata(const bytes& png) { return testpng::findchunk(png, "IDAT") + 8; }

// The fixed seed gives the same sheet on each run. Noise hardly compresses, so the IDAT data stays
// long enough for the cuts and flipped bits below to land inside it.
bytes goodpng() {
  bytes px(std::size_t{kw} * kh * 4);
  std::mt19937 rnd(5);
  for (auto& v : px) v = static_cast<std::uint8_t>(rnd());
  return testpng::encode_rgba(kw, kh, px);
}

template <class E>
void expectfailure(const bytes& b, const std::string& what) {
  SCOPED_TRACE(what);
  const std::string name = "sheet-" + what;
  EXPECT_THAT([&] { image::decode(b, name, 1u << 20); }, support::throwswith<E>(name));
}

TEST(decode, malformedbytes) {
  const bytes good = goodpng();
  const std::size_t data = idatdata(good);

  expectfailure<image::malformed>({}, "empty");
  // The cuts fall inside the signature (1), right after it (8), within IHDR (20), after IHDR's CRC
  // (33 = 8 + 4 + 4 + 13 + 4) and around the pixel data. IEND takes the last 12 bytes, so dropping
  // 16 also removes the CRC of the chunk before it.
  for (std::size_t cut : {std::size_t{1}, std::size_t{8}, std::size_t{20}, std::size_t{33},
                          data, data + 10, good.size() / 2, good.size() - 16})
    expectfailure<image::malformed>(bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)),
                                    "cut" + std::to_string(cut));

  bytes badcrc = good;
  // Changes the data but not the stored CRC, so the two no longer agree.
  badcrc[data + 3] ^= 0x40;
  expectfailure<image::malformed>(badcrc, "idatcrc");
  bytes badihdr = good;
  // The CRC follows 8 signature bytes, 8 of chunk length and type and 13 of header data, which
  // puts its first byte at 29.
  badihdr[29] ^= 1;  // IHDR's CRC
  expectfailure<image::malformed>(badihdr, "ihdrcrc");

  std::mt19937 rnd(11);
  bytes noise(500);
  for (auto& v : noise) v = static_cast<std::uint8_t>(rnd());
  expectfailure<image::malformed>(noise, "noise");
  bytes signoise = noise;
  // With a right signature in front, the noise gets past the first check and has to fail as chunks
  // instead.
  std::copy_n(good.begin(), 8, signoise.begin());
  expectfailure<image::malformed>(signoise, "signaturenoise");

  // Chunks with right CRCs, but an IDAT that is no zlib stream.
  expectfailure<image::malformed>(handmade(2, 2, bytes(40, 0x55)), "zlib");
  // PNG does not allow a side of zero, so these headers are malformed and not empty pictures.
  expectfailure<image::malformed>(handmade(0, 2, bytes(40, 0x55)), "zerowidth");
  expectfailure<image::malformed>(handmade(2, 0, bytes(40, 0x55)), "zeroheight");
}

TEST(decode, hugeheaderisoverlimitbeforeanyallocation) {
  const bytes huge = handmade(100000, 100000, bytes(100, 0));
  ASSERT_LT(huge.size(), 200u);
  auto start = std::chrono::steady_clock::now();
  for (const std::string part : {"big.png", "100000 x 100000", "over the limit of 4194304"})
    EXPECT_THAT([&] { image::decode(huge, "big.png", 1u << 22); }, support::throwswith<image::overlimit>(part));
  // Generous: 40 GB of pixel memory could never be taken and freed this fast.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // Over libpng's default limit of a million pixels a side, but within ours.
  bytes px(2000000 * 4, 9);
  bytes wide = testpng::encode_rgba(2000000, 1, px);
  EXPECT_EQ(image::decode(wide, "wide", 2000000).px, px);
  // Past 2^31 - 1 the header itself is invalid.
  expectfailure<image::malformed>(handmade(0x80000000u, 1, bytes(100, 0)), "invalidwidth");
}

TEST(pngsize, readsheaderalone) {
  EXPECT_EQ(image::pngsize(goodpng(), "a").w, kw);
  EXPECT_EQ(image::pngsize(goodpng(), "a").h, kh);
  // The pixels need not be there at all.
  auto s = image::pngsize(handmade(100000, 70000, bytes(10, 0)), "big");
  EXPECT_EQ(s.w, 100000u);
  EXPECT_EQ(s.h, 70000u);
  EXPECT_THROW(image::pngsize(bytes(), "e"), image::malformed);
  // Long enough to hold a signature, but with the wrong bytes in it.
  EXPECT_THROW(image::pngsize(bytes(30, 'x'), "x"), image::malformed);
}

// --- files -----------------------------------------------------------------

class sheetfile : public testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override { dir = support::makescratch("tenlu-image"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(sheetfile, readswholefile) {
  // 3 MB of noise: a block that was lost, repeated or out of place would break the comparison.
  bytes big(3 << 20);
  std::mt19937 rnd(3);
  for (auto& v : big) v = static_cast<std::uint8_t>(rnd());
  testpng::writefile(path("big"), big);
  EXPECT_EQ(image::readfile(path("big")), big);
  testpng::writefile(path("empty"), {});
  EXPECT_TRUE(image::readfile(path("empty")).empty());
}

// The limit holds at its value: a file of n bytes is read under a limit of
// n and refused under n - 1.
TEST_F(sheetfile, limitholdsatthefilesize) {
  bytes b(5000);
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  testpng::writefile(path("sheet.png"), b);
  EXPECT_EQ(image::readfile(path("sheet.png"), 5000), b);
  EXPECT_THAT([&] { image::readfile(path("sheet.png"), 4999); },
              support::throwswith<image::overlimit>("is 5000 bytes, over the limit of 4999 bytes"));
}

// Files under /proc report size 0; they are read until EOF, and no further
// than the limit.
TEST_F(sheetfile, readsfileofunknownsize) {
  const std::string status = "/proc/self/status";
  if (!std::filesystem::exists(status)) GTEST_SKIP() << "no /proc";
  ASSERT_EQ(std::filesystem::file_size(status), 0u);
  bytes b = image::readfile(status, 1 << 20);
  std::string s(b.begin(), b.end());
  EXPECT_NE(s.find("Name:"), std::string::npos);
  EXPECT_EQ(s.back(), '\n');
  EXPECT_THAT([&] { image::readfile(status, 16); },
              support::throwswith<image::overlimit>("grew past the limit of 16 bytes"));
}

// Nothing in the reader looks at a file's name: the same bytes under any
// name, or none, give the same size and pixels.
TEST_F(sheetfile, pngdecodesunderanyname) {
  const bytes png = goodpng();
  const image::rgba want = image::decode(png, "bytes", 1000);
  for (const char* name : {"sheet.png", "sheet.vox", "sheet"}) {
    SCOPED_TRACE(name);
    testpng::writefile(path(name), png);
    EXPECT_EQ(image::decode(image::readfile(path(name)), name, 1000).px, want.px);
    const image::size s = image::readsize(path(name));
    EXPECT_EQ(s.w, kw);
    EXPECT_EQ(s.h, kh);
  }
}

TEST_F(sheetfile, failuresnamepathandreason) {
  std::string missing = path("nothere.png");
  EXPECT_THAT([&] { image::readfile(missing); },
              testing::ThrowsMessage<image::malformed>("cannot read sheet '" + missing + "': No such file or directory"));
  EXPECT_THAT([&] { image::readfile(dir.string()); },
              testing::ThrowsMessage<image::malformed>("cannot read sheet '" + dir.string() + "': Is a directory"));
  std::string under = path("nothere/a.png");
  EXPECT_THAT([&] { image::readfile(under); }, support::throwswith<image::malformed>(under));
}

TEST_F(sheetfile, unreadablefile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testpng::writefile(path("locked.png"), goodpng());
  ::chmod(path("locked.png").c_str(), 0);
  EXPECT_THAT([&] { image::readfile(path("locked.png")); },
              testing::ThrowsMessage<image::malformed>("cannot read sheet '" + path("locked.png") + "': Permission denied"));
}

// --- hostile sheets --------------------------------------------------------

// What a reader of the converter's kind (the file read whole, decoded at
// 2^26 pixels) makes of a sheet, found in a child process so that its peak
// memory is its own.
enum class outcome { ok, malformed, overlimit };

// Crosses the pipe as raw bytes, so it must stay trivially copyable: the text is a fixed array
// because a std::string would send a pointer that means nothing in the parent. Its few hundred
// bytes also fit into one atomic pipe write, which lets a single read fetch it whole.
struct result {
  outcome kind = outcome::ok;
  char text[400] = "";
  std::uint64_t pixelhash = 0;
  std::uint64_t peak = 0;  // bytes, above the child's size at the start
};

// 67108864 pixels, or 256 MB once decoded at 4 bytes each.
constexpr std::uint64_t sheetlimit = std::uint64_t{1} << 26;

// 64-bit FNV-1a, with the multiplication wrapping modulo 2^64. It depends on the order of the
// bytes and stands in for the pixels, which would be far too large to send back.
std::uint64_t hash(const bytes& b) {
  std::uint64_t h = 14695981039346656037u;
  for (std::uint8_t v : b) h = (h ^ v) * 1099511628211u;
  return h;
}

// Linux reports ru_maxrss in kilobytes, hence the factor. It is a high-water mark and does not
// fall when memory is freed.
std::uint64_t maxrss() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<std::uint64_t>(u.ru_maxrss) * 1024;
}

// Forks, lets the child read and decode the sheet, and returns what the child reports. The pipe
// has to exist before the fork so that both sides share it. A child that crashes, sends too little
// or exits with an error becomes a runtime_error here, never a normal result.
result readinchild(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("no fork");
  if (pid == 0) {
    ::close(fds[0]);
    result r;
    // Memory inherited through the fork is already in this figure, so subtracting it later leaves
    // what reading the sheet added.
    const std::uint64_t start = maxrss();
    try {
      r.pixelhash = hash(image::decode(image::readfile(path), path, sheetlimit).px);
    } catch (const image::malformed& e) {
      r.kind = outcome::malformed;
      // snprintf cuts the text to fit and always ends it with a zero byte.
      std::snprintf(r.text, sizeof r.text, "%s", e.what());
    } catch (const image::overlimit& e) {
      r.kind = outcome::overlimit;
      std::snprintf(r.text, sizeof r.text, "%s", e.what());
    }
    // Taken after the try block so that failures are measured too; the high-water mark still shows
    // buffers freed by then.
    r.peak = maxrss() - start;
    // The child leaves through _exit, which skips atexit handlers and does not flush stdio buffers
    // copied from the parent, so no test output appears twice.
    const bool sent = ::write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  result r;
  // The parent has closed its own write end, so if the child dies without sending, read returns 0
  // instead of blocking forever.
  const ssize_t n = ::read(fds[0], &r, sizeof r);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the child reading " + path + " died");
  return r;
}

// A row of the hostile table. When sheet is empty, path is read as it stands, except for "fifo"
// and "huge", which tell the test to create such a file first. A row of kind ok must set same,
// because it is called without a check; says is looked at only for failures, and pixels of 0
// switches the memory bound off.
struct hostilecase {
  const char* name;
  std::function<bytes()> sheet;  // written to a file; none: `path` is read
  std::string path;
  outcome kind;
  const char* says;             // part of the error text
  std::function<bytes()> same;  // ok: a sheet of the same pixels
  std::uint64_t pixels;         // memory rows: the bound is 4 bytes for each of these and 16 MB
};

TENLU_PRINT_BY_NAME(hostilecase)

// ASan keeps freed memory and shadows the rest: the bounds hold in the
// plain build only.
#ifdef __SANITIZE_ADDRESS__
constexpr bool measured = false;
#else
constexpr bool measured = true;
#endif

// Equal to sheetlimit, so a sheet of 1 x tall is just allowed and has to be refused for its
// missing data, not for its size.
constexpr std::uint32_t tall = 1u << 26;

// A real sheet 1 pixel wide and 2^22 high at 16-bit RGBA: its row pointers
// alone would take 32 MB.
bytes tallsheet() {
  // Each row takes 9 bytes: the filter byte and four 16-bit channels.
  bytes raw((std::size_t{1} << 22) * 9, 0);
  return testpng::handmade(testpng::ihdr(1, 1u << 22, 16, rgba), testpng::deflate(raw));
}

// Swaps the data of one chunk for n zero bytes. The table uses 7 for PLTE, which is no multiple of
// 3, and 5 for tRNS, one more than the palette's 4 entries.
bytes palettebadlength(const char* type, std::size_t n) {
  return testpng::replacedata(testpng::palettesheet(), type, bytes(n, 0));
}

// The compressed data of a 3 x 2 RGBA sheet: `rows` rows of it (one more
// than the header's two repeats the first), then `after` past the end of the
// stream.
bytes smalldata(int rows, const bytes& after = {}) {
  bytes raw;
  for (int y = 0; y < rows; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 3; ++x)
      for (int v : {40 * (y % 2) + x, 9, 200, 255}) raw.push_back(static_cast<std::uint8_t>(v));
  }
  bytes z = testpng::deflate(raw);
  z.insert(z.end(), after.begin(), after.end());
  return z;
}

bytes smallsheet(int rows, const bytes& after = {}) { return handmade(3, 2, smalldata(rows, after)); }

// A row too many with the stream's checksum (its last four bytes) broken.
bytes extrarowbadcheck() {
  bytes z = smalldata(3);
  z.back() ^= 1;
  return handmade(3, 2, z);
}

// The reference for the textchunks row: 7 x 5 pixels of one colour, the 35 of its memory bound.
bytes plainsheet() {
  bytes px;
  for (int i = 0; i < 7 * 5; ++i) px.insert(px.end(), {200, 40, 40, 255});
  return testpng::encode_rgba(7, 5, px);
}

bytes declaredsheet(int depth, int colortype) { return testpng::declared(1, tall, depth, colortype); }

const std::vector<hostilecase>& hostile() {
  using testpng::badcrc, testpng::palettesheet;
  constexpr auto ok = outcome::ok, bad = outcome::malformed, over = outcome::overlimit;
  constexpr const char* shortdata = "Not enough image data";
  static const std::vector<hostilecase> cases = {
      {"textchunks", [] { return testpng::textsheet(300, 7'900'000); }, "", ok, "", plainsheet, 35},
      {"devzero", nullptr, "/dev/zero", bad, "it is a character device, not a regular file", nullptr, 0},
      {"fifo", nullptr, "fifo", bad, "it is a FIFO, not a regular file", nullptr, 0},
      {"filetoolarge", nullptr, "huge", over, "1073741825 bytes, over the limit of 1073741824 bytes", nullptr, 0},
      {"declaredgray1", [] { return declaredsheet(1, gray); }, "", bad, shortdata, nullptr, tall},
      {"declaredgray2", [] { return declaredsheet(2, gray); }, "", bad, shortdata, nullptr, tall},
      {"declaredgray4", [] { return declaredsheet(4, gray); }, "", bad, shortdata, nullptr, tall},
      {"declaredpalette8", [] { return declaredsheet(8, pal); }, "", bad, shortdata, nullptr, tall},
      {"declaredrgba8", [] { return declaredsheet(8, rgba); }, "", bad, shortdata, nullptr, tall},
      {"declaredrgba16", [] { return declaredsheet(16, rgba); }, "", bad, shortdata, nullptr, tall},
      {"declaredinterlaced16",
       [] { return testpng::handmade(testpng::ihdr(1, tall, 16, rgba, true), testpng::deflate(bytes(64, 0))); },
       "", bad, shortdata, nullptr, tall},
      {"realtall16", tallsheet, "", ok, "", tallsheet, std::uint64_t{1} << 22},
      // The converter's pixel limit: one pixel over it is refused before any
      // decoding, the limit itself gets as far as the missing data.
      {"overpixellimit", [] { return testpng::declared(8193, 8192, 8, rgba); }, "", over,
       "8193 x 8192 = 67117056 pixels, over the limit of 67108864", nullptr, 0},
      {"atpixellimit", [] { return testpng::declared(8192, 8192, 8, rgba); }, "", bad, shortdata, nullptr,
       sheetlimit},
      {"widerow16", [] { return testpng::declared(tall, 1, 16, rgba); }, "", over,
       "rows of 67108864 pixels, 536870912 bytes to decode at 16 bits a channel, over the limit of 8000000 bytes",
       nullptr, 0},
      {"ihdrcrc", [] { return badcrc(palettesheet(), "IHDR"); }, "", bad, "IHDR: CRC error", nullptr, 0},
      {"pltecrc", [] { return badcrc(palettesheet(), "PLTE"); }, "", bad, "PLTE: CRC error", nullptr, 0},
      {"pltelength", [] { return palettebadlength("PLTE", 7); }, "", bad, "PLTE: invalid", nullptr, 0},
      {"trnscrc", [] { return badcrc(palettesheet(), "tRNS"); }, "", bad, "tRNS: CRC error", nullptr, 0},
      {"trnslength", [] { return palettebadlength("tRNS", 5); }, "", bad, "tRNS: invalid", nullptr, 0},
      {"idatcrc", [] { return badcrc(palettesheet(), "IDAT"); }, "", bad, "IDAT: CRC error", nullptr, 0},
      // Data past the last row leaves every pixel whole; data that ends
      // early does not, whatever follows it.
      {"idatextrarow", [] { return smallsheet(3); }, "", ok, "", [] { return smallsheet(2); }, 0},
      {"idatafterstream", [] { return smallsheet(2, {1, 2, 3, 4}); }, "", ok, "", [] { return smallsheet(2); }, 0},
      {"idatshort", [] { return smallsheet(1); }, "", bad, shortdata, nullptr, 0},
      {"idatshortthenbytes", [] { return smallsheet(1, {1, 2, 3, 4}); }, "", bad, shortdata, nullptr, 0},
      {"idatextrabadcheck", extrarowbadcheck, "", bad, "IDAT: incorrect data check", nullptr, 0},
      {"paletteindex", [] { return palettesheet(4); }, "", bad,
       "pixel (0, 3) names palette entry 4, but the palette has only 4 entries", nullptr, 0},
      // Damage to a chunk that carries no pixels changes nothing.
      {"textcrc", [] { return badcrc(testpng::withchunk(palettesheet(), "tEXt", {'k', 0, 'v'}), "tEXt"); }, "", ok,
       "", [] { return palettesheet(); }, 0},
  };
  return cases;
}

class hostilesheet : public sheetfile, public testing::WithParamInterface<hostilecase> {};

TEST_P(hostilesheet, isboundedandtold) {
  const hostilecase& c = GetParam();
  std::string p = c.path;
  if (c.sheet) {
    p = path("sheet.png");
    testpng::writefile(p, c.sheet());
  } else if (p == "fifo") {
    p = path("fifo");
    // Nothing opens the other end, so an ordinary blocking open for reading would hang instead of
    // failing.
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  } else if (p == "huge") {
    // Sparse: a valid sheet, then a hole up to one byte over the limit.
    p = path("huge.png");
    testpng::writefile(p, testpng::palettesheet());
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(image::maxfilebytes + 1)), 0);
  }
  const result r = readinchild(p);
  // Asserted first because the checks below depend on it: the hash means something only after a
  // successful decode, the text only after a failure.
  ASSERT_EQ(r.kind, c.kind) << r.text;
  if (c.kind == outcome::ok) {
    // The reference is decoded in the parent, so its memory does not count towards the child's
    // peak.
    EXPECT_EQ(r.pixelhash, hash(image::decode(c.same(), "same", sheetlimit).px));
  } else {
    EXPECT_NE(std::string(r.text).find(c.says), std::string::npos) << r.text;
    EXPECT_NE(std::string(r.text).find(p), std::string::npos) << r.text;
  }
  if (c.pixels > 0 && measured) {
    // For the real tall sheet this allows 4 * 2^22 bytes and 16 MB, 32 MB in all. Row pointers
    // alone would use that up and leave nothing for the pixels.
    EXPECT_LE(r.peak, 4 * c.pixels + (16u << 20)) << "peak of " << r.peak << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(table, hostilesheet, testing::ValuesIn(hostile()), support::casename{});

// The preview's size comes from the signature and IHDR alone, read straight
// from the file: what follows IHDR is never read, however large, the pixels
// need not be there, and a file over the reading limit is refused unread.
struct sizecase {
  const char* name;
  std::function<bytes()> head;  // the file's first bytes; none: `path` is read
  std::uint64_t apparent;       // when not 0, the file's size, made up by holes
  std::string path;             // "dir": the scratch folder
  image::size want;             // 0 x 0: fails
  outcome kind;
  const char* says;
};

TENLU_PRINT_BY_NAME(sizecase)

// Signature and IHDR of a 700 x 500 sheet.
bytes sizehead() {
  const bytes png = handmade(700, 500, bytes(10, 0));
  return bytes(png.begin(), png.begin() + 33);
}

bytes cuthead(std::size_t n) {
  bytes b = sizehead();
  b.resize(n);
  return b;
}

// A sheet with a chunk of `n` bytes of data before its IHDR.
bytes chunkfirst(std::size_t n) {
  const bytes png = handmade(700, 500, bytes(10, 0));
  bytes b(png.begin(), png.begin() + 8);
  testpng::chunk(b, "quRk", bytes(n, 1));
  b.insert(b.end(), png.begin() + 8, png.end());
  return b;
}

// Unknown chunks of up to 2 GiB each from where `head` ends to `size`
// bytes, all holes but their length and type.
void sparsechunks(const std::string& p, std::uint64_t size) {
  const int f = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(f, 0);
  for (std::uint64_t at = std::filesystem::file_size(p); at + 12 <= size;) {
    const std::uint64_t n = std::min<std::uint64_t>(0x7fffffff, size - at - 12);
    bytes h;
    testpng::put32(h, static_cast<std::uint32_t>(n));
    h.insert(h.end(), {'h', 'u', 'G', 'e'});
    ASSERT_EQ(::pwrite(f, h.data(), h.size(), static_cast<off_t>(at)), 8);
    at += 12 + n;
  }
  ASSERT_EQ(::ftruncate(f, static_cast<off_t>(size)), 0);
  ::close(f);
}

// Bytes this process has read so far, 0 without /proc.
std::uint64_t bytesread() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t n = 0;
  while (io >> key >> n)
    if (key == "rchar:") return n;
  return 0;
}

const std::vector<sizecase>& sizecases() {
  constexpr auto ok = outcome::ok, bad = outcome::malformed, over = outcome::overlimit;
  constexpr std::uint64_t cap = image::maxfilebytes;
  static const std::vector<sizecase> cases = {
      {"nopixels", [] { return handmade(100000, 70000, bytes(10, 0)); }, 0, "", {100000, 70000}, ok, ""},
      {"atfilelimit", sizehead, cap, "", {700, 500}, ok, ""},
      {"overfilelimit", sizehead, cap + 1, "", {}, over, "1073741825 bytes, over the limit of 1073741824 bytes"},
      {"tenhugechunks", sizehead, 33 + 10 * (std::uint64_t{0x7fffffff} + 12), "", {}, over,
       "21474836623 bytes, over the limit"},
      // libpng would read chunks before IHDR; here there is no room for one.
      {"chunkbeforeihdr", [] { return chunkfirst(13); }, 0, "", {}, bad, "its first chunk is not IHDR"},
      {"bigchunkbeforeihdr", [] { return chunkfirst(4000); }, 0, "", {}, bad, "its first chunk is not IHDR"},
      {"ihdrcrc", [] { return testpng::badcrc(sizehead(), "IHDR"); }, 0, "", {}, bad, "IHDR: CRC error"},
      {"ihdrdepth", [] { return testpng::handmade(testpng::ihdr(7, 5, 3, rgba), {}); }, 0, "", {}, bad,
       "Invalid bit depth"},
      {"cutinihdr", [] { return cuthead(20); }, 0, "", {}, bad, "ends too early"},
      {"cutinchecksum", [] { return cuthead(31); }, 0, "", {}, bad, "ends too early"},
      {"empty", [] { return bytes(); }, 0, "", {}, bad, "is empty"},
      {"devzero", nullptr, 0, "/dev/zero", {}, bad, "character device"},
      {"directory", nullptr, 0, "dir", {}, bad, "Is a directory"},
  };
  return cases;
}

class readsizetest : public sheetfile, public testing::WithParamInterface<sizecase> {};

TEST_P(readsizetest, readsheaderalone) {
  const sizecase& c = GetParam();
  std::string p = c.path == "dir" ? dir.string() : c.path;
  if (c.head) {
    p = path("sheet.png");
    testpng::writefile(p, c.head());
    if (c.apparent > 0) sparsechunks(p, c.apparent);
  }
  const std::uint64_t before = bytesread();
  if (c.kind == outcome::ok) {
    const image::size s = image::readsize(p);
    EXPECT_EQ(s.w, c.want.w);
    EXPECT_EQ(s.h, c.want.h);
  } else if (c.kind == outcome::overlimit) {
    EXPECT_THAT([&] { image::readsize(p); }, support::throwswith<image::overlimit>(c.says));
  } else {
    EXPECT_THAT([&] { image::readsize(p); }, support::throwswith<image::malformed>(c.says));
  }
  // No more than the header, and what reading /proc/self/io itself counts.
  EXPECT_LT(bytesread() - before, 4096u);
}

INSTANTIATE_TEST_SUITE_P(table, readsizetest, testing::ValuesIn(sizecases()), support::casename{});

}  // namespace
