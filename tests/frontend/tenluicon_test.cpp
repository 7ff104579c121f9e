/*
 * Checks the icon that geticondata returns as base64 text, from the text itself down to the
 * pixels. The text's line layout is tested first; the file tests then share one decoded copy, read
 * through small helpers that turn offsets and coordinates into bytes. The last test gives the same
 * text to Tk and asks the resulting photo for its size, transparency and orientation, which needs
 * a display.
 */
#include "tenluicon.h"

#include <gtest/gtest.h>
#include <tcl.h>
#include <tk.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The picture is 255 wide but 256 high, so swapping the two shifts each row after the first.
constexpr int width = 255;
constexpr int height = 256;
// The pixels follow 22 bytes of icon directory (6 for the header, 16 for the one entry) and the
// 40-byte bitmap header.
constexpr std::size_t colourstart = 22 + 40;
// At four bytes a pixel this is 62 + 261120 = 261182; the 8192 mask bytes after it end the file at
// 269374.
constexpr std::size_t maskstart = colourstart + std::size_t{width} * 4 * height;

// Runs one Tcl command given as words; fails the test with Tcl's message.
Tcl_Obj* run(Tcl_Interp* interp, std::vector<Tcl_Obj*> words) {
  // New Tcl objects start with no references, so the words are held during the call and released
  // afterwards.
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  const int status = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  EXPECT_EQ(status, TCL_OK) << Tcl_GetStringResult(interp);
  // The result belongs to the interpreter and lasts until its next command. A failed command gives
  // nullptr, which callers must test.
  return status == TCL_OK ? Tcl_GetObjResult(interp) : nullptr;
}

Tcl_Obj* word(const std::string& text) {
  return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

// The icon file, decoded by Tcl as the window decodes it.
const bytes& icofile() {
  // Decoded once, on first use, and shared by the later tests. If decoding fails the vector stays
  // empty and the size assertions stop those tests before they index it.
  static const bytes file = [] {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* interp = Tcl_CreateInterp();
    bytes out;
    if (Tcl_Obj* r = run(interp, {word("binary"), word("decode"), word("base64"), word(geticondata())})) {
      int n = 0;
      const unsigned char* p = Tcl_GetByteArrayFromObj(r, &n);
      // Copied before the interpreter goes, because p points into an object that the interpreter
      // owns.
      out.assign(p, p + n);
    }
    Tcl_DeleteInterp(interp);
    return out;
  }();
  return file;
}

// Reads size bytes at offset at, least significant byte first, by folding them in from the highest
// down: 12 0B 00 00 in hexadecimal gives 0x0B12, which is 2834. An offset past the end throws.
std::uint32_t le(const bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int k = size - 1; k >= 0; --k) v = v << 8 | b.at(at + std::size_t(k));
  return v;
}

// Pixel access with y counted from the top, as the picture is seen.
std::uint8_t alpha(const bytes& b, int x, int y) {
  // Rows are stored bottom up, so y = 0 is stored row 255. Alpha is the fourth byte of a pixel.
  return b.at(colourstart + (std::size_t(height - 1 - y) * width + std::size_t(x)) * 4 + 3);
}

bool masked(const bytes& b, int x, int y) {
  // A mask row holds 255 bits padded to a multiple of four bytes, which makes 32. The leftmost
  // pixel is the highest bit: x = 10 is byte 1, bit 0x20.
  return (b.at(maskstart + std::size_t(height - 1 - y) * 32 + std::size_t(x / 8)) & (0x80 >> (x % 8))) != 0;
}

TEST(icontext, isbase64inlinesofsixtyfour) {
  const std::string& text = geticondata();
  // 5612 lines of 64 characters and a newline make 364780. They decode to 5612 * 48 - 2 = 269374
  // bytes, the two padding characters costing two bytes.
  EXPECT_EQ(text.size(), 364780u);
  std::istringstream in(text);
  std::string line;
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_EQ(line.size(), 64u) << "line " << lines;
    const std::size_t end = lines == 5612 ? 62 : 64;  // only the last line is padded
    for (std::size_t i = 0; i < end; ++i) {
      const char c = line[i];
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
      ASSERT_TRUE(ok) << "line " << lines << " column " << i << " holds '" << c << "'";
    }
  }
  EXPECT_EQ(lines, 5612u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(text.size() - 3), "==\n");
}

struct field {
  const char* name;
  std::size_t offset;
  int size;
  std::uint32_t value;
};

// The sizes depend on each other: 40 + 261120 + 8192 = 269352 for the image, and 22 more for the
// file. The entry's height is one byte, where 0 means 256; the bitmap's height is 512 because it
// counts colour and mask rows together.
TEST(iconfile, headerfields) {
  const bytes& b = icofile();
  ASSERT_EQ(b.size(), 269374u);
  const field fields[] = {
      {"reserved", 0, 2, 0},
      {"type", 2, 2, 1},
      {"image count", 4, 2, 1},
      {"entry width", 6, 1, 255},
      {"entry height", 7, 1, 0},
      {"entry colour count", 8, 1, 0},
      {"entry reserved", 9, 1, 0},
      {"entry planes", 10, 2, 1},
      {"entry bits per pixel", 12, 2, 32},
      {"entry image size", 14, 4, 269352},
      {"entry image offset", 18, 4, 22},
      {"bitmap header size", 22, 4, 40},
      {"bitmap width", 26, 4, 255},
      {"bitmap height", 30, 4, 512},
      {"bitmap planes", 34, 2, 1},
      {"bitmap bits per pixel", 36, 2, 32},
      {"bitmap compression", 38, 4, 0},
      {"bitmap image size", 42, 4, 261120},
      {"pixels per metre across", 46, 4, 2834},
      {"pixels per metre down", 50, 4, 2834},
      {"colours used", 54, 4, 0},
      {"important colours", 58, 4, 0},
  };
  for (const auto& f : fields) EXPECT_EQ(le(b, f.offset, f.size), f.value) << f.name;
}

// Readers that ignore alpha draw by the mask, so the two must agree.
TEST(iconfile, maskmarksexactlythetransparentpixels) {
  const bytes& b = icofile();
  ASSERT_EQ(b.size(), 269374u);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Counted instead of asserted per pixel, so a shifted mask gives one failure and not
      // thousands.
      if (masked(b, x, y) != (alpha(b, x, y) == 0)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(iconfile, hasasoftedgeroundanopaquecube) {
  const bytes& b = icofile();
  ASSERT_EQ(b.size(), 269374u);
  int clear = 0, partial = 0, opaque = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int a = alpha(b, x, y);
      (a == 0 ? clear : a == 255 ? opaque : partial)++;
    }
  }
  EXPECT_GT(clear, 0);
  EXPECT_GT(opaque, width * height / 2);
  EXPECT_GT(partial, 1000) << "the edge should fade over a few pixels";
  for (const auto& [x, y] : {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}}) {
    EXPECT_EQ(alpha(b, x, y), 0) << "corner " << x << "," << y;
  }
  EXPECT_EQ(alpha(b, width / 2, height / 2), 255);
}

// The window hands the decoded bytes to Tk through the img::ico format.
TEST(icontk, imgicoreadsit) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
  ASSERT_TRUE(run(interp, {word("package"), word("require"), word("img::ico")}));
  // Passed as a variable, so the long text never has to be quoted inside a script.
  ASSERT_TRUE(Tcl_SetVar2Ex(interp, "icon", nullptr, word(geticondata()), TCL_LEAVE_ERR_MSG))
      << Tcl_GetStringResult(interp);
  // Returns a copy, since the next command replaces the interpreter's result. Variables such as
  // img last from one call to the next.
  const auto eval = [&](const char* script) {
    EXPECT_EQ(Tcl_Eval(interp, script), TCL_OK) << script << ": " << Tcl_GetStringResult(interp);
    return std::string(Tcl_GetStringResult(interp));
  };
  eval("set img [image create photo -format ico -data [binary decode base64 $icon]]");
  EXPECT_EQ(eval("image width $img"), "255");
  EXPECT_EQ(eval("image height $img"), "256");
  EXPECT_EQ(eval("$img transparency get 0 0"), "1");
  EXPECT_EQ(eval("$img transparency get 127 128"), "0");
  // Rows are stored bottom up: the light top face must come out on top.
  EXPECT_EQ(eval("expr {[tcl::mathop::+ {*}[$img get 127 30]] > [tcl::mathop::+ {*}[$img get 127 225]]}"),
            "1");
  eval("image delete $img; destroy .");
  Tcl_DeleteInterp(interp);
}

}  // namespace
