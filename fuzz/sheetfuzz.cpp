// Arbitrary bytes as a sheet: the loader and the whole conversion must end in
// a result or a clean failure, and a failure must leave the output file alone.
#include "image.h"
#include "tenlutfrs.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string keep = "an earlier model the user wants to keep";

fs::path workdir() {
  static const fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "sheetfuzz.XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    return fs::path(t);
  }();
  return dir;
}

void put(const fs::path& p, const void* data, std::size_t n) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!f) std::abort();
}

std::string get(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::uint32_t le32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "sheetfuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

// Most mutations of a PNG break a chunk's checksum and stop at it. Stamping
// fresh checksums on three mutants in four lets the rest reach the decoder.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max,
                                               unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max);
  if (seed % 4 == 0 || size < 8) return size;
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
           std::uint32_t(data[at + 3]);
  };
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::size_t len = be32(at);
    if (len > size - at - 12) break;
    const auto crc = static_cast<std::uint32_t>(crc32(0, data + at + 4, static_cast<uInt>(len + 4)));
    for (int i = 0; i < 4; ++i) data[at + 8 + len + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + len;
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    image::rgba img = image::decode({data, size}, "input", 1u << 22);
    check(img.px.size() == std::size_t{img.w} * img.h * 4, "decoded size does not match");
  } catch (const image::malformed&) {
  } catch (const image::overlimit&) {
  }

  const fs::path dir = workdir();
  const fs::path sheet = dir / "sheet";
  const fs::path vox = dir / "out.vox";
  put(sheet, data, size);
  for (std::int64_t w1 : {1, 2, 3, 255}) {
    put(vox, keep.data(), keep.size());
    bool done = false;
    try {
      check(mainfunc(sheet.string(), vox.string(), w1, w1 - 1, w1 % 2 == 1) == vox.string(),
            "mainfunc returned another path");
      done = true;
    } catch (const std::exception&) {
    }
    const std::string out = get(vox);
    if (done) {
      check(out.size() >= 1100 && out.compare(0, 4, "VOX ") == 0, "written file is no VOX file");
      check(out.size() == 1096 + 4 * std::size_t{le32(out, 56)}, "VOX length does not match");
    } else {
      check(out == keep, "a failed conversion changed the output file");
    }
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path() == sheet || e.path() == vox ? 1 : 100;
    check(entries == 2, "a conversion left another file behind");
  }
  return 0;
}
