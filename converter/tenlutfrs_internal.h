// The conversion's private helpers, declared here so the unit's tests can
// reach them; nothing outside converter/, its tests and its benchmark
// includes this file.
#pragma once

#include "image.h"
#include "writefile.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tenlutfrs {

// One pixel of the reduced sheet; equal only when all four values are.
struct colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  auto operator<=>(const colour&) const = default;
};

// The colour table of one sheet: col maps a colour to its index, entry k of
// colindex holds the colour of index k + 1.
struct palette {
  std::map<colour, std::uint8_t> col;
  std::vector<colour> colindex;
};

// Everything the helpers of one call share; made by mainfunc, read by the
// helpers. solid[cid] mirrors geta(cid) > limitalpha so the hot loops need no
// branch on the table; settable keeps it in step with colindex. limitalpha
// is the picture layer's own, whose colour reduction never moves a pixel
// across it.
struct context {
  std::int64_t widthverge = 0;
  static constexpr int limitalpha = image::limitalpha;
  bool removehide = false;
  std::map<colour, std::uint8_t> col;
  std::vector<colour> colindex;
  std::array<bool, 256> solid{};
};

void settable(context& ctx, palette p);

// A window onto the sheet: h rows of w pixels from (row, column) on.
struct view {
  const image::rgba* img = nullptr;
  std::int64_t row = 0, column = 0, w = 0, h = 0;
};

// Cells along x of one row (z, y) of a grid or an extrusion.
struct line {
  const std::uint8_t* p = nullptr;
  std::ptrdiff_t step = 1;
  std::uint8_t operator[](std::int64_t x) const { return p[x * step]; }
};

// Z pages of Y rows of X colour indices, x fastest. The carving passes set
// solidonly on what they return: every cell is 0 or a solid colour, so later
// stages can test cells for 0 instead of looking their colours up.
struct grid {
  std::int64_t xlen = 0, ylen = 0, zlen = 0;
  std::vector<std::uint8_t> cells;
  bool solidonly = false;

  std::size_t index(std::int64_t z, std::int64_t y, std::int64_t x) const {
    return static_cast<std::size_t>((z * ylen + y) * xlen + x);
  }
  std::uint8_t at(std::int64_t z, std::int64_t y, std::int64_t x) const { return cells[index(z, y, x)]; }
  std::uint8_t& at(std::int64_t z, std::int64_t y, std::int64_t x) { return cells[index(z, y, x)]; }
  line row(std::int64_t z, std::int64_t y) const { return {cells.data() + index(z, y, 0), 1}; }
};

// A view repeated along one axis, never stored as a grid: plane holds the
// view's colour indices once, laid out so that cell (z, y, x) is
// plane[z*zstep + y*ystep + x*xstep] with xstep 0 or 1. masked is the same
// plane with the colours that are not solid as 0, for the carving passes.
struct extrusion {
  std::int64_t xlen = 0, ylen = 0, zlen = 0;
  std::vector<std::uint8_t> plane, masked;
  std::ptrdiff_t zstep = 0, ystep = 0, xstep = 0;

  std::uint8_t at(std::int64_t z, std::int64_t y, std::int64_t x) const {
    return plane[static_cast<std::size_t>(z * zstep + y * ystep + x * xstep)];
  }
  line row(std::int64_t z, std::int64_t y) const {
    return {plane.data() + z * zstep + y * ystep, xstep};
  }
  line maskedrow(std::int64_t z, std::int64_t y) const {
    return {masked.data() + z * zstep + y * ystep, xstep};
  }
};

// Sheets above this many pixels are refused by the decoder before it takes
// pixel memory: a 20000 x 20000 sheet must fail, not exhaust the machine.
inline constexpr std::uint64_t maxpixels = std::uint64_t{1} << 26;

// Sheet loading and the colour table.
image::rgba imgload(const std::string& fname);
palette getpalette(const image::rgba& imgbufpic);
colour tocol(std::span<const std::uint8_t, 4> cnd);
std::uint8_t getcolindex(const context& ctx, const colour& c);
std::uint8_t geta(const context& ctx, std::int64_t cid);
colour getrgba(const context& ctx, std::int64_t cid);

// The cut of the sheet by w1; throws when a view would be empty.
struct cut {
  view top, front, right, rear;
  std::int64_t x = 0, y = 0, z = 0;
};
cut cutsheet(const image::rgba& imgbufpic, std::int64_t w1, const std::string& picpath);

// Grids above this many cells are refused before any is allocated: a VOX
// model holds at most 256^3 cells, and a sheet's empty margins may add some.
inline constexpr std::int64_t maxcells = std::int64_t{1} << 26;
void checkcells(std::int64_t x, std::int64_t y, std::int64_t z, const std::string& picpath);

// Extrusions of the front, right, rear and top views.
extrusion img3di(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen);
extrusion img3dj(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen);
extrusion img3dk(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen);
extrusion img3dl(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen);

// Carving passes. A and B are grid or extrusion. The later passes work in
// place on the grid they are given; a caller that keeps its grid passes a copy.
template <class A, class B>
grid check3dij(const context& ctx, const A& ary1, const B& ary2, std::int64_t xlen, std::int64_t ylen,
               std::int64_t zlen);
template <class B>
grid check3dijk(const context& ctx, grid ary1, const B& ary2, std::int64_t xlen, std::int64_t ylen,
                std::int64_t zlen);
template <class B>
grid check3dijkl(const context& ctx, grid ary1, const B& ary2, std::int64_t xlen, std::int64_t ylen,
                 std::int64_t zlen);

// A voxel in VOX axes: x across, y from back to front, z up.
struct voxel {
  std::int64_t x = 0, y = 0, z = 0;
  std::int64_t cid = 0;
  bool operator==(const voxel&) const = default;
};

// Bounds of the listed voxels; with none listed they keep their start values.
struct box {
  std::int64_t minx = 99999999, miny = 99999999, minz = 99999999;
  std::int64_t maxx = 0, maxy = 0, maxz = 0;
  std::int64_t count = 0;
};

// Walks the model's listed cells row by row (z, then y): for every row that
// lists any, row(vy, vz, first, last, keep, cells) with the row's VOX y and
// z, its first and last listed x, keep[x] 1 where cell x is listed and 0
// elsewhere, and cells[x] the cell's colour index. Returns the bounds and
// number of the listed cells. With removehide, solid cells strictly inside
// whose six face neighbours are all solid are left out.
template <class R>
box voxrows(const context& ctx, const grid& ck3d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen,
            R&& row) {
  box b;
  if (xlen <= 0 || ylen <= 0 || zlen <= 0) return b;
  // Solid flags of pages z - 1, z and z + 1, so that every cell is looked up
  // once and the neighbour tests are plain byte arithmetic over a row.
  const auto page = static_cast<std::size_t>(xlen * ylen);
  const auto width = static_cast<std::size_t>(xlen);
  std::vector<std::uint8_t> flags(3 * page), keep(width);
  std::uint8_t *prev = flags.data(), *cur = prev + page, *next = cur + page;
  const auto fill = [&](std::int64_t z, std::uint8_t* out) {
    const std::uint8_t* c = ck3d.cells.data() + static_cast<std::size_t>(z) * page;
    if (ck3d.solidonly) {
      for (std::size_t i = 0; i < page; ++i) out[i] = c[i] != 0;
    } else {
      for (std::size_t i = 0; i < page; ++i) out[i] = ctx.solid[c[i]];
    }
  };
  fill(0, cur);
  for (std::int64_t z = 0; z < zlen; ++z) {
    if (z + 1 < zlen) fill(z + 1, next);
    for (std::int64_t y = 0; y < ylen; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * width;
      const std::uint8_t* s = cur + at;
      std::uint8_t* k = keep.data();
      for (std::size_t x = 0; x < width; ++x) k[x] = s[x];
      if (ctx.removehide && z > 0 && z < zlen - 1 && y > 0 && y < ylen - 1) {
        const std::uint8_t *up = s - width, *down = s + width, *front = prev + at, *back = next + at;
        for (std::size_t x = 1; x + 1 < width; ++x)
          k[x] = s[x] & (1 ^ (front[x] & back[x] & up[x] & down[x] & s[x - 1] & s[x + 1]));
      }
      // The flags are 0 or 1, so a multiply adds up eight of them at once.
      std::int64_t n = 0;
      std::size_t x8 = 0;
      for (std::uint64_t w = 0; x8 + 8 <= width; x8 += 8) {
        std::memcpy(&w, k + x8, 8);
        n += static_cast<std::int64_t>((w * 0x0101010101010101u) >> 56);
      }
      for (; x8 < width; ++x8) n += k[x8];
      if (n == 0) continue;
      std::int64_t first = 0, last = xlen - 1;
      while (!k[first]) ++first;
      while (!k[last]) --last;
      const std::int64_t vy = zlen - 1 - z, vz = ylen - 1 - y;
      b.minx = std::min(b.minx, first);
      b.miny = std::min(b.miny, vy);
      b.minz = std::min(b.minz, vz);
      b.maxx = std::max(b.maxx, last);
      b.maxy = std::max(b.maxy, vy);
      b.maxz = std::max(b.maxz, vz);
      b.count += n;
      row(vy, vz, first, last, static_cast<const std::uint8_t*>(k),
          ck3d.cells.data() + static_cast<std::size_t>(z) * page + at);
    }
    std::swap(prev, cur);
    std::swap(cur, next);
  }
  return b;
}

// Lists the model's solid cells in order (z, then y, then x rising), calling
// fn(voxel) for each one listed, as voxrows walks them.
template <class F>
box voxmake(const context& ctx, const grid& ck3d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen,
            F&& fn) {
  return voxrows(ctx, ck3d, xlen, ylen, zlen,
                 [&fn](std::int64_t vy, std::int64_t vz, std::int64_t first, std::int64_t last,
                       const std::uint8_t* keep, const std::uint8_t* cells) {
                   for (std::int64_t x = first; x <= last;) {
                     if (keep[x]) {
                       fn(voxel{x, vy, vz, cells[x]});
                       ++x;
                       continue;
                     }
                     // Rows inside a model with removehide are mostly left-out cells.
                     ++x;
                     for (std::uint64_t w = 0; x + 8 <= last && (std::memcpy(&w, keep + x, 8), w == 0);) x += 8;
                   }
                 });
}

voxel minusmin(const voxel& v, std::int64_t minx, std::int64_t miny, std::int64_t minz);

// The terms of a VOX file's sizes, in bytes.
inline constexpr std::int64_t voxversion = 150;
inline constexpr std::int64_t filehead = 8;      // "VOX " and the version
inline constexpr std::int64_t chunkhead = 12;    // id, content size, children size
inline constexpr std::int64_t sizecontent = 12;  // sizex, sizey, sizez
inline constexpr std::int64_t countfield = 4;    // numvoxels, ahead of the voxels
inline constexpr std::int64_t voxelbytes = 4;    // x, y, z, colour index
inline constexpr std::int64_t rgbaentries = 256;
inline constexpr std::int64_t rgbacontent = 4 * rgbaentries;  // r, g, b, a each
// Cells on one axis of a model: its voxel coordinates are single bytes.
inline constexpr std::int64_t maxspan = 256;

constexpr std::int64_t xyzicontent(std::int64_t numvoxels) { return countfield + voxelbytes * numvoxels; }
// SIZE, XYZI and RGBA, each with its chunk header.
constexpr std::int64_t mainchildren(std::int64_t numvoxels) {
  return chunkhead + sizecontent + chunkhead + xyzicontent(numvoxels) + chunkhead + rgbacontent;
}
constexpr std::int64_t voxfilesize(std::int64_t numvoxels) {
  return filehead + chunkhead + mainchildren(numvoxels);
}

// VOX fields: bytes16 appends n as 'I' (u32, little-endian) or 'B' (u8) and
// throws when n does not fit.
void bytes16(filebytes& out, char t, std::int64_t n);
void tobary(filebytes& out, char c1, char c2, char c3, char c4);
void tobary2(filebytes& out, std::int64_t numb, char c1, char c2, char c3, char c4);

// The steps of one conversion after the carving. voxcount walks the
// listing once for the bounds and number of voxels and stores nothing;
// checkmodel refuses a model with no voxel or one larger than a VOX model
// holds; voxhead gives the file's bytes ahead of the voxels (the header,
// SIZE and XYZI's count) and rgbachunk those after them; voxwords streams
// the listed voxels, shifted to the origin, as 4-byte words into out.
box voxcount(const context& ctx, const grid& ck3d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen);
void checkmodel(const box& b, const std::string& picpath);
filebytes voxhead(const box& b);
filebytes rgbachunk(const context& ctx);
void voxwords(const context& ctx, const grid& ck3d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen,
              const box& b, outfile& out);

}  // namespace tenlutfrs
