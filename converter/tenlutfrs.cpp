#include "tenlutfrs.h"

#include "image.h"
#include "tenlutfrs_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tenlutfrs {

namespace {

// Sheets above this many pixels are refused by the decoder before it takes
// pixel memory: a 20000 x 20000 sheet must fail, not exhaust the machine.
constexpr std::uint64_t maxpixels = std::uint64_t{1} << 26;

std::string num(std::int64_t n) { return std::to_string(n); }

}  // namespace

image::rgba imgload(const std::string& fname) {
  const std::vector<std::uint8_t> bytes = image::readfile(fname);
  image::rgba img = image::decode(bytes, fname, maxpixels);
  image::quantize(img, 255);
  return img;
}

colour tocol(std::span<const std::uint8_t> cnd) {
  if (cnd.size() != 4)
    throw std::invalid_argument("a pixel has " + std::to_string(cnd.size()) + " channels, not 4");
  return {cnd[0], cnd[1], cnd[2], cnd[3]};
}

palette getpalette(const image::rgba& imgbufpic) {
  palette p;
  const std::uint8_t* px = imgbufpic.px.data();
  const std::size_t n = std::size_t{imgbufpic.w} * imgbufpic.h;
  // Sheets are mostly runs of one colour: skip the map while the run lasts.
  bool have = false;
  colour last;
  for (std::size_t i = 0; i < n; ++i) {
    const colour c = tocol({px + 4 * i, 4});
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

void settable(context& ctx, palette p) {
  if (p.colindex.size() > 255)
    throw std::invalid_argument("a colour table holds at most 255 colours, not " +
                                std::to_string(p.colindex.size()));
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

const colour& entry(const context& ctx, std::int64_t cid) {
  if (cid < 1 || cid > static_cast<std::int64_t>(ctx.colindex.size()))
    throw std::out_of_range("colour index " + num(cid) + " is not in the table of " +
                            std::to_string(ctx.colindex.size()) + " colours");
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
extrusion extrude(const context& ctx, const view& img2d, const char* name, std::int64_t xlen, std::int64_t ylen,
                  std::int64_t zlen, std::int64_t rows, std::int64_t cols, bool fliprows, bool flipcols,
                  step rowaxis, step colaxis) {
  extrusion e;
  e.xlen = xlen;
  e.ylen = ylen;
  e.zlen = zlen;
  if (xlen <= 0 || ylen <= 0 || zlen <= 0) return e;
  if (img2d.h < rows || img2d.w < cols)
    throw std::runtime_error(std::string("the ") + name + " view is " + num(img2d.w) + " x " + num(img2d.h) +
                             " pixels, smaller than the " + num(cols) + " x " + num(rows) + " the grid reads");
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
      const colour k = tocol({px, 4});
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
  return extrude(ctx, img2d, "front", xlen, ylen, zlen, ylen, xlen, false, true, &extrusion::ystep, &extrusion::xstep);
}

// Cell (z, y, x) takes view pixel (y, z).
extrusion img3dj(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return extrude(ctx, img2d, "right", xlen, ylen, zlen, ylen, zlen, false, false, &extrusion::ystep, &extrusion::zstep);
}

// Cell (z, y, x) takes view pixel (y, x).
extrusion img3dk(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return extrude(ctx, img2d, "rear", xlen, ylen, zlen, ylen, xlen, false, false, &extrusion::ystep, &extrusion::xstep);
}

// Cell (z, y, x) takes view pixel (Z - 1 - z, X - 1 - x).
extrusion img3dl(const context& ctx, const view& img2d, std::int64_t xlen, std::int64_t ylen, std::int64_t zlen) {
  return extrude(ctx, img2d, "top", xlen, ylen, zlen, zlen, xlen, true, true, &extrusion::zstep, &extrusion::xstep);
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
using bytes16v = std::uint8_t __attribute__((vector_size(16)));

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
          bytes16v a, b2, t0;
          std::memcpy(&a, sa + x, 16);
          std::memcpy(&b2, sb + x, 16);
          std::memcpy(&t0, t + x, 16);
          const bytes16v keep = (bytes16v)((a != 0) & (b2 != 0));
          const bytes16v start = keep & (bytes16v)(t0 == 255);
          const bytes16v t1 = (w8 & start) | (t0 & ~start);
          const bytes16v tail = (bytes16v)((t1 != 255) & (t1 != 0));
          const bytes16v t2 = t1 + tail;  // tail is 0 or 255, that is -1
          const bytes16v out = ((b2 & tail) | (a & ~tail)) & keep;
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

void badfield(char t, std::int64_t n) {
  if (t == 'I') throw std::out_of_range("value " + num(n) + " does not fit a u32 field");
  if (t == 'B') throw std::out_of_range("value " + num(n) + " does not fit a u8 field");
  throw std::invalid_argument(std::string("unknown field width '") + t + "'");
}

void bytes16(filebytes& out, char t, std::int64_t n) {
  std::uint8_t b[4];
  const std::uint8_t* const end = bytes16(b, t, n);
  out.insert(out.end(), static_cast<const std::uint8_t*>(b), end);
}

void tobary(filebytes& out, char c1, char c2, char c3, char c4) {
  for (const char c : {c1, c2, c3, c4}) out.push_back(static_cast<std::uint8_t>(c));
}

void tobary2(filebytes& out, std::int64_t numb, char c1, char c2, char c3, char c4) {
  tobary(out, c1, c2, c3, c4);
  bytes16(out, 'I', numb);
  bytes16(out, 'I', 0);
}

syscalls sys{[](int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); },
             ::fchmod, ::write, ::fsync, ::close, ::linkat, ::renameat2, ::unlinkat};

namespace {

[[noreturn]] void syserr(const std::string& path, const std::string& what, int err) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(err));
}

// The file that a plain open of path would write, reached through every
// symbolic link on the way; it need not exist yet.
struct target {
  std::string path;  // the file itself
  std::string what;  // how messages name it
  bool exists = false;
  mode_t mode = 0;
};

// As many links as the kernel follows in one path.
constexpr int maxlinks = 40;

// Nothing here opens the target: a FIFO would block the open.
target lookat(const std::string& path) {
  target t{path, path};
  struct stat st {};
  for (int links = 0;; ++links) {
    if (lstat(t.path.c_str(), &st) != 0) {
      if (errno != ENOENT) syserr(t.what, "cannot look at the output path", errno);
      return t;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links == maxlinks) syserr(t.what, "cannot follow the output path", ELOOP);
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(t.path, ec);
    if (ec) syserr(t.what, "cannot read the link", ec.value());
    t.path = (to.is_absolute() ? to : std::filesystem::path(t.path).parent_path() / to).string();
    t.what = path + " (a link to " + t.path + ")";
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(t.what + ": is a directory, not a file that can be written");
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(t.what + ": is " + image::filekind(st.st_mode) +
                             ", not a regular file; it is left as it is");
  // With the effective ids, as an open for writing would check.
  if (faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
    syserr(t.what, "the existing file may not be written", errno);
  t.exists = true;
  t.mode = st.st_mode & 07777;
  return t;
}

// A hidden name beside the target, short enough for any file system's limit.
std::string hiddenname(const std::string& name) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string hidden(".");
  hidden.append(name, 0, 200).append(".");
  for (int i = 0; i < 6; ++i) hidden += letters[arc4random_uniform(sizeof letters - 1)];
  return hidden;
}

// Fresh names are tried this often before a clash counts as a failure.
constexpr int nametries = 100;

// The temporary file while it is written, and what is left to undo.
struct temp {
  std::string what, folder;
  int dir = -1, fd = -1;
  std::string hidden;  // its name, once it has one
};

// Removes the temporary file while it has a name and closes what is open;
// says what could not be removed.
std::string release(temp& t) {
  std::string left;
  if (t.fd >= 0) sys.close(t.fd);
  if (!t.hidden.empty() && sys.unlinkat(t.dir, t.hidden.c_str(), 0) != 0)
    left = "; the temporary file " + t.folder + "/" + t.hidden + " stays: " + std::strerror(errno);
  if (t.dir >= 0) sys.close(t.dir);
  t = temp{};
  return left;
}

// An unnamed file where the file system offers one, so that a crash leaves
// nothing; otherwise a hidden one. Either starts with the umask applied.
void create(temp& t, const std::string& base) {
  t.fd = sys.openat(t.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (t.fd >= 0) return;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    syserr(t.what, "cannot create a temporary file in " + t.folder, errno);
  for (int i = 0; i < nametries && t.fd < 0; ++i) {
    const std::string hidden = hiddenname(base);
    t.fd = sys.openat(t.dir, hidden.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (t.fd >= 0) t.hidden = hidden;
    else if (errno != EEXIST) break;
  }
  if (t.fd < 0) syserr(t.what, "cannot create a temporary file in " + t.folder, errno);
}

// Gives the unnamed file its hidden name, right before it takes the target's.
void name(temp& t, const std::string& base) {
  const std::string self = "/proc/self/fd/" + std::to_string(t.fd);
  for (int i = 0; i < nametries; ++i) {
    const std::string hidden = hiddenname(base);
    int r = sys.linkat(AT_FDCWD, self.c_str(), t.dir, hidden.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) r = sys.linkat(t.fd, "", t.dir, hidden.c_str(), AT_EMPTY_PATH);  // no /proc
    if (r == 0) {
      t.hidden = hidden;
      return;
    }
    if (errno != EEXIST) break;
  }
  syserr(t.what, "cannot name the temporary file in " + t.folder, errno);
}

void writeall(const outfile& out, const std::uint8_t* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = sys.write(out.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) syserr(out.what, "cannot write the temporary file", n == 0 ? EIO : errno);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Over a size limit a write fails with EFBIG, where SIGXFSZ would end the
// process; the caller's disposition comes back after the write.
struct nosigxfsz {
  struct sigaction old {};
  nosigxfsz() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &old);
  }
  ~nosigxfsz() { sigaction(SIGXFSZ, &old, nullptr); }
  nosigxfsz(const nosigxfsz&) = delete;
  nosigxfsz& operator=(const nosigxfsz&) = delete;
};

}  // namespace

void drain(outfile& out) {
  writeall(out, out.buf.data(), out.used);
  out.used = 0;
}

void put(outfile& out, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > outbufsize - out.used) drain(out);
  if (bytes.size() >= outbufsize) {
    writeall(out, bytes.data(), bytes.size());
    return;
  }
  std::memcpy(out.buf.data() + out.used, bytes.data(), bytes.size());
  out.used += bytes.size();
}

words startwords(outfile& out) {
  std::uint8_t* const start = out.buf.data();
  return {&out, start + out.used, start + outbufsize};
}

std::uint8_t* morewords(words w) {
  endwords(w);
  drain(*w.out);
  return w.out->buf.data();
}

void endwords(words w) { w.out->used = static_cast<std::size_t>(w.at - w.out->buf.data()); }

// The only platform-specific code of the unit (Linux).
void writefile(const std::string& path, const std::function<void(outfile&)>& fill) {
  const target tg = lookat(path);
  const std::filesystem::path file(tg.path);
  const std::string base = file.filename().string();
  if (base.empty()) throw std::runtime_error(tg.what + ": names a directory, not a file");
  temp t;
  t.what = tg.what;
  t.folder = file.has_parent_path() ? file.parent_path().string() : ".";
  bool swapped = false;  // the earlier file under the hidden name, the new one in place
  try {
    t.dir = sys.openat(AT_FDCWD, t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (t.dir < 0) syserr(t.what, "cannot open the folder " + t.folder + " for a temporary file", errno);
    create(t, base);
    if (tg.exists && sys.fchmod(t.fd, tg.mode) != 0)
      syserr(t.what, "cannot give the temporary file the permissions of the earlier one", errno);
    {
      const nosigxfsz quiet;
      outfile out{t.fd, t.what, filebytes(outbufsize), 0};
      fill(out);
      drain(out);
    }
    if (sys.fsync(t.fd) != 0) syserr(t.what, "cannot flush the temporary file to the disk", errno);
    if (t.hidden.empty()) name(t, base);
    const int closed = sys.close(t.fd);
    t.fd = -1;
    if (closed != 0) syserr(t.what, "cannot close the temporary file", errno);
    // Swapped rather than renamed, the earlier file can come back if the
    // folder cannot be synced; file systems without the swap rename.
    if (sys.renameat2(t.dir, t.hidden.c_str(), t.dir, base.c_str(), RENAME_EXCHANGE) == 0) {
      swapped = true;
    } else if ((errno != ENOENT && errno != EINVAL) ||
               sys.renameat2(t.dir, t.hidden.c_str(), t.dir, base.c_str(), 0) != 0) {
      syserr(t.what, "cannot move the new file into place", errno);
    } else {
      t.hidden.clear();
    }
  } catch (const std::exception& e) {
    const std::string left = release(t);
    if (left.empty()) throw;
    throw std::runtime_error(e.what() + left);
  } catch (...) {
    release(t);
    throw;
  }
  // Until the folder is synced the swap may not survive a power cut. When it
  // cannot be synced the swap is undone: a failure leaves the earlier file.
  if (sys.fsync(t.dir) != 0) {
    std::string msg = tg.what + ": cannot sync the folder " + t.folder + ": " + std::strerror(errno);
    if (swapped) {
      if (sys.renameat2(t.dir, t.hidden.c_str(), t.dir, base.c_str(), RENAME_EXCHANGE) != 0) {
        msg += "; the new file stays in place, the earlier one as " + t.folder + "/" + t.hidden + ": " +
               std::strerror(errno);
        t.hidden.clear();
      }
    } else if (!tg.exists) {
      if (sys.unlinkat(t.dir, base.c_str(), 0) != 0)
        msg += "; the new file stays in place: " + std::string(std::strerror(errno));
    } else {
      msg += "; the new file is in place, as this file system cannot swap files";
    }
    msg += release(t);
    throw std::runtime_error(msg);
  }
  if (swapped && sys.unlinkat(t.dir, t.hidden.c_str(), 0) != 0) {
    const int err = errno;
    const std::string earlier = t.folder + "/" + t.hidden;
    t.hidden.clear();
    release(t);
    syserr(tg.what, "the new file is in place, but the earlier one stays as " + earlier, err);
  }
  t.hidden.clear();
  release(t);
}

void writefile(const std::string& path, std::span<const std::uint8_t> content) {
  writefile(path, [content](outfile& out) { put(out, content); });
}

}  // namespace tenlutfrs

std::string mainfunc(const std::string& picpath, const std::string& voxpath, std::int64_t w1, std::int64_t d1,
                     bool removehide) {
  using namespace tenlutfrs;
  context ctx;
  ctx.widthverge = d1;
  ctx.limitalpha = 31;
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

  // The voxel listing, walked once for the bounds and count...
  const box b = voxmake(ctx, ck3d, xlen, ylen, zlen, [](const voxel&) {});
  if (b.count == 0)
    throw std::runtime_error(picpath + ": the model has no solid cell (no cell is solid in all four views)");
  const std::int64_t sizex = b.maxx - b.minx + 1, sizey = b.maxy - b.miny + 1, sizez = b.maxz - b.minz + 1;
  if (sizex > maxspan || sizey > maxspan || sizez > maxspan)
    throw std::runtime_error(picpath + ": the model spans " + std::to_string(sizex) + " x " +
                             std::to_string(sizey) + " x " + std::to_string(sizez) +
                             " cells (VOX x, y, z); a VOX model holds at most " + std::to_string(maxspan) +
                             " on each axis");
  const std::int64_t numvoxels = b.count;

  // The file's fields ahead of the voxels (header, SIZE, XYZI's count) and
  // after them (RGBA).
  filebytes head;
  tobary(head, 'V', 'O', 'X', ' ');
  bytes16(head, 'I', voxversion);
  tobary(head, 'M', 'A', 'I', 'N');
  bytes16(head, 'I', 0);  // MAIN has no content of its own
  bytes16(head, 'I', mainchildren(numvoxels));
  tobary2(head, sizecontent, 'S', 'I', 'Z', 'E');
  bytes16(head, 'I', sizex);
  bytes16(head, 'I', sizey);
  bytes16(head, 'I', sizez);
  tobary2(head, xyzicontent(numvoxels), 'X', 'Y', 'Z', 'I');
  bytes16(head, 'I', numvoxels);
  filebytes colours;
  tobary2(colours, rgbacontent, 'R', 'G', 'B', 'A');
  const auto tablesize = static_cast<std::int64_t>(ctx.colindex.size());
  for (std::int64_t i = 0; i < rgbaentries; ++i) {
    const colour c = i < tablesize ? getrgba(ctx, i + 1) : colour{};
    bytes16(colours, 'B', c.r);
    bytes16(colours, 'B', c.g);
    bytes16(colours, 'B', c.b);
    bytes16(colours, 'B', c.a);
  }

  // The listing walked once more, its shifted voxels streamed between them
  // as 4-byte words; the file takes voxpath's place only once complete. The
  // spans are checked above, so every shifted coordinate fits its byte.
  static_assert(std::endian::native == std::endian::little, "voxel words are assembled little-endian");
  writefile(voxpath, [&](outfile& out) {
    put(out, head);
    words w = startwords(out);
    voxrows(ctx, ck3d, xlen, ylen, zlen,
            [&w, &b](std::int64_t vy, std::int64_t vz, std::int64_t first, std::int64_t last,
                     const std::uint8_t* keep, const std::uint8_t* cells) {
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
    put(out, colours);
  });
  return voxpath;
}
