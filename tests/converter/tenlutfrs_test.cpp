// Whole conversions: PNG sheets written to a scratch folder, VOX files read
// back with a parser of their own.
#include "tenlutfrs.h"

#include "cases.h"
#include "image.h"
#include "pngchunks.h"
#include "pngwrite.h"
#include "scratch.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = testpng::bytes;
using rgba = std::array<std::uint8_t, 4>;

// Besides marking transparent pixels, clear is the value the tests expect in the colour table
// entries that a model leaves unused.
constexpr rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
    clear{0, 0, 0, 0};

// An RGBA sheet filled with one colour.
struct sheet {
  std::uint32_t w, h;
  // Rows run top to bottom with four bytes a pixel and no padding, so the length stays w * h * 4.
  // Both set and png rely on that.
  bytes px;
  sheet(std::uint32_t width, std::uint32_t height, rgba fill) : w(width), h(height) {
    // Widening w before the multiplication keeps the pixel count from wrapping at 32 bits.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) px.insert(px.end(), fill.begin(), fill.end());
  }
  // Takes the row before the column, the reverse of the constructor's width and height. On a sheet
  // 3 wide, set(1, 2, c) writes at byte (1 * 3 + 2) * 4 = 20. There is no range check, so row must
  // be below h and col below w. The returned reference lets calls be chained.
  sheet& set(std::uint32_t row, std::uint32_t col, rgba c) {
    std::copy(c.begin(), c.end(), px.begin() + (std::size_t{row} * w + col) * 4);
    return *this;
  }
  bytes png() const { return testpng::encode_rgba(w, h, px); }
};

// What a VOX file holds, checked against the format's structure on the way.
struct voxfile {
  // The extents in the file's own axis order, with the vertical one last. The sheet's X, Y, Z thus
  // come back as X, Z, Y, as the 255 x 256 x 255 model in largestModel shows.
  std::array<std::uint32_t, 3> size{};
  std::vector<rgba> voxels;  // x, y, z, colour index
  std::vector<rgba> colours;  // 256 entries
};

// Reads a little-endian field, so 38 04 00 00 gives 0x438 = 1080. Each byte is widened to unsigned
// before its shift, because a plain int would have the top byte moved into its sign bit. A field
// that crosses the end of the data throws instead of reading past it.
std::uint32_t le32(const bytes& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("VOX file ends inside a field");
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::string id(const bytes& b, std::size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("VOX file ends inside a chunk id");
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Walks the chunks from offset 20 and throws on the first broken rule, which fails the calling
// test. A returned voxfile has 256 colours and no voxel with index 0, so tests may look up
// colours[index - 1] without a check of their own.
voxfile parsevox(const bytes& b) {
  auto need = [](bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("bad VOX file: " + what);
  };
  need(id(b, 0) == "VOX ", "signature");
  need(le32(b, 4) == 150, "version");
  need(id(b, 8) == "MAIN" && le32(b, 12) == 0, "MAIN header");
  // The signature, version and MAIN header take 20 bytes. A shorter file makes le32 throw here, so
  // a wrapped b.size() - 20 is not acted on.
  need(le32(b, 16) == b.size() - 20, "MAIN children size is not the rest of the file");
  voxfile v;
  std::size_t at = 20;
  // Chunk names are collected as they come and judged after the loop, where one comparison catches
  // a missing, repeated, misplaced or unknown chunk.
  std::vector<std::string> order;
  while (at < b.size()) {
    const std::string name = id(b, at);
    const std::uint32_t content = le32(b, at + 4), children = le32(b, at + 8);
    need(children == 0, name + " has children");
    const std::size_t body = at + 12;
    // The chunk branches index b directly, so this bound has to hold before they run.
    need(body + content <= b.size(), name + " runs past the end");
    order.push_back(name);
    if (name == "SIZE") {
      need(content == 12, "SIZE content");
      v.size = {le32(b, body), le32(b, body + 4), le32(b, body + 8)};
    } else if (name == "XYZI") {
      const std::uint32_t n = le32(b, body);
      // Ties the voxel count to the chunk length already checked against the file, which keeps the
      // loop below in range. The product is taken in size_t, so a huge n can't wrap round to a
      // matching size.
      need(content == 4 + 4 * std::size_t{n}, "XYZI content size");
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t p = body + 4 + 4 * std::size_t{i};
        v.voxels.push_back({b[p], b[p + 1], b[p + 2], b[p + 3]});
      }
    } else if (name == "RGBA") {
      need(content == 1024, "RGBA content");
      for (std::size_t i = 0; i < 256; ++i)
        v.colours.push_back({b[body + 4 * i], b[body + 4 * i + 1], b[body + 4 * i + 2], b[body + 4 * i + 3]});
    }
    // With no children allowed, the next chunk header follows the content directly. Each pass
    // advances by at least the 12 header bytes, so the loop ends even on empty chunks.
    at = body + content;
  }
  need(order == std::vector<std::string>{"SIZE", "XYZI", "RGBA"}, "chunks other than SIZE, XYZI, RGBA");
  // This runs after the order check, which guarantees that SIZE has been read. Index 0 is refused
  // because voxel indices count from 1 while the table counts from 0.
  for (const rgba& x : v.voxels)
    need(x[0] < v.size[0] && x[1] < v.size[1] && x[2] < v.size[2] && x[3] != 0, "voxel outside the model");
  return v;
}

// Gives each test its own folder, so a listing from entries shows exactly what a conversion
// created, left or removed there.
class conversion : public testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    dir = support::makescratch("tenlutfrs_test");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string put(const std::string& name, const bytes& data) const {
    const std::string p = (dir / name).string();
    testpng::writefile(p, data);
    return p;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Lists names in the top folder only, without descending. Comparing two such sets reveals a
  // leftover temporary file, whatever it is called.
  std::set<std::string> entries() const {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
  }
  // Each call reuses sheet.png and sheet.vox, so a second conversion in one test overwrites the
  // first one's files. The results are parsed into memory first and stay valid. The check is an
  // EXPECT because the fatal ASSERT macros work only in functions returning void.
  voxfile convert(const bytes& png, std::int64_t w1, std::int64_t d1 = 1, bool removehide = false) const {
    const std::string pic = put("sheet.png", png), vox = path("sheet.vox");
    EXPECT_EQ(mainfunc(pic, vox, w1, d1, removehide), vox);
    return parsevox(testpng::readfile(vox));
  }
};

// Skips everything that isn't a hex digit and then takes two digits at a time, so "56 4F" gives
// 0x56, 0x4F. Pairs must not be split by a space, and a lone last digit is dropped.
bytes hex(const std::string& text) {
  bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

TEST_F(conversion, oneVoxelFileByteForByte) {
  const std::string pic = put("sheet.png", sheet(3, 2, red).png()), vox = path("sheet.vox");
  EXPECT_EQ(mainfunc(pic, vox, 1, 1, false), vox);
  // Sizes add up as 20 for the header, 24 for SIZE, 20 for XYZI with one voxel and 1036 for RGBA,
  // 1100 in all. The MAIN children size is therefore 1100 - 20 = 1080, written 38 04 00 00.
  bytes want = hex(
      "56 4F 58 20 96 00 00 00 4D 41 49 4E 00 00 00 00 38 04 00 00 53 49 5A 45 0C 00 00 00 00 00 00 00"
      "01 00 00 00 01 00 00 00 01 00 00 00 58 59 5A 49 08 00 00 00 00 00 00 00 01 00 00 00 00 00 00 01"
      "52 47 42 41 00 04 00 00 00 00 00 00 FF 00 00 FF");
  // Only the first colour is spelled out; the other 255 entries are zero, so padding to the full
  // file length supplies them.
  want.resize(1100, 0);
  EXPECT_EQ(testpng::readfile(vox), want);
  EXPECT_EQ(entries(), (std::set<std::string>{"sheet.png", "sheet.vox"}));
}

// A 6 x 4 sheet with w1 = 2: X = 2, Y = 2, Z = 2. The front view has a
// transparent pixel at its top left, which carves away the column of cells
// behind it; the rest of the 2 x 2 x 2 block is there.
TEST_F(conversion, modelReadsBackFromTheFile) {
  constexpr rgba hole{1, 2, 3, 0};
  sheet s(6, 4, white);
  s.set(0, 2, green);  // no view: gets an index, used by no voxel
  s.set(2, 0, hole);   // front view, row 0, leftmost column: x = 1, VOX z = 1
  const voxfile v = convert(s.png(), 2, 0);
  EXPECT_EQ(v.size, (std::array<std::uint32_t, 3>{2, 2, 2}));
  // The set drops the order and any repeats, so the separate count of 6 below is what rules out a
  // cell listed twice.
  std::set<std::array<int, 3>> got;
  for (const rgba& x : v.voxels) {
    got.insert({x[0], x[1], x[2]});
    EXPECT_EQ(v.colours[x[3] - 1], white);
  }
  std::set<std::array<int, 3>> want;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z)
        if (!(x == 1 && z == 1)) want.insert({x, y, z});
  EXPECT_EQ(got, want);
  EXPECT_EQ(v.voxels.size(), 6u);
  // Table entries follow the first appearance of each colour, reading the sheet row by row: white
  // at (0, 0), green at (0, 2), the hole at (2, 0). Pixels outside the views and transparent ones
  // are numbered too.
  EXPECT_EQ(v.colours[0], white);
  EXPECT_EQ(v.colours[1], green);
  EXPECT_EQ(v.colours[2], hole);
  for (std::size_t i = 3; i < 256; ++i) EXPECT_EQ(v.colours[i], clear) << "entry " << i;
}

// The colour that reaches the model depends on the bands: top view with
// them, front view without; right and rear never win on a one-cell model.
TEST_F(conversion, bandsChooseTheColour) {
  sheet s(3, 2, clear);
  // With w1 = 1, the 3 x 2 sheet has the top view at (0, 0) and the front, right and rear views at
  // (1, 0), (1, 1) and (1, 2). One distinct colour for each view shows which of them coloured the
  // cell.
  s.set(0, 0, blue).set(1, 0, red).set(1, 1, green).set(1, 2, white);
  // Zero and negative d1 both mean no bands, and the largest value must still behave like 1 on a
  // model one cell deep.
  for (const auto& [d1, want] : std::vector<std::pair<std::int64_t, rgba>>{
           {1, blue}, {0, red}, {-7, red}, {std::numeric_limits<std::int64_t>::max(), blue}}) {
    const voxfile v = convert(s.png(), 1, d1);
    // Fatal, because the next line reads voxels[0].
    ASSERT_EQ(v.voxels.size(), 1u);
    EXPECT_EQ(v.colours[v.voxels[0][3] - 1], want) << "d1 " << d1;
  }
}

TEST_F(conversion, removeHideKeepsTheSizeAndTheShell) {
  const bytes png = sheet(9, 6, red).png();  // w1 = 3: X = 3, Y = 3, Z = 3
  const voxfile all = convert(png, 3, 1, false), shell = convert(png, 3, 1, true);
  EXPECT_EQ(all.voxels.size(), 27u);
  EXPECT_EQ(shell.voxels.size(), 26u);
  EXPECT_EQ(all.size, shell.size);
  // In a 3 x 3 x 3 block only the centre cell has neighbours on all six sides, so 27 - 1 = 26
  // voxels remain.
  for (const rgba& x : shell.voxels) EXPECT_FALSE(x[0] == 1 && x[1] == 1 && x[2] == 1);
}

TEST_F(conversion, alphaThreshold) {
  // Alpha 31 has to come first. It makes the right view empty, which carves away the only cell,
  // and the test then checks that a.vox doesn't exist. The pass with 32 creates that file.
  for (const std::uint8_t a : {std::uint8_t{31}, std::uint8_t{32}}) {
    sheet s(3, 2, red);
    s.set(1, 1, {0, 255, 0, a});  // the right view's one pixel
    const std::string pic = put("sheet.png", s.png()), vox = path("a.vox");
    if (a == 31) {
      EXPECT_THROW(mainfunc(pic, vox, 1, 1, false), std::runtime_error);
      EXPECT_FALSE(fs::exists(vox));
    } else {
      EXPECT_EQ(parsevox(testpng::readfile(mainfunc(pic, vox, 1, 1, false))).voxels.size(), 1u);
    }
  }
}

// The colour reduction moves no pixel across the solid test: a sheet of
// thousands of colours with alphas 0, 31, 32 and 200 carves exactly the
// cells of the same sheet drawn in opaque black and transparent only.
TEST_F(conversion, colourReductionKeepsTheShape) {
  const bytes many = testpng::manycolours(120, 90, {0, 31, 32, 200}, 17);
  const image::rgba decoded = image::decode(many, "many", 120 * 90);
  bytes twotone;
  for (std::size_t i = 0; i < decoded.px.size(); i += 4) {
    // Repeats the converter's solid test, alpha above 31, on the decoded pixels. The result has at
    // most two colours, so it fits the 256 entry table without any reduction.
    const rgba c = decoded.px[i + 3] > 31 ? rgba{0, 0, 0, 255} : clear;
    twotone.insert(twotone.end(), c.begin(), c.end());
  }
  // Compares positions only, since the two models have different colour tables and their indices
  // can't match. On 120 x 90 with w1 = 40, both are X = 40, Y = 50, Z = 40.
  const auto cells = [](const voxfile& v) {
    std::set<std::array<int, 3>> s;
    for (const rgba& x : v.voxels) s.insert({x[0], x[1], x[2]});
    return s;
  };
  const voxfile a = convert(many, 40), b = convert(testpng::encode_rgba(120, 90, twotone), 40);
  EXPECT_GT(b.voxels.size(), 0u);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(cells(a), cells(b));
}

// The decoded colours, as the colour table numbers them, of 3 x 2 sheets in
// the PNG layouts a pixel artist's tools write.
struct layoutcase {
  const char* name;
  testpng::layout png;
  const char* filename;
  // Expected leading entries in order of first appearance; the test requires all entries after
  // them to be clear. The grey case reads 0, 100, 100, 50, 50, 50 and so expects 0, 100, 50, not a
  // sorted list.
  std::vector<rgba> table;
  std::size_t voxels;
};

TENLU_PRINT_BY_NAME(layoutcase)

class layouttest : public conversion, public testing::WithParamInterface<layoutcase> {};

TEST_P(layouttest, colourTable) {
  const layoutcase& c = GetParam();
  const std::string pic = put(c.filename, testpng::encode(c.png)), vox = path("out.vox");
  EXPECT_EQ(mainfunc(pic, vox, 1, 1, false), vox);
  const voxfile v = parsevox(testpng::readfile(vox));
  std::vector<rgba> table(v.colours.begin(), v.colours.begin() + static_cast<std::ptrdiff_t>(c.table.size()));
  EXPECT_EQ(table, c.table);
  for (std::size_t i = c.table.size(); i < 256; ++i) EXPECT_EQ(v.colours[i], clear) << "entry " << i;
  EXPECT_EQ(v.voxels.size(), c.voxels);
}

// Six copies of one pixel's bytes fill a 3 x 2 sheet. The unit may be 3, 4 or 8 bytes long,
// depending on the PNG layout.
bytes repeat(std::size_t n, const bytes& unit) {
  bytes out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    pngs, layouttest,
    testing::Values(
        layoutcase{"rgbNoAlpha",
                   {3, 2, PNG_COLOR_TYPE_RGB, 8, false, repeat(6, {10, 20, 30}), {}, {}},
                   "rgb.png",
                   {{10, 20, 30, 255}},
                   1},
        // Index 1 is transparent through tRNS and fills the part in no view.
        layoutcase{"paletteWithTrns",
                   {3, 2, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 1, 0, 0, 0}, {200, 0, 0, 0, 0, 200}, {255, 0}},
                   "palette.png",
                   {{200, 0, 0, 255}, {0, 0, 200, 0}},
                   1},
        // 16-bit channels keep their high byte.
        layoutcase{"sixteenBit",
                   {3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, false,
                    repeat(6, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xff, 0xff}), {}, {}},
                   "deep.png",
                   {{0x12, 0x56, 0x9a, 255}},
                   1},
        layoutcase{"interlaced",
                   {3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, true,
                    {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255, 5, 5, 5, 255, 6, 6, 6, 255}, {}, {}},
                   "interlaced.png",
                   {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}, {5, 5, 5, 255}, {6, 6, 6, 255}},
                   1},
        layoutcase{"noExtension",
                   {3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, repeat(6, {7, 8, 9, 255}), {}, {}},
                   "sheet",
                   {{7, 8, 9, 255}},
                   1},
        layoutcase{"grey",
                   {3, 2, PNG_COLOR_TYPE_GRAY, 8, false, {0, 100, 100, 50, 50, 50}, {}, {}},
                   "grey.pic",
                   {{0, 0, 0, 255}, {100, 100, 100, 255}, {50, 50, 50, 255}},
                   1}),
    support::casename{});

TEST_F(conversion, twoCallsAreIndependent) {
  sheet a(3, 2, red), b(9, 6, blue);
  a.set(0, 1, green);
  b.set(3, 3, white);
  const std::string pa = put("a.png", a.png()), pb = put("b.png", b.png());
  // The same sheet is converted before and after a different one with another size, palette, d1
  // and removehide. State kept from the middle call would make b2.vox differ from b1.vox.
  mainfunc(pb, path("b1.vox"), 3, 1, true);
  mainfunc(pa, path("a.vox"), 1, 0, false);
  mainfunc(pb, path("b2.vox"), 3, 1, true);
  EXPECT_EQ(testpng::readfile(path("b1.vox")), testpng::readfile(path("b2.vox")));
  EXPECT_EQ(parsevox(testpng::readfile(path("a.vox"))).colours[1], green);
}

TEST_F(conversion, largestModel) {
  // 765 x 511 with w1 = 255: X = 255, Y = 256, Z = 255, every cell solid.
  const voxfile v = convert(sheet(765, 511, red).png(), 255, 1, true);
  EXPECT_EQ(v.size, (std::array<std::uint32_t, 3>{255, 255, 256}));
  // All cells minus the hidden interior, which is two smaller along each axis: 16646400 - 16258286
  // = 388114 voxels, at four bytes each.
  EXPECT_EQ(v.voxels.size(), 255u * 255 * 256 - 253u * 253 * 254);
  // The shell in listing order, front page and top row first: its 1.5 MB
  // reach the file through more than one of the writer's buffers.
  std::vector<rgba> want;
  // Depth and height are flipped on the way into the file, so the first cell listed, x = y = z =
  // 0, becomes (0, 254, 255). With Y = 256 the largest coordinate is 255, the most a byte can
  // hold.
  for (int z = 0; z < 255; ++z)
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 255; ++x)
        if (x == 0 || x == 254 || y == 0 || y == 255 || z == 0 || z == 254)
          want.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(254 - z),
                          static_cast<std::uint8_t>(255 - y), 1});
  EXPECT_TRUE(v.voxels == want);
}

// A PNG header claiming a huge picture, in a file of a few dozen bytes.
bytes hugeheader() {
  bytes b = testpng::encode_rgba(1, 1, {1, 2, 3, 255});
  // Width sits at byte 16 and height at byte 20, both big-endian, so 100000 is stored as 00 01 86
  // A0.
  for (const std::size_t at : {std::size_t{16}, std::size_t{20}}) {
    const std::uint32_t n = 100000;
    b[at] = static_cast<std::uint8_t>(n >> 24);
    b[at + 1] = static_cast<std::uint8_t>(n >> 16);
    b[at + 2] = static_cast<std::uint8_t>(n >> 8);
    b[at + 3] = static_cast<std::uint8_t>(n);
  }
  // The checksum is recomputed to match the altered header. Otherwise a decoder could reject the
  // file for a bad checksum, without the claimed size coming into play. It covers bytes 12 to 28
  // and is stored from byte 29.
  const uLong crc = crc32(0, b.data() + 12, 17);  // "IHDR" and its 13 bytes
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return b;
}

bytes truncated(bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

struct failcase {
  const char* name;
  bytes sheetbytes;  // empty: no sheet file
  std::int64_t w1;
  std::int64_t d1;
  const char* cause;  // part of the message
};

TENLU_PRINT_BY_NAME(failcase)

class failtest : public conversion, public testing::WithParamInterface<failcase> {};

// Every failure leaves the user's earlier file as it was and nothing beside it.
TEST_P(failtest, keepsTheOutputFile) {
  const failcase& c = GetParam();
  const std::string pic = path("sheet.png"), vox = path("sheet.vox");
  if (!c.sheetbytes.empty()) put("sheet.png", c.sheetbytes);
  const bytes keep{'k', 'e', 'e', 'p'};
  put("sheet.vox", keep);
  // Taken after the earlier output is in place, so the later comparison notices both a lost file
  // and an extra one.
  const auto before = entries();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT([&] { mainfunc(pic, vox, c.w1, c.d1, false); }, support::throwswith<std::runtime_error>(c.cause));
  // The time limit matters for the header claiming 100000 x 100000 pixels, which has to be refused
  // without working through ten thousand million of them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(testpng::readfile(vox), keep);
  EXPECT_EQ(entries(), before);
}

// The size cases follow from Z = width - 2 * w1 and Y = height - Z. Width 6 with w1 = 3 leaves Z =
// 0, so no right view; 5 x 3 with w1 = 1 gives Z = 3 and Y = 0; 765 x 512 with w1 = 255 gives Y =
// 257, one over the limit. In w1Max, doubling w1 would overflow 64 bits, yet the same right view
// message is expected.
INSTANTIATE_TEST_SUITE_P(
    failures, failtest,
    testing::Values(failcase{"missingSheet", {}, 1, 1, "sheet.png"},
                    failcase{"notAPicture", {'h', 'e', 'l', 'l', 'o', '\n'}, 1, 1, "sheet.png"},
                    failcase{"truncatedPng", truncated(sheet(3, 2, red).png(), 40), 1, 1, "sheet.png"},
                    failcase{"w1Zero", sheet(3, 2, red).png(), 0, 1, "w1 = 0"},
                    failcase{"w1Negative", sheet(3, 2, red).png(), -1, 1, "w1 = -1"},
                    failcase{"w1Min", sheet(3, 2, red).png(), std::numeric_limits<std::int64_t>::min(), 1, "w1"},
                    failcase{"w1HalfWidth", sheet(6, 4, red).png(), 3, 1, "right view"},
                    failcase{"w1Max", sheet(6, 4, red).png(), std::numeric_limits<std::int64_t>::max(), 1,
                             "right view"},
                    failcase{"noLowerRow", sheet(5, 3, red).png(), 1, 1, "no rows"},
                    failcase{"noSolidCell", sheet(3, 2, {9, 9, 9, 31}).png(), 1, 1, "no solid cell"},
                    failcase{"carvedAway", sheet(3, 2, red).set(1, 2, clear).png(), 1, 1, "no solid cell"},
                    failcase{"spanOver256", sheet(765, 512, red).png(), 255, 1, "257"},
                    failcase{"hugeHeader", hugeheader(), 255, 1, "sheet.png"}),
    support::casename{});

TEST_F(conversion, outputPathFailures) {
  const std::string pic = put("sheet.png", sheet(3, 2, red).png());
  fs::create_directory(dir / "taken");
  const auto before = entries();
  for (const auto& [vox, cause] : std::vector<std::pair<std::string, std::string>>{
           {path("missing/sheet.vox"), "temporary file"},
           {path("taken"), "directory"},
           {path("taken") + "/", "directory"}}) {
    EXPECT_THAT([&] { mainfunc(pic, vox, 1, 1, false); }, support::throwswith<std::runtime_error>(cause)) << vox;
    EXPECT_EQ(entries(), before);
    // The folder listing doesn't look inside taken, so a temporary file left in there needs this
    // separate check.
    EXPECT_TRUE(fs::is_empty(dir / "taken"));
  }
}

// A write that fails half way (the file size limit stands in for a full disk)
// leaves the earlier file whole and no temporary file behind.
TEST_F(conversion, failedWriteKeepsTheOldFile) {
  const std::string pic = put("sheet.png", sheet(3, 2, red).png()), vox = put("sheet.vox", {'o', 'l', 'd'});
  const auto before = entries();
  {
    const support::processstate guard;
    // By default this signal ends the process when a write passes the size limit. Once it is
    // ignored, the write returns an error that the converter can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit small{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &small), 0);
    // 512 bytes is less than the 1100 of the finished file, so the write can't complete. Only the
    // soft limit is lowered, because an unprivileged process can't raise a hard limit again.
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THAT([&] { mainfunc(pic, vox, 1, 1, false); }, support::throwswith<std::runtime_error>("cannot write"));
  }
  EXPECT_EQ(testpng::readfile(vox), (bytes{'o', 'l', 'd'}));
  EXPECT_EQ(entries(), before);
}

TEST_F(conversion, permissionsOfTheWrittenFile) {
  const std::string pic = put("sheet.png", sheet(3, 2, red).png());
  {
    const support::processstate guard;
    umask(027);
    mainfunc(pic, path("new.vox"), 1, 1, false);
  }
  // A new file gets the usual 0666 less the umask: 0666 with 027 masked out is 0640.
  EXPECT_EQ(fs::status(path("new.vox")).permissions(), fs::perms(0640));
  const std::string kept = put("kept.vox", {'x'});
  // 0604 differs from what a new file would get under the umask above, so finding it afterwards
  // shows that the mode of the replaced file was carried over. The size check proves that the one
  // byte file really was rewritten.
  fs::permissions(kept, fs::perms(0604));
  mainfunc(pic, kept, 1, 1, false);
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0604));
  EXPECT_EQ(testpng::readfile(kept).size(), 1100u);
}

TEST_F(conversion, relativeOutputPath) {
  const std::string pic = put("sheet.png", sheet(3, 2, red).png());
  std::string got;
  {
    const support::processstate guard;
    fs::current_path(dir);
    // A bare name has an empty parent path, so the converter has to cope with an output path that
    // names no folder. It must also return the name as given, not an absolute form.
    EXPECT_NO_THROW(got = mainfunc(pic, "plain.vox", 1, 1, false));
  }
  EXPECT_EQ(got, "plain.vox");
  EXPECT_EQ(testpng::readfile(path("plain.vox")).size(), 1100u);
  EXPECT_EQ(entries(), (std::set<std::string>{"sheet.png", "plain.vox"}));
}

// The sheet is never replaced by its own model, however the output path
// reaches it.
struct selfcase {
  const char* name;
  // May create a link in the sheet's folder before returning the path. Captureless lambdas convert
  // to this plain function pointer.
  fs::path (*reach)(const fs::path& sheet);  // an output path that reaches the sheet
};

TENLU_PRINT_BY_NAME(selfcase)

class selftest : public conversion, public testing::WithParamInterface<selfcase> {};

TEST_P(selftest, leavesTheSheet) {
  const bytes png = sheet(3, 2, red).png();
  const std::string pic = put("drawing.vox", png);
  const std::string vox = GetParam().reach(pic).string();
  // Has to come after reach, since the link cases add b.vox to the folder.
  const auto before = entries();
  EXPECT_THAT([&] { mainfunc(pic, vox, 1, 1, false); },
              support::throwswith<std::runtime_error>("is the same file as " + pic));
  EXPECT_EQ(testpng::readfile(pic), png);
  EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    paths, selftest,
    testing::Values(selfcase{"samePath", [](const fs::path& pic) { return pic; }},
                    selfcase{"otherSpelling",
                             [](const fs::path& pic) { return pic.parent_path() / "." / pic.filename(); }},
                    selfcase{"symbolicLink",
                             [](const fs::path& pic) {
                               // The target is a bare file name, which is resolved from the folder
                               // holding the link, so b.vox leads to the sheet next to it.
                               fs::create_symlink(pic.filename(), pic.parent_path() / "b.vox");
                               return pic.parent_path() / "b.vox";
                             }},
                    selfcase{"hardLink",
                             [](const fs::path& pic) {
                               // A hard link is a second name for the same file, with nothing to
                               // resolve. Comparing normalised paths would miss it, so this case
                               // needs a comparison of the files themselves.
                               fs::create_hard_link(pic, pic.parent_path() / "b.vox");
                               return pic.parent_path() / "b.vox";
                             }}),
    support::casename{});

}  // namespace
