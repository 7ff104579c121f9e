// The conversion's stages one by one, on pictures and grids made in memory.
#include "cases.h"
#include "tenlutfrs_internal.h"
#include "testvox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace tenlutfrs;

namespace {

// Extremes of the 64-bit range, passed as band widths, view widths and grid sides. Doubling or
// negating one of them, or subtracting it from a length, can leave the range, so the cases that
// use them only pass where such arithmetic is bounded first.
constexpr std::int64_t huge = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t tiny = std::numeric_limits<std::int64_t>::min();

// Gives the colour at position k the index k + 1, which leaves 0 free for "no colour". The map is
// filled before the table is moved into colindex, since the move leaves nothing to loop over.
// Indices are cast to one byte, so a table must stay within 255 colours.
context makectx(std::vector<colour> table, std::int64_t widthverge = 1, bool removehide = false) {
  context ctx;
  ctx.widthverge = widthverge;
  ctx.removehide = removehide;
  palette p;
  for (std::size_t k = 0; k < table.size(); ++k) p.col[table[k]] = static_cast<std::uint8_t>(k + 1);
  p.colindex = std::move(table);
  settable(ctx, std::move(p));
  return ctx;
}

// Sides come in the order x, y, z, while cells are addressed as at(z, y, x). A side of 0 gives a
// grid with no cells, which emptyGridsReadNothing relies on.
grid filled(std::int64_t x, std::int64_t y, std::int64_t z, std::uint8_t cid) {
  return {x, y, z, std::vector<std::uint8_t>(static_cast<std::size_t>(x * y * z), cid)};
}

// Pixels are listed row by row from the top. The count is not checked against w * h, so the caller
// has to pass exactly that many colours.
image::rgba picture(std::uint32_t w, std::uint32_t h, const std::vector<colour>& px) {
  image::rgba img{w, h, {}};
  for (const colour& c : px) img.px.insert(img.px.end(), {c.r, c.g, c.b, c.a});
  return img;
}

// ---- colour table ----------------------------------------------------------

TEST(palette, numbersColoursByFirstAppearanceOverTheWholeSheet) {
  // red and redhalf differ in alpha alone and must still get separate numbers. The second red,
  // last in the sheet, adds nothing, so six pixels give five colours.
  const colour bg{0, 0, 0, 0}, red{255, 0, 0, 255}, redhalf{255, 0, 0, 128}, blue{0, 0, 255, 255},
      green{0, 255, 0, 255};
  // 3 x 2 sheet: green appears only in the part that belongs to no view.
  const image::rgba img = picture(3, 2, {bg, green, red, blue, redhalf, red});
  const palette p = getpalette(img);
  const std::vector<colour> want{bg, green, red, blue, redhalf};
  EXPECT_EQ(p.colindex, want);
  ASSERT_EQ(p.col.size(), want.size());
  // colindex counts from 0 and the map's values from 1: bg is at position 0 with index 1, redhalf
  // at position 4 with index 5.
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(p.col.at(want[k]), k + 1);
}

TEST(palette, refusesMoreThan255Colours) {
  std::vector<colour> px;
  // The red channel alone tells the 256 colours apart. Dropping the last one leaves 255, the most
  // that one-byte indices can name while 0 is kept for "no colour".
  for (int i = 0; i < 256; ++i) px.push_back({static_cast<std::uint8_t>(i), 0, 0, 255});
  EXPECT_THROW(getpalette(picture(256, 1, px)), std::runtime_error);
  px.pop_back();
  EXPECT_EQ(getpalette(picture(255, 1, px)).colindex.size(), 255u);
}

TEST(palette, lookupsAndTheSolidTest) {
  // Alpha 31 and 32 stand on either side of the limit: 31 still counts as empty, 32 is the first
  // solid value.
  const colour c31{9, 9, 9, 31}, c32{9, 9, 9, 32}, c255{1, 2, 3, 255};
  const context ctx = makectx({c31, c32, c255});
  // Index 0 has no entry in the table; it reads as alpha 0 here and as a default colour below.
  EXPECT_EQ(geta(ctx, 0), 0);
  EXPECT_EQ(geta(ctx, 1), 31);
  EXPECT_EQ(geta(ctx, 3), 255);
  EXPECT_EQ(getrgba(ctx, 0), colour{});
  EXPECT_EQ(getrgba(ctx, 3), c255);
  EXPECT_EQ(getcolindex(ctx, c32), 2);
  // A colour that differs from a known one by a single step of alpha is not matched to it; the
  // lookup throws rather than give 0 or a neighbour's index.
  EXPECT_THROW(getcolindex(ctx, colour{9, 9, 9, 33}), std::out_of_range);
  // The table the hot loops use agrees with geta > limitalpha for every index.
  for (int cid = 0; cid < 256; ++cid)
    EXPECT_EQ(ctx.solid[cid], cid <= 3 && geta(ctx, cid) > ctx.limitalpha) << "index " << cid;
}

// ---- cut and extrusions ----------------------------------------------------

struct cutcase {
  const char* name;
  std::uint32_t w, h;
  // Width of the front and rear views. The depth is what the sheet's width leaves, w - 2 * w1, and
  // the height is what the sheet's height leaves below the top view, h - depth.
  std::int64_t w1;
  std::int64_t x, y, z;  // 0: the cut must fail
};

TENLU_PRINT_BY_NAME(cutcase)

class cuttest : public testing::TestWithParam<cutcase> {};

TEST_P(cuttest, sizes) {
  const cutcase& c = GetParam();
  const image::rgba img{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4)};
  // x = 0 alone marks a case that must fail; y and z are not looked at then.
  if (c.x == 0) {
    EXPECT_THROW(cutsheet(img, c.w1, "s.png"), std::runtime_error);
    return;
  }
  const cut v = cutsheet(img, c.w1, "s.png");
  EXPECT_EQ(v.x, c.x);
  EXPECT_EQ(v.y, c.y);
  EXPECT_EQ(v.z, c.z);
  // The views tile the sheet: upper row top view, lower row front, right, rear.
  const std::int64_t d = c.w - 2 * c.w1;
  // View rectangles are compared as row, column, width, height. The lower row adds up to the
  // sheet's width: w1 + d + w1, with the right view starting at w1 and the rear one at w - w1.
  EXPECT_EQ((std::vector<std::int64_t>{v.top.row, v.top.column, v.top.w, v.top.h}),
            (std::vector<std::int64_t>{0, 0, c.w1, d}));
  EXPECT_EQ((std::vector<std::int64_t>{v.front.row, v.front.column, v.front.w, v.front.h}),
            (std::vector<std::int64_t>{d, 0, c.w1, c.y}));
  EXPECT_EQ((std::vector<std::int64_t>{v.right.row, v.right.column, v.right.w, v.right.h}),
            (std::vector<std::int64_t>{d, c.w1, d, c.y}));
  EXPECT_EQ((std::vector<std::int64_t>{v.rear.row, v.rear.column, v.rear.w, v.rear.h}),
            (std::vector<std::int64_t>{d, c.w - c.w1, c.w1, c.y}));
}

// "largest" gives depth 765 - 2 * 255 = 255 and height 512 - 255 = 257. At 300 x 200, w1 = 51
// leaves depth 198 and two lower rows, while w1 = 50 makes the depth 200 and leaves none.
// "noright" has depth 765 - 766 = -1. For "w1min" and "w1max" even 2 * w1 does not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    sheets, cuttest,
    testing::Values(cutcase{"largest", 765, 512, 255, 255, 257, 255}, cutcase{"tiny", 3, 2, 1, 1, 1, 1},
                    cutcase{"nolowerrow", 300, 200, 50, 0, 0, 0}, cutcase{"twolowerrows", 300, 200, 51, 51, 2, 198},
                    cutcase{"w1zero", 10, 10, 0, 0, 0, 0}, cutcase{"w1negative", 10, 10, -4, 0, 0, 0},
                    cutcase{"w1min", 10, 10, tiny, 0, 0, 0}, cutcase{"noright", 765, 512, 383, 0, 0, 0},
                    cutcase{"w1width", 765, 512, 765, 0, 0, 0}, cutcase{"w1max", 765, 512, huge, 0, 0, 0}),
    support::casename{});

TEST(cells, limit) {
  EXPECT_NO_THROW(checkcells(255, 257, 255, "s.png"));
  // The limit itself is allowed; the next line doubles the count and must fail.
  EXPECT_NO_THROW(checkcells(1, 1, maxcells, "s.png"));
  EXPECT_THROW(checkcells(1, 2, maxcells, "s.png"), std::runtime_error);
  // No side is extreme here, but the product is 4096 * 4096 * 5 = 83,886,080 cells.
  EXPECT_THROW(checkcells(4096, 4096, 5, "s.png"), std::runtime_error);
  // Products that would overflow 64 bits.
  EXPECT_THROW(checkcells(huge, huge, huge, "s.png"), std::runtime_error);
  // This product is 2^80, whose low 64 bits are all zero: a check on the wrapped product would see
  // 0 cells and let the sheet through.
  EXPECT_THROW(checkcells(std::int64_t{1} << 40, std::int64_t{1} << 40, 1, "s.png"), std::runtime_error);
}

// A 6 x 5 sheet with w1 = 2 (X = 2, Y = 3, Z = 2) whose every pixel has its own
// colour, so each cell's index names the sheet pixel it was taken from.
struct variant {
  const char* name;
  // The function under test, called with the view and then the X, Y and Z lengths.
  extrusion (*make)(const context&, const view&, std::int64_t, std::int64_t, std::int64_t);
  // Pointer to the member of cut that holds the view, so that one test body serves all four
  // extrusions.
  view cut::*which;
  // sheet (row, column) that cell (z, y, x) takes
  std::pair<int, int> (*pixel)(int z, int y, int x);
};

TENLU_PRINT_BY_NAME(variant)

class extrusiontest : public testing::TestWithParam<variant> {};

TEST_P(extrusiontest, everyCellTakesItsPixel) {
  const variant& v = GetParam();
  std::vector<colour> px;
  // Thirty different reds, numbered by first appearance, give the pixel at (row, col) the index
  // row * 6 + col + 1.
  for (int i = 0; i < 30; ++i) px.push_back({static_cast<std::uint8_t>(i), 7, 7, 255});
  const image::rgba img = picture(6, 5, px);
  context ctx = makectx({});
  settable(ctx, getpalette(img));
  const cut c = cutsheet(img, 2, "s.png");
  const extrusion e = v.make(ctx, c.*(v.which), c.x, c.y, c.z);
  ASSERT_EQ(e.xlen, 2);
  ASSERT_EQ(e.ylen, 3);
  ASSERT_EQ(e.zlen, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 2; ++x) {
        const auto [row, col] = v.pixel(z, y, x);
        // For the front view, cell z = 1, y = 2, x = 0 takes sheet pixel (4, 1), so its index is 4
        // * 6 + 1 + 1 = 26.
        EXPECT_EQ(e.at(z, y, x), row * 6 + col + 1) << "cell " << z << "," << y << "," << x;
        // Cell access and row access must agree, because a grid can be read either way.
        EXPECT_EQ(e.row(z, y)[x], e.at(z, y, x));
      }
}

// Each view is constant along the axis it looks down: front and rear ignore z, right ignores x,
// top ignores y. Front and top run against x (column 1 - x), rear runs with it from column 4,
// right maps z to columns from 2 on, and the top view's lowest row is z = 0.
INSTANTIATE_TEST_SUITE_P(
    views, extrusiontest,
    testing::Values(
        variant{"front", img3di, &cut::front, [](int, int y, int x) { return std::pair{2 + y, 1 - x}; }},
        variant{"right", img3dj, &cut::right, [](int z, int y, int) { return std::pair{2 + y, 2 + z}; }},
        variant{"rear", img3dk, &cut::rear, [](int, int y, int x) { return std::pair{2 + y, 4 + x}; }},
        variant{"top", img3dl, &cut::top, [](int z, int, int x) { return std::pair{1 - z, 1 - x}; }}),
    support::casename{});

// A fully transparent colour is a table entry like any other, here index 1. Extrusions pass it on
// instead of turning it into 0; whether a cell is solid is settled by the carving passes.
TEST(extrusion, transparentPixelsKeepTheirIndex) {
  const colour clear{5, 5, 5, 0};
  const image::rgba img = picture(3, 2, {clear, clear, clear, clear, clear, clear});
  context ctx = makectx({});
  settable(ctx, getpalette(img));
  const cut c = cutsheet(img, 1, "s.png");
  EXPECT_EQ(img3di(ctx, c.front, 1, 1, 1).at(0, 0, 0), 1);
  EXPECT_EQ(img3dl(ctx, c.top, 1, 1, 1).at(0, 0, 0), 1);
}

TEST(extrusion, emptyGridsReadNothing) {
  const image::rgba img = picture(3, 2, std::vector<colour>(6, colour{1, 1, 1, 255}));
  context ctx = makectx({});
  settable(ctx, getpalette(img));
  // The view is a single pixel while the grids asked for are five cells long on two axes. With the
  // third side 0 there is no cell to fill, so no pixel outside the view may be touched.
  const view one{&img, 1, 0, 1, 1};
  EXPECT_NO_THROW(img3di(ctx, one, 0, 5, 5));
  EXPECT_NO_THROW(img3dl(ctx, one, 5, 5, 0));
  const grid g = check3dij(ctx, filled(0, 2, 2, 1), filled(0, 2, 2, 1), 0, 2, 2);
  EXPECT_TRUE(g.cells.empty());
}

// ---- carving passes ---------------------------------------------------------

// Colour indices of the carving tables: F survives with the first grid's
// colour, S takes the second grid's; clear and faint are never solid.
constexpr std::uint8_t F = 1, S = 2, clear = 3, faint = 4;
// Ordered to match the indices above: position 0 is F. S has alpha 32, just solid, and faint has
// 31, just not, so a limit that is off by one changes the results.
const std::vector<colour> carvetable{{200, 0, 0, 255}, {0, 200, 0, 32}, {0, 0, 0, 0}, {0, 0, 200, 31}};

struct carverow {
  const char* name;
  bool alongz;  // pass 2 and 3 instead of pass 1
  int length;
  // Positions solid in both grids; inputs() makes the others fail in one way or another.
  std::set<int> surviving;
  // Width of the bands that take the second grid's colour. Pass 1 has a band at both ends of a
  // row, the passes along z only one at the far end.
  std::int64_t widthverge;
  std::string result;  // F, S or 0 per position, position 0 first
};

std::set<int> allbut(int n, int gap) {
  std::set<int> s;
  for (int p = 0; p < n; ++p)
    if (p != gap) s.insert(p);
  return s;
}

TENLU_PRINT_BY_NAME(carverow)

// The row as cells of both input grids: solid in both exactly at the
// surviving positions, elsewhere solid in one grid only, or in neither.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> inputs(const carverow& c) {
  std::vector<std::uint8_t> a, b;
  for (int p = 0; p < c.length; ++p) {
    const bool both = c.surviving.contains(p);
    // Positions that must not survive cycle through three reasons: p % 3 == 0 is solid in the
    // first grid only, 1 in the second only, and 2 is faint against clear, solid in neither.
    a.push_back(both || p % 3 == 0 ? F : (p % 3 == 1 ? clear : faint));
    b.push_back(both || p % 3 == 1 ? S : clear);
  }
  return {a, b};
}

std::string spell(const std::vector<std::uint8_t>& row) {
  std::string s;
  // A clear or faint index that leaks into a result shows as '?', since a carved cell must hold 0
  // and not its old index.
  for (const std::uint8_t c : row) s += c == F ? 'F' : c == S ? 'S' : c == 0 ? '0' : '?';
  return s;
}

class carvetest : public testing::TestWithParam<carverow> {};

// Each row sits in a grid between other carving rows that are solid all
// along, so state left over from one row would show in the next. Along z the
// grid is 19 cells wide, and the row stands both in the first 16 cells that
// the passes take together and among the 3 they take one by one.
TEST_P(carvetest, rowResult) {
  const carverow& c = GetParam();
  const context ctx = makectx(carvetable, c.widthverge);
  const auto [a, b] = inputs(c);
  const std::int64_t n = c.length;
  const std::int64_t xlen = c.alongz ? 19 : n, ylen = 2, zlen = c.alongz ? n : 2;
  // Carving rows by their two other coordinates: (z, y) in pass 1, (y, x) along z.
  const std::vector<std::pair<std::int64_t, std::int64_t>> tested =
      c.alongz ? std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {1, 17}}
               : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}};
  // Returns a reference, so the same mapping writes the test rows into the inputs and reads them
  // back from the results. p runs along z or x, and r holds the two coordinates that stay fixed.
  const auto cell = [&](grid& g, std::pair<std::int64_t, std::int64_t> r, std::int64_t p) -> std::uint8_t& {
    return c.alongz ? g.at(p, r.first, r.second) : g.at(r.first, r.second, p);
  };
  grid g1 = filled(xlen, ylen, zlen, F), g2 = filled(xlen, ylen, zlen, S);
  for (const auto& r : tested)
    for (std::int64_t p = 0; p < n; ++p) {
      cell(g1, r, p) = a[p];
      cell(g2, r, p) = b[p];
    }
  // Copies taken before the passes run, to show afterwards that neither input grid was changed.
  const grid keep1 = g1, keep2 = g2;
  std::vector<grid> results;
  if (c.alongz) {
    // Both passes along z follow the same rule, so the same pair of grids must give the same
    // result from either.
    results.push_back(check3dijk(ctx, g1, g2, xlen, ylen, zlen));
    results.push_back(check3dijkl(ctx, g1, g2, xlen, ylen, zlen));
    // The same first grid as a pass leaves it: cells not solid are 0.
    grid clean = g1;
    for (std::uint8_t& cid : clean.cells)
      if (!ctx.solid[cid]) cid = 0;
    // The flag promises that cells which are not solid hold 0. It may only be set after the loop
    // above has made that true.
    clean.solidonly = true;
    results.push_back(check3dijk(ctx, clean, g2, xlen, ylen, zlen));
  } else {
    results.push_back(check3dij(ctx, g1, g2, xlen, ylen, zlen));
  }
  EXPECT_EQ(g1.cells, keep1.cells);
  EXPECT_EQ(g2.cells, keep2.cells);
  // A row solid in both grids all along: S within the bands, F between.
  const std::int64_t band = std::max<std::int64_t>(0, std::min<std::int64_t>(c.widthverge, n));
  // The band is clamped to 0..n before use, because n - band would overflow for the most negative
  // width. With n = 8 and a band of 2, pass 1 gives SSFFFFSS; along z, n = 6 gives FFFFSS.
  std::string full;
  for (std::int64_t p = 0; p < n; ++p) full += (p >= n - band || (!c.alongz && p < band)) ? 'S' : 'F';
  for (grid& res : results) {
    const std::int64_t outer = c.alongz ? ylen : zlen, inner = c.alongz ? xlen : ylen;
    for (std::int64_t i = 0; i < outer; ++i)
      for (std::int64_t j = 0; j < inner; ++j) {
        const std::pair r{i, j};
        std::vector<std::uint8_t> got;
        for (std::int64_t p = 0; p < n; ++p) got.push_back(cell(res, r, p));
        // Rows under test are held to the case's own result and their neighbours to the full row,
        // so a write into the wrong row is caught as well.
        const bool mine = std::find(tested.begin(), tested.end(), r) != tested.end();
        EXPECT_EQ(spell(got), mine ? c.result : full) << "carving row " << i << "," << j;
      }
  }
}

// The head band counts surviving cells, the tail band counts positions back from the last
// survivor. In "headAcrossGap", with survivors 1, 3, 4, 6 and width 2, the head takes 1 and 3
// across the gap; the tail covers 5 and 6 but only 6 survives, so 4 keeps F. In "zLongBand" the
// tail covers 260 positions, 40 to 299: 40 cells of F, then S but for the gap at 150.
INSTANTIATE_TEST_SUITE_P(
    rows, carvetest,
    testing::Values(carverow{"headAndTail", false, 8, {1, 2, 4, 5, 6}, 2, "0SS0FSS0"},
                    carverow{"headAcrossGap", false, 8, {1, 3, 4, 6}, 2, "0S0SF0S0"},
                    carverow{"headReachesEnd", false, 8, {0, 7}, 2, "S000000S"},
                    carverow{"widthOne", false, 8, {2, 3, 4, 5}, 1, "00SFFS00"},
                    carverow{"single", false, 8, {3}, 1, "000S0000"},
                    carverow{"wideBand", false, 4, {0, 1, 2, 3}, 10, "SSSS"},
                    carverow{"hugeBand", false, 4, {0, 1, 2, 3}, huge, "SSSS"},
                    carverow{"noBand", false, 8, {1, 2, 4, 5, 6}, 0, "0FF0FFF0"},
                    carverow{"negativeBand", false, 8, {1, 2, 4, 5, 6}, -3, "0FF0FFF0"},
                    carverow{"mostNegativeBand", false, 8, {1, 2, 4, 5, 6}, tiny, "0FF0FFF0"},
                    carverow{"none", false, 8, {}, 2, "00000000"},
                    carverow{"zTail", true, 6, {0, 1, 2, 3, 4}, 2, "FFFSS0"},
                    carverow{"zTailCountsPositions", true, 6, {0, 1, 2, 5}, 3, "FFF00S"},
                    carverow{"zWidthOne", true, 6, {1, 2, 3}, 1, "0FFS00"},
                    carverow{"zWideBand", true, 4, {0, 1, 2, 3}, 9, "SSSS"},
                    carverow{"zHugeBand", true, 4, {0, 1, 2, 3}, huge, "SSSS"},
                    carverow{"zNoBand", true, 6, {1, 2, 3}, 0, "0FFF00"},
                    carverow{"zMostNegativeBand", true, 6, {1, 2, 3}, tiny, "0FFF00"},
                    carverow{"zNone", true, 6, {}, 3, "000000"},
                    // Rows and bands longer than 254 cells.
                    carverow{"zLongBand", true, 300, allbut(300, 150), 260,
                             std::string(40, 'F') + std::string(110, 'S') + "0" + std::string(149, 'S')},
                    carverow{"zLongRowShortBand", true, 300, allbut(300, 299), 254,
                             std::string(45, 'F') + std::string(254, 'S') + "0"},
                    carverow{"zLongRowWholeBand", true, 300, allbut(300, 0), 1000, "0" + std::string(299, 'S')}),
    support::casename{});

TEST(carve, rearViewOnlyCarves) {
  constexpr std::uint8_t A = 1, K = 2, T = 3, E = 4;
  const context ctx = makectx({{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}, {0, 0, 0, 0}}, 2);
  grid pass1 = filled(1, 1, 6, A), rear = filled(1, 1, 6, K), top = filled(1, 1, 6, T);
  pass1.at(5, 0, 0) = 0;
  rear.at(5, 0, 0) = E;
  top.at(4, 0, 0) = E;
  top.at(5, 0, 0) = E;
  const grid keep = pass1;
  const grid ck3d3 = check3dijk(ctx, pass1, rear, 1, 1, 6);
  // Cells 0 to 4 survive, so the band of 2 gives cells 3 and 4 the rear colour K.
  EXPECT_EQ(ck3d3.cells, (std::vector<std::uint8_t>{A, A, A, K, K, 0}));
  EXPECT_EQ(pass1.cells, keep.cells);
  const grid ck3d = check3dijkl(ctx, ck3d3, top, 1, 1, 6);
  // The top view also removes cell 4, so the last survivor is now 3 and the band moves to cells 2
  // and 3. T replaces the K in cell 3 and the other K is carved away: no rear colour is left.
  EXPECT_EQ(ck3d.cells, (std::vector<std::uint8_t>{A, A, T, T, 0, 0}));
}

// The passes on real extrusions: a 3 x 2 sheet's one cell takes the top
// pixel's colour with bands, the front pixel's without.
TEST(carve, oneCellSheet) {
  const colour top{0, 0, 255, 255}, front{255, 0, 0, 255}, right{0, 255, 0, 255}, rear{9, 9, 9, 255},
      none{0, 0, 0, 0};
  // With w1 = 1 the depth is 3 - 2 = 1 and the height 2 - 1 = 1. The top view is the first pixel;
  // front, right and rear fill the lower row from left to right.
  const image::rgba img = picture(3, 2, {top, none, none, front, right, rear});
  for (const std::int64_t d1 : {std::int64_t{1}, std::int64_t{0}}) {
    context ctx = makectx({}, d1);
    settable(ctx, getpalette(img));
    const cut c = cutsheet(img, 1, "s.png");
    const extrusion i = img3di(ctx, c.front, 1, 1, 1), j = img3dj(ctx, c.right, 1, 1, 1),
                    k = img3dk(ctx, c.rear, 1, 1, 1), l = img3dl(ctx, c.top, 1, 1, 1);
    // The order of the passes decides the colour: with a band of 1 the single cell turns from
    // front to right, then rear, then top, the last one staying. With a band of 0 no pass
    // recolours it.
    const grid m = check3dijkl(ctx, check3dijk(ctx, check3dij(ctx, i, j, 1, 1, 1), k, 1, 1, 1), l, 1, 1, 1);
    EXPECT_EQ(getrgba(ctx, m.at(0, 0, 0)), d1 == 1 ? top : front) << "d1 " << d1;
  }
}

// ---- voxel listing ----------------------------------------------------------

std::vector<voxel> listing(const context& ctx, const grid& g, box* b = nullptr) {
  // Collects the voxels in the order voxmake hands them out. The count it returns is compared with
  // the number of calls here, so every test that lists voxels checks it too.
  std::vector<voxel> out;
  const box got = voxmake(ctx, g, g.xlen, g.ylen, g.zlen, [&](const voxel& v) { out.push_back(v); });
  EXPECT_EQ(got.count, static_cast<std::int64_t>(out.size()));
  if (b) *b = got;
  return out;
}

TEST(listing, orderOfAFullCube) {
  const context ctx = makectx({{1, 1, 1, 255}});
  box b;
  const std::vector<voxel> got = listing(ctx, filled(2, 2, 2, 1), &b);
  // Cells are visited with x fastest, then y, then z, but a voxel holds x, zlen - 1 - z, ylen - 1
  // - y and the index. Cell z = 0, y = 0, x = 0 of the cube therefore comes first, as 0, 1, 1.
  const std::vector<voxel> want{{0, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}};
  EXPECT_EQ(got, want);
  EXPECT_EQ((std::vector<std::int64_t>{b.minx, b.miny, b.minz, b.maxx, b.maxy, b.maxz}),
            (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1}));
}

TEST(listing, singleCellAndShift) {
  const context ctx = makectx({{1, 1, 1, 255}, {2, 2, 2, 255}});
  grid g = filled(2, 4, 3, 0);
  g.at(0, 0, 0) = 2;
  box b;
  const std::vector<voxel> got = listing(ctx, g, &b);
  // In a grid 2 wide, 4 high and 3 deep, cell (0, 0, 0) becomes y = 3 - 1 = 2 and z = 4 - 1 = 3.
  // ASSERT rather than EXPECT, because got[0] is used below.
  ASSERT_EQ(got, (std::vector<voxel>{{0, 2, 3, 2}}));
  EXPECT_EQ((std::vector<std::int64_t>{b.minx, b.miny, b.minz, b.maxx, b.maxy, b.maxz}),
            (std::vector<std::int64_t>{0, 2, 3, 0, 2, 3}));
  // The shift moves the coordinates to the origin and leaves the colour index, 2, alone.
  EXPECT_EQ(minusmin(got[0], b.minx, b.miny, b.minz), (voxel{0, 0, 0, 2}));

  grid wide = filled(15, 1, 1, 0);
  for (int x = 10; x <= 12; ++x) wide.at(0, 0, x) = 1;
  const std::vector<voxel> row = listing(ctx, wide, &b);
  std::vector<std::int64_t> xs;
  for (const voxel& v : row) xs.push_back(minusmin(v, b.minx, b.miny, b.minz).x);
  EXPECT_EQ(xs, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(listing, emptyModel) {
  const context ctx = makectx({{1, 1, 1, 255}, {2, 2, 2, 31}});
  box b;
  // Index 2 has alpha 31, so 27 cells with a colour still make an empty model. Listing it is no
  // error; checkmodel is what refuses it.
  EXPECT_TRUE(listing(ctx, filled(3, 3, 3, 2), &b).empty());
  EXPECT_EQ(b.count, 0);
  EXPECT_THAT([&] { checkmodel(b, "s.png"); }, support::throwswith<std::runtime_error>("s.png: the model has no solid cell"));
}

struct hidecase {
  const char* name;
  std::int64_t x, y, z;
  std::uint8_t centre;  // what the grid's centre cell holds
  std::int64_t listed;  // with removehide; without it every solid cell is listed
};

TENLU_PRINT_BY_NAME(hidecase)

class hidetest : public testing::TestWithParam<hidecase> {};

TEST_P(hidetest, listsTheShell) {
  const hidecase& c = GetParam();
  constexpr std::uint8_t solid = 1;
  grid g = filled(c.x, c.y, c.z, solid);
  // Halves are rounded down, so a side of 4 picks position 2. In the cases with an interior this
  // cell lies inside it.
  g.at(c.z / 2, c.y / 2, c.x / 2) = c.centre;
  const std::vector<colour> table{{1, 1, 1, 255}, {2, 2, 2, 31}};
  box on, off;
  const std::vector<voxel> shown = listing(makectx(table, 1, true), g, &on);
  const std::vector<voxel> all = listing(makectx(table, 1, false), g, &off);
  EXPECT_EQ(static_cast<std::int64_t>(shown.size()), c.listed);
  EXPECT_EQ(static_cast<std::int64_t>(all.size()), c.x * c.y * c.z - (c.centre == solid ? 0 : 1));
  // Hiding must not move the bounding box: a hidden cell has a solid neighbour on all six sides,
  // so it is never the outermost one.
  EXPECT_EQ((std::vector<std::int64_t>{on.minx, on.miny, on.minz, on.maxx, on.maxy, on.maxz}),
            (std::vector<std::int64_t>{off.minx, off.miny, off.minz, off.maxx, off.maxy, off.maxz}));
}

// box456 has 120 cells, of which 2 * 3 * 4 = 24 are enclosed. The 5-cube with a cavity has 124
// solid cells; of its 27 inner ones the centre is not solid and six touch it, which leaves 20 to
// hide. A faint centre bares its neighbours just as an empty one does.
INSTANTIATE_TEST_SUITE_P(
    models, hidetest,
    testing::Values(hidecase{"cube3", 3, 3, 3, 1, 26}, hidecase{"box456", 4, 5, 6, 1, 4 * 5 * 6 - 2 * 3 * 4},
                    hidecase{"twoThick", 2, 5, 5, 1, 50}, hidecase{"oneThick", 5, 1, 5, 1, 25},
                    // A hole in the middle of a 5-cube bares its six face neighbours.
                    hidecase{"emptyCavity", 5, 5, 5, 0, 124 - 20},
                    hidecase{"faintCavity", 5, 5, 5, 2, 124 - 20}),
    support::casename{});

// ---- against the rules read literally ------------------------------------------

// The passes and the listing work on whole rows, sixteen cells at a time and
// with shortcuts for runs; here they meet the rules done cell by cell, the
// slow way, on grids of scattered solid, faint and empty cells.

bool solidcell(const context& ctx, std::uint8_t cid) { return geta(ctx, cid) > ctx.limitalpha; }

// One carving pass as the rules tell it; alongz for passes 2 and 3.
grid literalpass(const context& ctx, const grid& a1, const grid& a2, bool alongz) {
  grid out = a1;
  const std::int64_t wv = ctx.widthverge;
  const std::int64_t rows = alongz ? a1.ylen * a1.xlen : a1.zlen * a1.ylen, n = alongz ? a1.zlen : a1.xlen;
  for (std::int64_t r = 0; r < rows; ++r) {
    // r numbers the carving rows and is split into the two fixed coordinates: y and x along z,
    // otherwise z and y.
    auto at = [&](const grid& g, std::int64_t p) {
      return alongz ? g.at(p, r / g.xlen, r % g.xlen) : g.at(r / g.ylen, r % g.ylen, p);
    };
    // Writes go to out while at() reads the inputs, so recolouring the tail below still sees which
    // cells were solid at the start.
    auto put = [&](std::int64_t p, std::uint8_t v) {
      (alongz ? out.at(p, r / out.xlen, r % out.xlen) : out.at(r / out.ylen, r % out.ylen, p)) = v;
    };
    // vergecount is the number of survivors the head band has taken; last stays -1 when nothing in
    // the row survives.
    std::int64_t vergecount = 0, last = -1;
    for (std::int64_t p = 0; p < n; ++p) {
      if (solidcell(ctx, at(a1, p)) && solidcell(ctx, at(a2, p))) {
        std::uint8_t cid = at(a1, p);
        last = p;
        if (!alongz && vergecount < wv) {
          cid = at(a2, p);
          ++vergecount;
        }
        put(p, cid);
      } else {
        put(p, 0);
      }
    }
    // The tail starts at last - wv + 1, with wv capped at last + 1 so that a huge width starts at
    // 0. For last = 6 and wv = 2 it covers 5 and 6. Widths of 0 or less are kept out, as
    // subtracting the most negative one could overflow.
    if (last >= 0 && wv > 0)
      for (std::int64_t p = std::max<std::int64_t>(0, last - std::min(wv, last + 1) + 1); p <= last; ++p)
        if (solidcell(ctx, at(a1, p)) && solidcell(ctx, at(a2, p))) put(p, at(a2, p));
  }
  return out;
}

std::vector<voxel> literallisting(const context& ctx, const grid& g) {
  std::vector<voxel> out;
  const auto solidat = [&](std::int64_t z, std::int64_t y, std::int64_t x) { return solidcell(ctx, g.at(z, y, x)); };
  for (std::int64_t z = 0; z < g.zlen; ++z)
    for (std::int64_t y = 0; y < g.ylen; ++y)
      for (std::int64_t x = 0; x < g.xlen; ++x) {
        if (!solidat(z, y, x)) continue;
        // Has to come before the neighbour tests: they read one cell to every side and would leave
        // the grid at its border. It also means that border cells are always listed.
        const bool inside = x > 0 && y > 0 && z > 0 && x < g.xlen - 1 && y < g.ylen - 1 && z < g.zlen - 1;
        if (ctx.removehide && inside && solidat(z - 1, y, x) && solidat(z + 1, y, x) && solidat(z, y - 1, x) &&
            solidat(z, y + 1, x) && solidat(z, y, x - 1) && solidat(z, y, x + 1))
          continue;
        out.push_back({x, g.zlen - 1 - z, g.ylen - 1 - y, g.at(z, y, x)});
      }
  return out;
}

// Mostly solid cells of three colours, with holes and faint cells strewn in.
grid scattered(std::int64_t x, std::int64_t y, std::int64_t z, std::uint32_t seed) {
  grid g = filled(x, y, z, 0);
  for (std::uint8_t& c : g.cells) {
    // Unsigned arithmetic wraps, so a seed gives the same grid on every platform. The top byte is
    // used because the low bits of such a generator repeat after few steps.
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t r = seed >> 24;
    // Of the 256 values, 200 give one of the colours 1 to 3, 30 give an empty cell and 26 give
    // index 4, which must be a faint entry in the table of the test.
    c = static_cast<std::uint8_t>(r < 200 ? 1 + r % 3 : r < 230 ? 0 : 4);
  }
  return g;
}

struct shapecase {
  std::int64_t x, y, z;
  std::vector<std::int64_t> widths;
};

TEST(literal, passesAndListingAgree) {
  // Indices 1 to 3 are solid, the third only just with alpha 32; index 4 is the faint one that
  // scattered() strews in.
  const std::vector<colour> table{{1, 0, 0, 255}, {2, 0, 0, 200}, {3, 0, 0, 32}, {4, 0, 0, 31}};
  const std::vector<shapecase> shapes{
      {37, 5, 6, {0, 1, 2, 3, 7, 40, huge, -2, tiny}},  // rows wider than sixteen cells
      {5, 4, 33, {1, 5, 32, 33, huge}},                  // long carving rows along z
      {3, 2, 300, {1, 254, 255, 299, 1000}},              // bands longer than 254
      {1, 1, 1, {1}}};
  std::uint32_t seed = 1;
  for (const shapecase& sh : shapes)
    for (const std::int64_t wv : sh.widths) {
      // A new context per band width; the four seeds below are used up in order, so no two grids
      // start from the same seed and a failing case can be repeated.
      const context ctx = makectx(table, wv);
      const grid i = scattered(sh.x, sh.y, sh.z, seed++), j = scattered(sh.x, sh.y, sh.z, seed++),
                 k = scattered(sh.x, sh.y, sh.z, seed++), l = scattered(sh.x, sh.y, sh.z, seed++);
      const grid p1 = check3dij(ctx, i, j, sh.x, sh.y, sh.z), want1 = literalpass(ctx, i, j, false);
      ASSERT_EQ(p1.cells, want1.cells) << sh.x << "x" << sh.y << "x" << sh.z << " band " << wv;
      // Starts from the result of pass 1, in which cells that are not solid are already 0, while
      // the slow version starts from its own.
      const grid p2 = check3dijk(ctx, p1, k, sh.x, sh.y, sh.z), want2 = literalpass(ctx, want1, k, true);
      ASSERT_EQ(p2.cells, want2.cells) << sh.x << "x" << sh.y << "x" << sh.z << " band " << wv;
      // Unlike the passes' own results, these first grids hold faint cells.
      ASSERT_EQ(check3dijkl(ctx, k, l, sh.x, sh.y, sh.z).cells, literalpass(ctx, k, l, true).cells);
      for (const bool hide : {false, true}) {
        context lc = ctx;
        lc.removehide = hide;
        // p2 holds solid cells and zeros; k still has faint cells, which must neither be listed
        // nor count as cover for a neighbour.
        for (const grid* g : {&p2, &k}) {
          EXPECT_EQ(listing(lc, *g), literallisting(lc, *g))
              << sh.x << "x" << sh.y << "x" << sh.z << " hide " << hide;
        }
      }
    }
}

// ---- VOX bytes --------------------------------------------------------------

struct fieldcase {
  // 'I' is an unsigned field of four bytes, lowest first, 'B' a single byte; other letters are
  // refused. So 1080 = 0x438 is written as 0x38, 4, 0, 0.
  char t;
  std::int64_t n;
  std::vector<std::uint8_t> bytes;  // empty: must throw
};

TEST(voxbytes, fieldsAndTheirLimits) {
  const std::vector<fieldcase> cases{
      {'I', 0, {0, 0, 0, 0}},          {'I', 150, {0x96, 0, 0, 0}},
      {'I', 1080, {0x38, 4, 0, 0}},    {'I', 4294967295, {255, 255, 255, 255}},
      {'I', 4294967296, {}},           {'I', -1, {}},
      {'I', 1 - 99999999, {}},         {'B', 0, {0}},
      {'B', 255, {255}},               {'B', 256, {}},
      {'B', -1, {}},                   {'Q', 1, {}}};
  for (const fieldcase& c : cases) {
    // The buffer starts with one byte in it, to show that fields are appended and earlier content
    // stays.
    filebytes out{7};
    if (c.bytes.empty()) {
      EXPECT_ANY_THROW(bytes16(out, c.t, c.n)) << c.t << " " << c.n;
      continue;
    }
    bytes16(out, c.t, c.n);
    std::vector<std::uint8_t> want{7};
    want.insert(want.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), want) << c.t << " " << c.n;
  }
  filebytes head;
  // A chunk header is the four letters and two 'I' fields: 1024 as 0, 4, 0, 0, and then a zero.
  tobary2(head, 1024, 'R', 'G', 'B', 'A');
  EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.end()),
            (std::vector<std::uint8_t>{'R', 'G', 'B', 'A', 0, 4, 0, 0, 0, 0, 0, 0}));
}

// The file's parts around the voxels, against the one-voxel file written out
// field by field: its head is the 60 bytes before the voxel, its colours the
// 1036 after it.
TEST(voxbytes, headAndColoursOfTheOneVoxelFile) {
  const std::vector<std::uint8_t> file = testvox::onevoxel(1, {255, 0, 0, 255});
  box one;
  one.minx = one.miny = one.minz = 0;
  one.count = 1;
  const filebytes head = voxhead(one), colours = rgbachunk(makectx({{255, 0, 0, 255}}));
  EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.end()),
            std::vector<std::uint8_t>(file.begin(), file.begin() + 60));
  // Starts at 64 = 60 bytes of head + 4 for the one voxel. The 1036 that follow are 12 of chunk
  // header and 256 colours of 4 bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(colours.begin(), colours.end()),
            std::vector<std::uint8_t>(file.begin() + 64, file.end()));
  EXPECT_EQ(static_cast<std::int64_t>(file.size()), voxfilesize(one.count));
}

TEST(voxbytes, spansUpToAVoxModelsLimit) {
  box b;
  b.minx = b.miny = b.minz = 0;
  // Corners are inclusive, so 0 to maxspan - 1 is exactly maxspan cells and still fits.
  b.maxx = b.maxy = maxspan - 1;
  b.maxz = 3;
  // Must not be 0, or checkmodel would refuse the box as empty whatever its spans.
  b.count = 2;
  EXPECT_NO_THROW(checkmodel(b, "s.png"));
  // One step further makes y 257 cells long; z, from 0 to 3, counts as 4 in the message.
  b.maxy = maxspan;
  EXPECT_THAT([&] { checkmodel(b, "s.png"); },
              support::throwswith<std::runtime_error>("spans 256 x 257 x 4 cells (VOX x, y, z)"));
}

}  // namespace
