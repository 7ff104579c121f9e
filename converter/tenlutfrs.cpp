#include "tenlutfrs.h"

#include "image.h"
#include "tenlutfrs_internal.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tenlutfrs {

namespace {

std::string num(std::int64_t n) { return std::to_string(n); }

}  // namespace

image::rgba imgload(const std::string& fname) {
  const std::vector<std::uint8_t> bytes = image::readfile(fname);
  image::rgba img = image::decode(bytes, fname, maxpixels);
  image::quantize(img, 255);
  return img;
}

// Every pixel of a decoded sheet has four channels.
colour tocol(std::span<const std::uint8_t, 4> cnd) { return {cnd[0], cnd[1], cnd[2], cnd[3]}; }

palette getpalette(const image::rgba& imgbufpic) {
  palette p;
  const std::uint8_t* px = imgbufpic.px.data();
  const std::size_t n = std::size_t{imgbufpic.w} * imgbufpic.h;
  // Sheets are mostly runs of one colour: skip the map while the run lasts.
  bool have = false;
  colour last;
  for (std::size_t i = 0; i < n; ++i) {
    const colour c = tocol(std::span<const std::uint8_t, 4>(px + 4 * i, 4));
    if (have && c == last) continue;
    have = true;
    last = c;
    if (p.col.contains(c)) continue;
    if (p.colindex.size() == 255)
      throw std::runtime_error("the sheet still has more than 255 colours after colour reduction");
    p.colindex.push_back(c);
    p.col.emplace(c, static_cast<std::uint8_t>(p.colindex.size()));
  }
  return p;
}

// getpalette never gives more than 255 colours.
void settable(context& ctx, palette p) {
  assert(p.colindex.size() <= 255);
  ctx.col = std::move(p.col);
  ctx.colindex = std::move(p.colindex);
  ctx.solid.fill(false);
  for (std::size_t k = 0; k < ctx.colindex.size(); ++k) ctx.solid[k + 1] = ctx.colindex[k].a > ctx.limitalpha;
}

std::uint8_t getcolindex(const context& ctx, const colour& c) {
  const auto it = ctx.col.find(c);
  if (it == ctx.col.end())
    throw std::out_of_range("colour (" + num(c.r) + ", " + num(c.g) + ", " + num(c.b) + ", " + num(c.a) +
                            ") is not in the colour table");
  return it->second;
}

namespace {

// Grids hold only 0 and indices of the table, and the RGBA chunk asks for
// the table's own indices.
const colour& entry(const context& ctx, std::int64_t cid) {
  assert(cid >= 1 && cid <= static_cast<std::int64_t>(ctx.colindex.size()));
  return ctx.colindex[static_cast<std::size_t>(cid - 1)];
}

}  // namespace

std::uint8_t geta(const context& ctx, std::int64_t cid) { return cid == 0 ? 0 : entry(ctx, cid).a; }

colour getrgba(const context& ctx, std::int64_t cid) { return cid == 0 ? colour{} : entry(ctx, cid); }

cut cutsheet(const image::rgba& imgbufpic, std::int64_t w1, const std::string& picpath) {
  const std::int64_t imgw = imgbufpic.w, imgh = imgbufpic.h;
  const std::string sheet = picpath + ": sheet of " + num(imgw) + " x " + num(imgh) + " pixels";
  if (w1 < 1) throw std::runtime_error(sheet + ": front width w1 = " + num(w1) + " leaves no front view");
  // w1 is compared before it is doubled: the window passes saturated values.
  if (w1 >= imgw || imgw - 2 * w1 < 1)
    throw std::runtime_error(sheet + ": front width w1 = " + num(w1) +
                             " leaves no right view (2 * w1 must be less than the width)");
  const std::int64_t d = imgw - 2 * w1;
  const std::int64_t h1 = imgh - d;
  if (h1 < 1)
    throw std::runtime_error(sheet + ": front width w1 = " + num(w1) + " puts the top view " + num(d) +
                             " rows high, leaving no rows for the front, right and rear views");
  cut c;
  c.top = {&imgbufpic, 0, 0, w1, d};
  c.front = {&imgbufpic, d, 0, w1, h1};
  c.right = {&imgbufpic, d, w1, d, h1};
  c.rear = {&imgbufpic, d, imgw - w1, w1, h1};
  c.x = w1;
  c.y = h1;
  c.z = d;
  return c;
}

void checkcells(std::int64_t x, std::int64_t y, std::int64_t z, const std::string& picpath) {
  if (x <= 0 || y <= 0 || z <= 0) return;
  // x * y fits: each factor is at most maxcells or the check stops first.
  if (x > maxcells || y > maxcells || z > maxcells || x * y > maxcells || x * y * z > maxcells)
    throw std::runtime_error(picpath + ": the model grid of " + num(x) + " x " + num(y) + " x " + num(z) +
                             " cells (x, y, z) is larger than the limit of " + num(maxcells) + " cells");
}

namespace {

using step = std::ptrdiff_t extrusion::*;

// Looks the view's colour indices up once per pixel into a plane of rows x
// cols. The plane is laid out in the grid's own order (mirrored views stored
// mirrored), so every row of an extrusion reads forwards or is one value.
// The grid axes that run along the plane's rows and columns get the steps;
// the third axis repeats the view.
extrusion extrude(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen,
                  std::int64_t zlen, std::int64_t rows, std::int64_t cols, bool fliprows, bool flipcols,
                  step rowaxis, step colaxis) {
  extrusion e;
  e.xlen = xlen;
  e.ylen = ylen;
  e.zlen = zlen;
  if (xlen <= 0 || ylen <= 0 || zlen <= 0) return e;
  // The cut makes every view exactly as large as the grid reads it.
  assert(img2d.h >= rows && img2d.w >= cols);
  const image::rgba& img = *img2d.img;
  e.plane.resize(static_cast<std::size_t>(rows * cols));
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::int64_t vr = fliprows ? rows - 1 - r : r;
    const std::uint8_t* px = img.px.data() + ((img2d.row + vr) * std::int64_t{img.w} + img2d.column) * 4;
    std::uint8_t* out = e.plane.data() + r * cols;
    bool have = false;
    colour last;
    std::uint8_t lastcid = 0;
    for (std::int64_t c = 0; c < cols; ++c, px += 4) {
      const colour k = tocol(std::span<const std::uint8_t, 4>(px, 4));
      if (!have || k != last) {
        have = true;
        last = k;
        lastcid = getcolindex(ctx, k);
      }
      out[flipcols ? cols - 1 - c : c] = lastcid;
    }
  }
  e.masked = e.plane;
  for (std::uint8_t& c : e.masked)
    if (!ctx.solid[c]) c = 0;
  e.*rowaxis = cols;
  e.*colaxis = 1;
  return e;
}

}  // namespace

// Cell (z, y, x) takes view pixel (y, X - 1 - x).
extrusion img3di(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return extrude(ctx, img2d, xlen, ylen, zlen, ylen, xlen, false, true, &extrusion::ystep, &extrusion::xstep);
}

// Cell (z, y, x) takes view pixel (y, z).
extrusion img3dj(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return extrude(ctx, img2d, xlen, ylen, zlen, ylen, zlen, false, false, &extrusion::ystep, &extrusion::zstep);
}

// Cell (z, y, x) takes view pixel (y, x).
extrusion img3dk(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return extrude(ctx, img2d, xlen, ylen, zlen, ylen, xlen, false, false, &extrusion::ystep, &extrusion::xstep);
}

// Cell (z, y, x) takes view pixel (Z - 1 - z, X - 1 - x).
extrusion img3dl(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return extrude(ctx, img2d, xlen, ylen, zlen, zlen, xlen, true, true, &extrusion::zstep, &extrusion::xstep);
}

namespace {

// The solid test as a local table, each entry the index itself when its
// colour is solid and 0 otherwise: one lookup gives both.
using solidtable = std::array<std::uint8_t, 256>;

solidtable solids(const context& ctx) {
  solidtable t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = ctx.solid[i] ? static_cast<std::uint8_t>(i) : 0;
  return t;
}

// Table lookups do not vectorise without gathers; the compiler's attempt to
// emulate them goes through the stack and stalls, so this loop is kept plain.
#if defined(__GNUC__) && !defined(__clang__)
#define TENLU_SCALAR __attribute__((optimize("no-tree-vectorize")))
#else
#define TENLU_SCALAR
#endif

TENLU_SCALAR void lookups(const solidtable& solid, const std::uint8_t* __restrict p, std::int64_t n,
                          std::uint8_t* __restrict out) {
  for (std::int64_t x = 0; x < n; ++x) out[x] = solid[p[x]];
}

// Copies the n cells of row (z, y) into out, each solid cell as its colour
// index and every other cell as 0, so that the passes' own loops need no
// lookup. A grid that a pass wrote holds nothing else already.
void solidrow(const solidtable& solid, const grid& g, std::int64_t z, std::int64_t y, std::int64_t n,
              std::uint8_t* __restrict out) {
  const std::uint8_t* p = g.cells.data() + g.index(z, y, 0);
  if (g.solidonly)
    std::memcpy(out, p, static_cast<std::size_t>(n));
  else
    lookups(solid, p, n, out);
}

// An extrusion has its solid cells ready: the row is only copied.
void solidrow(const solidtable&, const extrusion& e, std::int64_t z, std::int64_t y, std::int64_t n,
              std::uint8_t* __restrict out) {
  const line l = e.maskedrow(z, y);
  if (l.step == 0) {
    std::memset(out, *l.p, static_cast<std::size_t>(n));
  } else if (l.step == 1) {
    std::memcpy(out, l.p, static_cast<std::size_t>(n));
  } else {
    for (std::int64_t x = 0; x < n; ++x) out[x] = l[x];
  }
}

}  // namespace

template <class A, class B>
grid check3dij(const context& ctx, const A& ary1, const B& ary2, std::int64_t xlen, std::int64_t ylen,
               std::int64_t zlen) {
  grid out{xlen, ylen, zlen, {}, true};
  if (xlen <= 0 || ylen <= 0 || zlen <= 0) return out;
  out.cells.resize(static_cast<std::size_t>(xlen * ylen * zlen));
  const solidtable solid = solids(ctx);
  const std::int64_t wv = ctx.widthverge;
  std::vector<std::uint8_t> rows(2 * static_cast<std::size_t>(xlen));
  std::uint8_t* __restrict sa = rows.data();
  std::uint8_t* __restrict sb = sa + xlen;
  for (std::int64_t z = 0; z < zlen; ++z) {
    for (std::int64_t y = 0; y < ylen; ++y) {
      solidrow(solid, ary1, z, y, xlen, sa);
      solidrow(solid, ary2, z, y, xlen, sb);
      std::uint8_t* __restrict o = out.cells.data() + out.index(z, y, 0);
      for (std::int64_t x = 0; x < xlen; ++x) o[x] = ((sa[x] != 0) & (sb[x] != 0)) ? sa[x] : 0;
      if (wv <= 0) continue;
      std::int64_t rx = xlen - 1;
      while (rx >= 0 && !(sa[rx] && sb[rx])) --rx;
      // The head band counts surviving cells, so it reaches across gaps...
      for (std::int64_t x = 0, vergecount = 0; x <= rx && vergecount < wv; ++x)
        if (sa[x] && sb[x]) {
          o[x] = sb[x];
          ++vergecount;
        }
      // ...the tail band counts positions, ending at the last surviving cell.
      for (std::int64_t x = wv > rx ? 0 : rx - wv + 1; x <= rx; ++x)
        if (sa[x] && sb[x]) o[x] = sb[x];
    }
  }
  return out;
}

namespace {

// Sixteen cells at once (GCC and Clang vector extension): comparisons give
// lanes of 0 or 255, and the compiler maps the operations to the machine's.
using u8x16 = std::uint8_t __attribute__((vector_size(16)));

// Carving rows run along z. Walking pages from the back finds each row's last
// surviving cell first, so the tail window is known when its cells come up,
// and memory is read in order.
template <class B>
grid carvez(const context& ctx, grid g, const B& ary2, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  if (xlen <= 0 || ylen <= 0 || zlen <= 0) return g;
  const solidtable solid = solids(ctx);
  // Distances along a row are below zlen, so a band that wide is the widest.
  const auto wv = static_cast<std::int32_t>(std::clamp<std::int64_t>(ctx.widthverge, 0, zlen));
  std::vector<std::uint8_t> rows(2 * static_cast<std::size_t>(xlen));
  std::uint8_t* __restrict sa = rows.data();
  std::uint8_t* __restrict sb = sa + xlen;
  const auto rowsat = [&](std::int64_t z, std::int64_t y) {
    solidrow(solid, g, z, y, xlen, sa);
    solidrow(solid, ary2, z, y, xlen, sb);
    return g.cells.data() + g.index(z, y, 0);
  };
  if (wv < 255) {
    // Per carving row, the tail positions still to come: 255 until the row's
    // last surviving cell is met, then counting down from the band's width.
    std::vector<std::uint8_t> left(static_cast<std::size_t>(xlen * ylen), 255);
    const auto w8 = static_cast<std::uint8_t>(wv);
    for (std::int64_t z = zlen - 1; z >= 0; --z) {
      for (std::int64_t y = 0; y < ylen; ++y) {
        std::uint8_t* o = rowsat(z, y);
        std::uint8_t* __restrict t = left.data() + y * xlen;
        std::int64_t x = 0;
        for (; x + 16 <= xlen; x += 16) {
          u8x16 a, b2, t0;
          std::memcpy(&a, sa + x, 16);
          std::memcpy(&b2, sb + x, 16);
          std::memcpy(&t0, t + x, 16);
          const u8x16 keep = (u8x16)((a != 0) & (b2 != 0));
          const u8x16 start = keep & (u8x16)(t0 == 255);
          const u8x16 t1 = (w8 & start) | (t0 & ~start);
          const u8x16 tail = (u8x16)((t1 != 255) & (t1 != 0));
          const u8x16 t2 = t1 + tail;  // tail is 0 or 255, that is -1
          const u8x16 out = ((b2 & tail) | (a & ~tail)) & keep;
          std::memcpy(t + x, &t2, 16);
          std::memcpy(o + x, &out, 16);
        }
        for (; x < xlen; ++x) {
          const std::uint8_t a = sa[x], b2 = sb[x], t0 = t[x];
          const bool keep = a != 0 && b2 != 0;
          const std::uint8_t t1 = keep && t0 == 255 ? w8 : t0;
          const bool tail = t1 != 255 && t1 != 0;
          t[x] = tail ? static_cast<std::uint8_t>(t1 - 1) : t1;
          o[x] = keep ? (tail ? b2 : a) : std::uint8_t{0};
        }
      }
    }
  } else {
    // The same with the position of each row's last surviving cell, -1 until
    // it is met; masks instead of branches, so that the loop vectorises.
    std::vector<std::int32_t> rz(static_cast<std::size_t>(xlen * ylen), -1);
    for (std::int64_t z = zlen - 1; z >= 0; --z) {
      const auto zi = static_cast<std::int32_t>(z);
      for (std::int64_t y = 0; y < ylen; ++y) {
        std::uint8_t* o = rowsat(z, y);
        std::int32_t* __restrict last = rz.data() + y * xlen;
        for (std::int64_t x = 0; x < xlen; ++x) {
          const std::int32_t a = sa[x], b2 = sb[x], l0 = last[x];
          const std::int32_t keep = -(static_cast<std::int32_t>(a != 0) & static_cast<std::int32_t>(b2 != 0));
          const std::int32_t first = keep & (l0 >> 31);
          const std::int32_t l = (zi & first) | (l0 & ~first);
          const std::int32_t tail = -static_cast<std::int32_t>(l - zi < wv);
          last[x] = l;
          o[x] = static_cast<std::uint8_t>(((b2 & tail) | (a & ~tail)) & keep);
        }
      }
    }
  }
  g.solidonly = true;
  return g;
}

}  // namespace

template <class B>
grid check3dijk(const context& ctx, grid ary1, const B& ary2, std::int64_t xlen, std::int64_t ylen,
                std::int64_t zlen) {
  return carvez(ctx, std::move(ary1), ary2, xlen, ylen, zlen);
}

template <class B>
grid check3dijkl(const context& ctx, grid ary1, const B& ary2, std::int64_t xlen, std::int64_t ylen,
                 std::int64_t zlen) {
  return carvez(ctx, std::move(ary1), ary2, xlen, ylen, zlen);
}

template grid check3dij(const context&, const extrusion&, const extrusion&, std::int64_t, std::int64_t,
                        std::int64_t);
template grid check3dij(const context&, const grid&, const grid&, std::int64_t, std::int64_t, std::int64_t);
template grid check3dijk(const context&, grid, const extrusion&, std::int64_t, std::int64_t, std::int64_t);
template grid check3dijk(const context&, grid, const grid&, std::int64_t, std::int64_t, std::int64_t);
template grid check3dijkl(const context&, grid, const extrusion&, std::int64_t, std::int64_t, std::int64_t);
template grid check3dijkl(const context&, grid, const grid&, std::int64_t, std::int64_t, std::int64_t);

voxel minusmin(const voxel& v, std::int64_t minx, std::int64_t miny, std::int64_t minz) {
  return {v.x - minx, v.y - miny, v.z - minz, v.cid};
}

void bytes16(filebytes& out, char t, std::int64_t n) {
  if (t == 'B') {
    if (n < 0 || n > 255) throw std::out_of_range("value " + num(n) + " does not fit a u8 field");
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  if (t != 'I') throw std::invalid_argument(std::string("unknown field width '") + t + "'");
  if (n < 0 || n > 0xFFFFFFFF) throw std::out_of_range("value " + num(n) + " does not fit a u32 field");
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

void tobary(filebytes& out, char c1, char c2, char c3, char c4) {
  for (const char c : {c1, c2, c3, c4}) out.push_back(static_cast<std::uint8_t>(c));
}

void tobary2(filebytes& out, std::int64_t numb, char c1, char c2, char c3, char c4) {
  tobary(out, c1, c2, c3, c4);
  bytes16(out, 'I', numb);
  bytes16(out, 'I', 0);
}

box voxcount(const context& ctx, const grid& ck3d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return voxrows(ctx, ck3d, xlen, ylen, zlen,
                 [](std::int64_t, std::int64_t, std::int64_t, std::int64_t, const std::uint8_t*,
                    const std::uint8_t*) {});
}

namespace {

struct span3 {
  std::int64_t x, y, z;
};

// The model's size on each VOX axis.
span3 sizes(const box& b) { return {b.maxx - b.minx + 1, b.maxy - b.miny + 1, b.maxz - b.minz + 1}; }

}  // namespace

void checkmodel(const box& b, const std::string& picpath) {
  if (b.count == 0)
    throw std::runtime_error(picpath + ": the model has no solid cell (no cell is solid in all four views)");
  const auto [sizex, sizey, sizez] = sizes(b);
  if (sizex > maxspan || sizey > maxspan || sizez > maxspan)
    throw std::runtime_error(picpath + ": the model spans " + num(sizex) + " x " + num(sizey) + " x " +
                             num(sizez) + " cells (VOX x, y, z); a VOX model holds at most " + num(maxspan) +
                             " on each axis");
}

filebytes voxhead(const box& b) {
  const std::int64_t numvoxels = b.count;
  filebytes head;
  tobary(head, 'V', 'O', 'X', ' ');
  bytes16(head, 'I', voxversion);
  tobary(head, 'M', 'A', 'I', 'N');
  bytes16(head, 'I', 0);  // MAIN has no content of its own
  bytes16(head, 'I', mainchildren(numvoxels));
  tobary2(head, sizecontent, 'S', 'I', 'Z', 'E');
  const span3 size = sizes(b);
  bytes16(head, 'I', size.x);
  bytes16(head, 'I', size.y);
  bytes16(head, 'I', size.z);
  tobary2(head, xyzicontent(numvoxels), 'X', 'Y', 'Z', 'I');
  bytes16(head, 'I', numvoxels);
  return head;
}

filebytes rgbachunk(const context& ctx) {
  filebytes out;
  tobary2(out, rgbacontent, 'R', 'G', 'B', 'A');
  const auto tablesize = static_cast<std::int64_t>(ctx.colindex.size());
  for (std::int64_t i = 0; i < rgbaentries; ++i) {
    const colour c = i < tablesize ? getrgba(ctx, i + 1) : colour{};
    out.insert(out.end(), {c.r, c.g, c.b, c.a});
  }
  return out;
}

// Flattened, so that the walk of the listing and the store of each row's
// words are one loop nest whose bounds and cursor stay in registers.
[[gnu::flatten]] void voxwords(const context& ctx, const grid& ck3d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen,
              const box& b, outfile& out) {
  static_assert(std::endian::native == std::endian::little, "voxel words are assembled little-endian");
  words w = startwords(out);
  voxrows(ctx, ck3d, xlen, ylen, zlen,
          [&w, &b](std::int64_t vy, std::int64_t vz, std::int64_t first, std::int64_t last, const std::uint8_t* keep,
                   const std::uint8_t* cells) {
            // A row spans at most maxspan cells, so room for all of them is
            // made at once. Every cell's word is stored, but only a listed
            // one is kept: no branch per cell.
            std::uint8_t* at = roomfor(w, static_cast<std::size_t>(last - first + 1));
            const voxel s = minusmin(voxel{first, vy, vz, 0}, b.minx, b.miny, b.minz);
            const auto shifted = static_cast<std::uint32_t>(s.y << 8 | s.z << 16);
            const auto store = [&](std::int64_t x) {
              const auto word = static_cast<std::uint32_t>((x - b.minx) | cells[x] << 24) | shifted;
              std::memcpy(at, &word, sizeof word);
              at += sizeof word * keep[x];
            };
            std::int64_t x = first;
            for (; x + 8 <= last + 1; x += 8) {
              // Rows inside a model with removehide are mostly left-out cells.
              std::uint64_t eight = 0;
              std::memcpy(&eight, keep + x, sizeof eight);
              if (eight == 0) continue;
              for (std::int64_t i = 0; i < 8; ++i) store(x + i);
            }
            for (; x <= last; ++x) store(x);
            w.at = at;
          });
  endwords(w);
}

}  // namespace tenlutfrs

std::string mainfunc(const std::string& picpath, const std::string& voxpath, std::int64_t w1, std::int64_t d1,
                     bool removehide) {
  using namespace tenlutfrs;
  context ctx;
  ctx.widthverge = d1;
  ctx.removehide = removehide;

  // The sheet and its colour table.
  const image::rgba imgbufpic = imgload(picpath);
  settable(ctx, getpalette(imgbufpic));

  // The cut into four views; X, Y, Z follow from it.
  const cut views = cutsheet(imgbufpic, w1, picpath);
  checkcells(views.x, views.y, views.z, picpath);

  // The views repeated along their axes.
  const extrusion imgi3d = img3di(ctx, views.front, views.x, views.y, views.z);
  const extrusion imgj3d = img3dj(ctx, views.right, views.x, views.y, views.z);
  const std::int64_t zlen = imgi3d.zlen, ylen = imgi3d.ylen, xlen = imgi3d.xlen;
  const extrusion imgk3d = img3dk(ctx, views.rear, views.x, views.y, views.z);
  const extrusion imgl3d = img3dl(ctx, views.top, views.x, views.y, views.z);

  // Three carving passes: front with right along x, then rear, then top along z.
  grid ck3dij = check3dij(ctx, imgi3d, imgj3d, xlen, ylen, zlen);
  grid ck3d3 = check3dijk(ctx, std::move(ck3dij), imgk3d, xlen, ylen, zlen);
  const grid ck3d = check3dijkl(ctx, std::move(ck3d3), imgl3d, xlen, ylen, zlen);

  // The listing, counted before anything is written: the file's head holds
  // the model's bounds and its number of voxels.
  const box b = voxcount(ctx, ck3d, xlen, ylen, zlen);
  checkmodel(b, picpath);
  const filebytes head = voxhead(b);
  const filebytes colours = rgbachunk(ctx);

  // The voxels streamed between the head and the colours; the file takes
  // voxpath's place only once complete, and never the sheet's.
  writefile(
      voxpath,
      [&](outfile& out) {
        put(out, head);
        voxwords(ctx, ck3d, xlen, ylen, zlen, b, out);
        put(out, colours);
      },
      picpath);
  return voxpath;
}
