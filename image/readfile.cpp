#include "image.h"
#include "sheetfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace image {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw malformed("cannot read sheet '" + path + "': " + why);
}

[[noreturn]] void fail(const std::string& path, int err) { fail(path, std::strerror(err)); }

std::string limit(std::uint64_t maxbytes) { return "the limit of " + std::to_string(maxbytes) + " bytes"; }

// Directories keep the system's own wording, as every other open failure does.
void needregular(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
  fail(path, std::string("it is ") + filekind(st.st_mode) + ", not a regular file");
}

}  // namespace

const char* filekind(unsigned mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

fd::~fd() {
  if (n >= 0) ::close(n);
}

fd openregular(const std::string& path, std::uint64_t maxbytes, std::uint64_t& bytes) {
  // Looked at before opening: opening a FIFO waits for a writer, a socket
  // does not open at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail(path, errno);
  needregular(path, st);
  // Non-blocking in case the path was swapped for a FIFO meanwhile; a
  // regular file reads the same either way.
  fd f(::open(path.c_str(), O_RDONLY | O_BINARY | O_NONBLOCK | O_CLOEXEC));
  if (f.n < 0) fail(path, errno);
  if (::fstat(f.n, &st) != 0) fail(path, errno);
  needregular(path, st);
  bytes = static_cast<std::uint64_t>(st.st_size);
  if (bytes > maxbytes)
    throw overlimit("sheet '" + path + "' is " + std::to_string(bytes) + " bytes, over " + limit(maxbytes));
  return f;
}

std::size_t readupto(const fd& f, const std::string& path, std::uint8_t* to, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    const ssize_t k = ::read(f.n, to + have, n - have);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) fail(path, errno);
    if (k == 0) break;
    have += static_cast<std::size_t>(k);
  }
  return have;
}

std::vector<std::uint8_t> readfile(const std::string& path, std::uint64_t maxbytes) {
  std::uint64_t size = 0;
  const fd f = openregular(path, maxbytes, size);
  // First the size fstat gives; the loop then only has to see EOF.
  // Files that grow meanwhile, and those that report no size (/proc), are
  // read on until EOF, never past the limit.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  out.resize(readupto(f, path, out.data(), out.size()));
  std::uint8_t more[1 << 14];
  while (const std::size_t n = readupto(f, path, more, sizeof more)) {
    if (out.size() + std::uint64_t{n} > maxbytes)
      throw overlimit("sheet '" + path + "' grew past " + limit(maxbytes) + " while it was read");
    out.insert(out.end(), more, more + n);
  }
  return out;
}

}  // namespace image
