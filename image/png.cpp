#include "image.h"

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
  char error[200] = "";

  decoder(std::span<const std::uint8_t> b);
  ~decoder() { png_destroy_read_struct(&p, &info, nullptr); }
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;
};

void onerror(png_structp p, png_const_charp msg) {
  auto* d = static_cast<decoder*>(png_get_error_ptr(p));
  std::snprintf(d->error, sizeof d->error, "%s", msg);
  png_longjmp(p, 1);
}

// Warnings (a damaged ancillary chunk, say) leave the pixels intact.
void onwarning(png_structp, png_const_charp) {}

void onread(png_structp p, png_bytep out, std::size_t n) {
  auto* d = static_cast<decoder*>(png_get_io_ptr(p));
  if (n > d->bytes.size() - d->pos) png_error(p, "file ends too early");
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
}

bool header(decoder& d) {
  if (setjmp(png_jmpbuf(d.p))) return false;
  png_read_info(d.p, d.info);
  return true;
}

// Any colour type and depth to 8-bit RGBA: palette and low depths expanded,
// tRNS made alpha, 16-bit channels cut to their high byte, gray made RGB,
// alpha 255 added where there is none.
bool transforms(decoder& d) {
  if (setjmp(png_jmpbuf(d.p))) return false;
  png_set_expand(d.p);
  png_set_strip_16(d.p);
  png_set_gray_to_rgb(d.p);
  png_set_add_alpha(d.p, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(d.p);
  png_read_update_info(d.p, d.info);
  return true;
}

bool readrows(decoder& d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d.p))) return false;
  png_read_image(d.p, rows);
  png_read_end(d.p, nullptr);
  return true;
}

std::string quoted(std::string_view name) {
  std::string s(1, '\'');
  s.append(name);
  s += '\'';
  return s;
}

[[noreturn]] void broken(std::string_view name, const char* why) {
  throw malformed(quoted(name) + " is not a PNG picture that decodes: " + why);
}

void start(decoder& d, std::string_view name) {
  if (d.bytes.empty()) throw malformed(quoted(name) + " is empty, not a PNG picture");
  if (!header(d)) broken(name, d.error);
}

}  // namespace

size pngsize(std::span<const std::uint8_t> bytes, std::string_view name) {
  decoder d(bytes);
  start(d, name);
  return {png_get_image_width(d.p, d.info), png_get_image_height(d.p, d.info)};
}

rgba decode(std::span<const std::uint8_t> bytes, std::string_view name,
            std::uint64_t maxpixels) {
  decoder d(bytes);
  start(d, name);
  const std::uint32_t w = png_get_image_width(d.p, d.info);
  const std::uint32_t h = png_get_image_height(d.p, d.info);
  const std::uint64_t pixels = std::uint64_t{w} * h;
  // Checked before libpng sizes its row buffers and before the pixels.
  if (pixels > maxpixels || pixels > std::numeric_limits<std::size_t>::max() / 4)
    throw overlimit(quoted(name) + " is " + std::to_string(w) + " x " + std::to_string(h) + " = " +
                    std::to_string(pixels) + " pixels, over the limit of " +
                    std::to_string(maxpixels));
  if (!transforms(d)) broken(name, d.error);
  const std::size_t stride = std::size_t{w} * 4;
  if (png_get_rowbytes(d.p, d.info) != stride)
    throw std::logic_error("libpng did not convert " + quoted(name) + " to 8-bit RGBA");

  rgba out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(pixels) * 4)};
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = out.px.data() + stride * y;
  if (!readrows(d, rows.data())) broken(name, d.error);
  return out;
}

}  // namespace image
