// Draws the window icon, an isometric cube of voxels, and writes it as the
// source of frontend/tenluicon.cpp: one 255 x 256 ICO image at 32 bits per
// pixel, as base64 text in lines of 64 characters.
//
//   makeicon OUT.cpp         write the source
//   makeicon --check FILE    fail unless FILE is what would be written

#include <tcl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int width = 255;
constexpr int height = 256;

using bytes = std::vector<std::uint8_t>;

struct colour {
  double r, g, b;
};

colour scale(colour c, double f) { return {c.r * f, c.g * f, c.b * f}; }

// The cube stands on its centre point; its outline is a hexagon with corners
// at the top and the bottom, of circumradius `radius`.
constexpr double cx = 127.5;
constexpr double cy = 128.0;
constexpr double radius = 120.0;
const double cos30 = std::sqrt(3.0) / 2.0;

constexpr colour topface{132, 206, 255};
constexpr colour leftface{46, 136, 224};
constexpr colour rightface{22, 74, 156};

constexpr int cells = 4;  // voxels along each edge of the cube
constexpr double linehalf = 1.1;  // half the width of the grid lines, in pixels

// How far (px, py), relative to the centre, lies inside the outline; negative
// outside.
double inside(double px, double py) {
  // The outline's side normals point across and at 60 degrees to that.
  const double far = std::max({std::abs(px), std::abs(px) / 2 + std::abs(py) * cos30});
  return radius * cos30 - far;
}

bool ongrid(double u) {
  const double t = u * cells;
  const double nearest = std::round(t);
  if (nearest <= 0 || nearest >= cells) return false;  // the cube's own edges show by shade
  return std::abs(t - nearest) * radius / cells < linehalf;
}

// Colour of the cube at (px, py) relative to the centre, a point inside the outline.
colour cube(double px, double py) {
  const double k = radius * cos30;
  const double a = (-2 * py / radius - px / k) / 2;  // along the upper-left edge
  const double b = (-2 * py / radius + px / k) / 2;  // along the upper-right edge
  colour c;
  double u, v;
  if (a >= 0 && b >= 0) {
    c = topface;
    u = a;
    v = b;
  } else if (px < 0) {
    u = -px / k;
    v = py / radius + u / 2;  // downwards
    c = scale(leftface, 1.0 - 0.18 * v);
  } else {
    u = px / k;
    v = py / radius + u / 2;
    c = scale(rightface, 1.0 - 0.18 * v);
  }
  if (ongrid(u) || ongrid(v)) c = scale(c, 0.72);
  return c;
}

std::uint8_t channel(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Rows top to bottom, pixels in red, green, blue, alpha order. Detail is
// sampled 4 x 4 per pixel; the outline fades out over a few pixels.
bytes draw() {
  bytes out;
  out.reserve(std::size_t{width} * height * 4);
  constexpr int sub = 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      colour sum{0, 0, 0};
      int hits = 0;
      for (int sy = 0; sy < sub; ++sy) {
        for (int sx = 0; sx < sub; ++sx) {
          const double px = x + (sx + 0.5) / sub - cx;
          const double py = y + (sy + 0.5) / sub - cy;
          if (inside(px, py) < 0) continue;
          const colour c = cube(px, py);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
          ++hits;
        }
      }
      const double d = inside(x + 0.5 - cx, y + 0.5 - cy);
      const double t = std::clamp((d + 1.0) / 6.0, 0.0, 1.0);
      const double alpha = d <= -1.0 || hits == 0 ? 0.0 : 255.0 * t * t * (3 - 2 * t);
      const colour c = hits == 0 ? colour{0, 0, 0} : scale(sum, 1.0 / hits);
      out.insert(out.end(), {channel(c.r), channel(c.g), channel(c.b), channel(alpha)});
    }
  }
  return out;
}

void put16(bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

void put32(bytes& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// An ICO file of the one picture: colour rows bottom up in blue, green, red,
// alpha order, then a mask that is set where the picture is fully
// transparent, for readers that ignore the alpha channel.
bytes ico(const bytes& rgba) {
  constexpr std::uint32_t rowbytes = width * 4;
  constexpr std::uint32_t maskrow = (width + 31) / 32 * 4;
  constexpr std::uint32_t colourbytes = rowbytes * height;
  constexpr std::uint32_t imagebytes = 40 + colourbytes + maskrow * height;
  bytes out;
  put16(out, 0);  // reserved
  put16(out, 1);  // icon
  put16(out, 1);  // one image
  out.push_back(static_cast<std::uint8_t>(width));
  out.push_back(0);  // height 256
  out.push_back(0);  // colour count
  out.push_back(0);  // reserved
  put16(out, 1);     // planes
  put16(out, 32);    // bits per pixel
  put32(out, imagebytes);
  put32(out, 22);  // offset of the image
  put32(out, 40);
  put32(out, width);
  put32(out, height * 2);  // colour rows and mask rows
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // no compression
  put32(out, colourbytes);
  put32(out, 2834);  // 72 dots per inch, in pixels per metre
  put32(out, 2834);
  put32(out, 0);
  put32(out, 0);
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* p = &rgba[std::size_t(y) * rowbytes];
    for (int x = 0; x < width; ++x, p += 4) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
  }
  for (int y = height - 1; y >= 0; --y) {
    std::array<std::uint8_t, maskrow> row{};
    for (int x = 0; x < width; ++x) {
      if (rgba[(std::size_t(y) * width + x) * 4 + 3] == 0) {
        row[std::size_t(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  if (out.size() != 22 + imagebytes) throw std::logic_error("ico layout has the wrong size");
  return out;
}

// Lines of 64 characters, each ending in a line feed.
std::string base64(const bytes& data) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  std::array<Tcl_Obj*, 8> words{
      Tcl_NewStringObj("binary", -1),   Tcl_NewStringObj("encode", -1),
      Tcl_NewStringObj("base64", -1),   Tcl_NewStringObj("-maxlen", -1),
      Tcl_NewStringObj("64", -1),       Tcl_NewStringObj("-wrapchar", -1),
      Tcl_NewStringObj("\n", -1),
      Tcl_NewByteArrayObj(data.data(), static_cast<int>(data.size()))};
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  const int status = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
  std::string text = Tcl_GetStringResult(interp);
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  Tcl_DeleteInterp(interp);
  if (status != TCL_OK) throw std::runtime_error("base64 encoding failed: " + text);
  text += '\n';  // Tcl puts the wrap character between lines only
  return text;
}

std::string source(const std::string& text) {
  std::ostringstream out;
  out << "// The window icon, written by tools/makeicon from the picture it draws: remake\n"
         "// it with that tool (makeicon frontend/tenluicon.cpp), not by hand.\n"
         "#include \"tenluicon.h\"\n"
         "\n"
         "namespace {\n"
         "\n"
         "// One base64 line each, line feed included: a single literal of the whole\n"
         "// text would be longer than compilers are bound to accept.\n"
         "const char* const iconlines[] = {\n";
  std::istringstream lines(text);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    if (line.size() != 64) throw std::logic_error("base64 line of " + std::to_string(line.size()) + " characters");
    out << "    \"" << line << "\\n\",\n";
    ++count;
  }
  out << "};\n"
         "\n"
         "}  // namespace\n"
         "\n"
         "const std::string& geticondata() {\n"
         "  static const std::string icondata = [] {\n"
         "    std::string text;\n"
         "    text.reserve(sizeof iconlines / sizeof *iconlines * 65);\n"
         "    for (const char* line : iconlines) text += line;\n"
         "    return text;\n"
         "  }();\n"
         "  return icondata;\n"
         "}\n";
  return out.str();
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return text;
}

void writefile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("cannot create " + path);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Tcl_FindExecutable(argv[0]);
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) throw std::runtime_error("usage: makeicon OUT.cpp | makeicon --check FILE");
    const std::string text = source(base64(ico(draw())));
    if (!check) {
      writefile(argv[1], text);
    } else if (readfile(argv[2]) != text) {
      throw std::runtime_error(std::string(argv[2]) + " is not what makeicon draws: remake it");
    }
  } catch (const std::exception& e) {
    std::cerr << "makeicon: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
