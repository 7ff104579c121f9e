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
#include <system_error>

namespace fs = std::filesystem;

namespace {

const std::string keep = "an earlier model the user wants to keep";

// Large sheets stay with the unit tests; small ones decode in microseconds,
// so the minute goes to reaching further into the decoder and converter.
constexpr std::uint64_t fuzzpixels = std::uint64_t{1} << 16;

void removeworkdir();

// On a tmpfs where there is one: every finished conversion syncs its file.
// Removed when the fuzzer ends; the path is never destroyed, so that it is
// still there for the removal.
const fs::path& workdir() {
  static const fs::path* dir = [] {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string t = (base / "sheetfuzz.XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    const fs::path* made = new fs::path(t);
    std::atexit(removeworkdir);
    return made;
  }();
  return *dir;
}

void removeworkdir() {
  std::error_code ec;
  fs::remove_all(workdir(), ec);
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

std::uint64_t fnv(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
  return h;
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

// One conversion of what decodes, with w1 (from 0 to just past half the
// width), d1 (-1 to 2) and remove hide taken from the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t width = 0;
  try {
    const image::rgba img = image::decode({data, size}, "input", fuzzpixels);
    check(img.px.size() == std::size_t{img.w} * img.h * 4, "decoded size does not match");
    width = img.w;
  } catch (const image::malformed&) {
    return 0;
  } catch (const image::overlimit&) {
    return 0;
  }
  const std::uint64_t h = fnv(data, size);
  const auto w1 = static_cast<std::int64_t>(h % (width / 2 + 2));
  const auto d1 = static_cast<std::int64_t>(h >> 16 & 3) - 1;
  const bool removehide = (h >> 24 & 1) != 0;

  const fs::path& dir = workdir();
  const fs::path sheet = dir / "sheet";
  const fs::path vox = dir / "out.vox";
  put(sheet, data, size);
  put(vox, keep.data(), keep.size());
  bool done = false;
  try {
    check(mainfunc(sheet.string(), vox.string(), w1, d1, removehide) == vox.string(),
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
  return 0;
}
