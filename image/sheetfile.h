// Opening a sheet file for the readers of the picture layer.
#pragma once

#include <cstdint>
#include <string>

namespace image {

// Owns an open file descriptor.
struct fd {
  int n = -1;
  explicit fd(int k) : n(k) {}
  ~fd();
  fd(fd&& o) noexcept : n(o.n) { o.n = -1; }
  fd(const fd&) = delete;
  fd& operator=(const fd&) = delete;
};

// Opens a regular file for reading and gives its size. Devices, FIFOs,
// sockets and directories throw malformed without being opened for reading:
// none of them holds a sheet, and reading one could block or never end.
fd openregular(const std::string& path, std::uint64_t& bytes);

}  // namespace image
