// The conversion's private helpers, declared here so the unit's tests can
// reach them; nothing outside converter/ and its tests includes this file.
#pragma once

#include "image.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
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
// branch on the table; settable keeps it in step with colindex.
struct context {
  std::int64_t widthverge = 0;
  int limitalpha = 31;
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

// Z pages of Y rows of X colour indices, x fastest.
struct grid {
  std::int64_t xlen = 0, ylen = 0, zlen = 0;
  std::vector<std::uint8_t> cells;

  std::size_t index(std::int64_t z, std::int64_t y, std::int64_t x) const {
    return static_cast<std::size_t>((z * ylen + y) * xlen + x);
  }
  std::uint8_t at(std::int64_t z, std::int64_t y, std::int64_t x) const { return cells[index(z, y, x)]; }
  std::uint8_t& at(std::int64_t z, std::int64_t y, std::int64_t x) { return cells[index(z, y, x)]; }
  line row(std::int64_t z, std::int64_t y) const { return {cells.data() + index(z, y, 0), 1}; }
};

// A view repeated along one axis, never stored as a grid: plane holds the
// view's colour indices once, and cell (z, y, x) is
// plane[base + z*zstep + y*ystep + x*xstep].
struct extrusion {
  std::int64_t xlen = 0, ylen = 0, zlen = 0;
  std::vector<std::uint8_t> plane;
  std::ptrdiff_t base = 0, zstep = 0, ystep = 0, xstep = 0;

  std::uint8_t at(std::int64_t z, std::int64_t y, std::int64_t x) const {
    return plane[static_cast<std::size_t>(base + z * zstep + y * ystep + x * xstep)];
  }
  line row(std::int64_t z, std::int64_t y) const {
    return {plane.data() + base + z * zstep + y * ystep, xstep};
  }
};

// Sheet loading and the colour table.
image::rgba imgload(const std::string& fname);
palette getpalette(const image::rgba& imgbufpic);
colour tocol(std::span<const std::uint8_t> cnd);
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
void checkcells(std::int64_t x, std::int64_t y, std::int64_t z);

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
  std::uint8_t cid = 0;
  bool operator==(const voxel&) const = default;
};

// Bounds of the listed voxels; with none listed they keep their start values.
struct box {
  std::int64_t minx = 99999999, miny = 99999999, minz = 99999999;
  std::int64_t maxx = 0, maxy = 0, maxz = 0;
  std::int64_t count = 0;
};

// Lists the model's solid cells in order (z, then y, then x rising), calling
// fn(voxel) for each one listed, and returns their bounds and number. With
// removehide, solid cells strictly inside whose six face neighbours are all
// solid are left out.
template <class F>
box voxmake(const context& ctx, const grid& ck3d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen,
            F&& fn) {
  box b;
  const std::uint8_t* c = ck3d.cells.data();
  const std::ptrdiff_t page = ylen * xlen;
  for (std::int64_t z = 0; z < zlen; ++z) {
    for (std::int64_t y = 0; y < ylen; ++y) {
      const std::uint8_t* r = c + (z * ylen + y) * xlen;
      const bool inside = ctx.removehide && y > 0 && z > 0 && y < ylen - 1 && z < zlen - 1;
      for (std::int64_t x = 0; x < xlen; ++x) {
        const std::uint8_t* p = r + x;
        if (!ctx.solid[*p]) continue;
        if (inside && x > 0 && x < xlen - 1 && ctx.solid[p[-page]] && ctx.solid[p[page]] &&
            ctx.solid[p[-xlen]] && ctx.solid[p[xlen]] && ctx.solid[p[-1]] && ctx.solid[p[1]])
          continue;
        const voxel v{x, zlen - 1 - z, ylen - 1 - y, *p};
        if (b.minx > v.x) b.minx = v.x;
        if (b.miny > v.y) b.miny = v.y;
        if (b.minz > v.z) b.minz = v.z;
        if (b.maxx < v.x) b.maxx = v.x;
        if (b.maxy < v.y) b.maxy = v.y;
        if (b.maxz < v.z) b.maxz = v.z;
        ++b.count;
        fn(v);
      }
    }
  }
  return b;
}

voxel minusmin(const voxel& v, std::int64_t minx, std::int64_t miny, std::int64_t minz);

// VOX bytes, appended to out. bytes16 takes 'I' (u32, little-endian) or 'B'
// (u8) and throws when n does not fit.
void bytes16(std::vector<std::uint8_t>& out, char t, std::int64_t n);
void tobary(std::vector<std::uint8_t>& out, char c1, char c2, char c3, char c4);
void tobary2(std::vector<std::uint8_t>& out, std::int64_t numb, char c1, char c2, char c3, char c4);

// Puts content at path without ever leaving a partial file there: written
// under a hidden temporary name beside it, synced, then renamed over it.
void writefile(const std::string& path, const std::vector<std::uint8_t>& content);

}  // namespace tenlutfrs
