#include "image.h"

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

struct fd {
  int n;
  ~fd() {
    if (n >= 0) ::close(n);
  }
};

[[noreturn]] void fail(const std::string& path, int err) {
  throw malformed("cannot read sheet '" + path + "': " + std::strerror(err));
}

}  // namespace

std::vector<std::uint8_t> readfile(const std::string& path) {
  fd f{::open(path.c_str(), O_RDONLY | O_BINARY)};
  if (f.n < 0) fail(path, errno);
  struct stat st {};
  if (::fstat(f.n, &st) != 0) fail(path, errno);
  if (S_ISDIR(st.st_mode)) fail(path, EISDIR);

  // A regular file is read with one call of the size fstat gives; the loop
  // then only has to see EOF. Pipes, and files that change meanwhile, are
  // read on until EOF.
  std::vector<std::uint8_t> out(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t have = 0;
  std::uint8_t more[1 << 14];
  for (;;) {
    bool tail = have == out.size();
    std::uint8_t* to = tail ? more : out.data() + have;
    std::size_t room = tail ? sizeof more : out.size() - have;
    ssize_t n = ::read(f.n, to, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    if (n == 0) break;
    if (tail) out.insert(out.end(), more, more + n);
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

}  // namespace image
