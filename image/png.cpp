#include "image.h"
#include "sheetfile.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// libpng's full read API rather than its simplified png_image one: the
// simplified reader of libpng 1.6.39 scrambles Adam7 files of 16-bit depth,
// and it gamma-converts colours when a gAMA chunk is not sRGB's. Here no
// gamma transform is ever set, so every pixel keeps the value it was drawn
// with.
//
// libpng reports errors by longjmp. The functions that call setjmp hold no
// object with a destructor, and every libpng call that may fail runs inside
// one of them.

namespace image {

namespace {

struct decoder {
  png_structp p = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  bool ranout = false;  // a read asked for more than `bytes` holds
  char error[200] = "";

  explicit decoder(std::span<const std::uint8_t> b);
  ~decoder() { png_destroy_read_struct(&p, &info, nullptr); }
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;
};

void onerror(png_structp p, png_const_charp msg) {
  auto* d = static_cast<decoder*>(png_get_error_ptr(p));
  std::snprintf(d->error, sizeof d->error, "%s", msg);
  png_longjmp(p, 1);
}

// libpng names the chunk a warning is about as "XXXX: ...". Damage to a
// chunk that carries no pixels leaves the picture as it is; any other
// warning (a tRNS dropped for its checksum or its length, damaged image
// data) means changed pixels, and fails, but for extradata below.
bool pixelsuntouched(png_const_charp msg) {
  if (std::strlen(msg) < 6 || msg[4] != ':' || msg[5] != ' ') return false;
  for (int i = 0; i < 4; ++i)
    if (!((msg[i] >= 'a' && msg[i] <= 'z') || (msg[i] >= 'A' && msg[i] <= 'Z'))) return false;
  for (const char* pixels : {"IHDR", "PLTE", "tRNS", "IDAT"})
    if (std::memcmp(msg, pixels, 4) == 0) return false;
  return true;
}

// Image data past the last row (a row too many, bytes after the end of the
// compressed stream) is only met once every pixel is whole: other readers
// load such files with a warning, and so does this one. Data that ends
// early still fails, as does a wrong stream checksum.
bool extradata(png_const_charp msg) {
  return std::strcmp(msg, "IDAT: Too much image data") == 0 || std::strcmp(msg, "IDAT: Extra compressed data") == 0;
}

void onwarning(png_structp p, png_const_charp msg) {
  if (!pixelsuntouched(msg) && !extradata(msg)) png_error(p, msg);
}

void onread(png_structp p, png_bytep out, std::size_t n) {
  auto* d = static_cast<decoder*>(png_get_io_ptr(p));
  if (n > d->bytes.size() - d->pos) {
    d->ranout = true;
    png_error(p, "file ends too early");
  }
  std::memcpy(out, d->bytes.data() + d->pos, n);
  d->pos += n;
}

decoder::decoder(std::span<const std::uint8_t> b) : bytes(b) {
  p = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onerror, onwarning);
  if (p != nullptr) info = png_create_info_struct(p);
  if (info == nullptr) {
    png_destroy_read_struct(&p, nullptr, nullptr);
    throw std::bad_alloc();
  }
  png_set_read_fn(p, this, onread);
  // Our own pixel limit decides what is too large, not libpng's default of
  // a million pixels a side.
  png_set_user_limits(p, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND is skipped without being
  // inflated or stored (text, profiles, times, unknown ones): a sheet costs
  // what its pixels cost. Nothing is cached should one get through.
  png_set_keep_unknown_chunks(p, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_cache_max(p, 1);
  // A bad checksum stops at once on a critical chunk and is a warning on an
  // ancillary one, which onwarning turns into a failure for tRNS. Benign
  // errors come as warnings too, to be judged the same way.
  png_set_crc_action(p, PNG_CRC_ERROR_QUIT, PNG_CRC_WARN_DISCARD);
  png_set_benign_errors(p, 1);
}

bool header(decoder& d) {
  if (setjmp(png_jmpbuf(d.p))) return false;
  png_read_info(d.p, d.info);
  return true;
}

// Any colour type and depth but palette to 8-bit RGBA: low depths
// expanded, tRNS made alpha, 16-bit channels cut to their high byte, gray
// made RGB, alpha 255 added where there is none. Palette pictures come as
// one index a pixel, to be looked up by lookup(). Gives the number of
// passes, 0 on failure.
int transforms(decoder& d, bool palette) {
  if (setjmp(png_jmpbuf(d.p))) return 0;
  if (palette) {
    png_set_packing(d.p);
  } else {
    png_set_expand(d.p);
    png_set_strip_16(d.p);
    png_set_gray_to_rgb(d.p);
    png_set_add_alpha(d.p, 0xff, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(d.p);
  png_read_update_info(d.p, d.info);
  return passes;
}

// Rows go one at a time straight to their place in `px`: no row pointers,
// no picture of a wider form. An interlaced picture's passes each add their
// pixels to the finished rows; a plain one grows row by row, so data that
// ends early costs only the rows it had.
bool readrows(decoder& d, std::vector<std::uint8_t>& px, std::size_t stride, std::uint32_t h, int passes) {
  if (setjmp(png_jmpbuf(d.p))) return false;
  if (passes > 1) {
    px.resize(stride * h);
    for (int pass = 0; pass < passes; ++pass)
      for (std::uint32_t y = 0; y < h; ++y) png_read_row(d.p, px.data() + stride * y, nullptr);
  } else {
    px.reserve(stride * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      px.resize(px.size() + stride);
      png_read_row(d.p, px.data() + px.size() - stride, nullptr);
    }
  }
  return true;
}

bool finish(decoder& d) {
  if (setjmp(png_jmpbuf(d.p))) return false;
  png_read_end(d.p, nullptr);
  return true;
}

std::string quoted(std::string_view name) {
  std::string s(1, '\'');
  s.append(name);
  s += '\'';
  return s;
}

[[noreturn]] void broken(std::string_view name, const std::string& why) {
  throw malformed(quoted(name) + " is not a PNG picture that decodes: " + why);
}

// Where the signature, the first chunk's length and type, and then IHDR's
// data and checksum end.
constexpr std::size_t firsttype = 12, firstdata = 16, ihdrend = firstdata + 13 + 4;

// Reads the chunks before the pixels of a file of `bytes` bytes. With
// `ihdronly` the decoder holds no more of the file than ihdrend bytes, and
// an IHDR there that libpng took in whole (checksum and fields checked) and
// then asked for the next chunk after is all that is needed.
void start(decoder& d, std::string_view name, std::uint64_t bytes, bool ihdronly = false) {
  if (bytes == 0) throw malformed(quoted(name) + " is empty, not a PNG picture");
  if (header(d)) return;
  if (ihdronly && d.ranout && d.pos >= firstdata) {
    // libpng would read on past a chunk before IHDR, into what is not
    // read here.
    if (std::memcmp(d.bytes.data() + firsttype, "IHDR", 4) != 0) broken(name, "its first chunk is not IHDR");
    if (d.pos == ihdrend) return;
  }
  broken(name, d.error);
}

// Palette indices, one at the start of each row, to RGBA in place, from
// the end of the row backwards. libpng 1.6.39 reads an index past the
// palette as opaque black without a word, so each one is checked here.
void lookup(decoder& d, rgba& img, std::string_view name) {
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(d.p, d.info, &entries, &count) != PNG_INFO_PLTE) broken(name, "it has no palette");
  png_bytep alphas = nullptr;
  int nalpha = 0;
  if (png_get_tRNS(d.p, d.info, &alphas, &nalpha, nullptr) != PNG_INFO_tRNS) nalpha = 0;
  const std::size_t stride = std::size_t{img.w} * 4;
  for (std::uint32_t y = 0; y < img.h; ++y) {
    std::uint8_t* row = img.px.data() + stride * y;
    for (std::uint32_t x = img.w; x-- > 0;) {
      const int i = row[x];
      if (i >= count)
        broken(name, "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") names palette entry " +
                         std::to_string(i) + ", but the palette has only " + std::to_string(count) + " entries");
      std::uint8_t* out = row + std::size_t{x} * 4;
      out[0] = entries[i].red;
      out[1] = entries[i].green;
      out[2] = entries[i].blue;
      out[3] = i < nalpha ? alphas[i] : 0xff;
    }
  }
}

}  // namespace

size pngsize(std::span<const std::uint8_t> bytes, std::string_view name) {
  decoder d(bytes);
  start(d, name, bytes.size());
  return {png_get_image_width(d.p, d.info), png_get_image_height(d.p, d.info)};
}

size readsize(const std::string& path) {
  std::uint64_t bytes = 0;
  const fd f = openregular(path, maxfilebytes, bytes);
  // The signature and IHDR, which must come first, and nothing after them:
  // the chunks before the pixels may be of any size, and reading them could
  // cost as much as reading the whole file.
  std::uint8_t head[ihdrend];
  decoder d({head, readupto(f, path, head, sizeof head)});
  start(d, path, bytes, true);
  return {png_get_image_width(d.p, d.info), png_get_image_height(d.p, d.info)};
}

rgba decode(std::span<const std::uint8_t> bytes, std::string_view name,
            std::uint64_t maxpixels) {
  decoder d(bytes);
  start(d, name, bytes.size());
  const std::uint32_t w = png_get_image_width(d.p, d.info);
  const std::uint32_t h = png_get_image_height(d.p, d.info);
  const std::uint64_t pixels = std::uint64_t{w} * h;
  // Checked before libpng sizes its row buffers and before the pixels.
  if (pixels > maxpixels || pixels > std::numeric_limits<std::size_t>::max() / 4)
    throw overlimit(quoted(name) + " is " + std::to_string(w) + " x " + std::to_string(h) + " = " +
                    std::to_string(pixels) + " pixels, over the limit of " +
                    std::to_string(maxpixels));
  const unsigned widest = png_get_bit_depth(d.p, d.info) == 16 ? 8 : 4;
  if (std::uint64_t{w} * widest > maxrowbytes)
    throw overlimit(quoted(name) + " has rows of " + std::to_string(w) + " pixels, " +
                    std::to_string(std::uint64_t{w} * widest) + " bytes to decode at " +
                    std::to_string(png_get_bit_depth(d.p, d.info)) + " bits a channel, over the limit of " +
                    std::to_string(maxrowbytes) + " bytes a row");
  const bool palette = png_get_color_type(d.p, d.info) == PNG_COLOR_TYPE_PALETTE;
  const int passes = transforms(d, palette);
  if (passes == 0) broken(name, d.error);
  const std::size_t stride = std::size_t{w} * 4;
  if (png_get_rowbytes(d.p, d.info) != (palette ? w : stride))
    throw std::logic_error("libpng did not convert " + quoted(name) + " to 8-bit RGBA or indices");

  rgba out{w, h, {}};
  if (!readrows(d, out.px, stride, h, passes)) broken(name, d.error);
  if (palette) lookup(d, out, name);
  if (!finish(d)) broken(name, d.error);
  return out;
}

}  // namespace image
