// Opening a sheet file for the readers of the picture layer.
#pragma once

#include <cstddef>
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
// none of them holds a sheet, and reading one could block or never end. A
// file over `maxbytes` throws overlimit before anything is read.
fd openregular(const std::string& path, std::uint64_t maxbytes, std::uint64_t& bytes);

// Reads until `n` bytes are in or the file ends, and gives how many came.
std::size_t readupto(const fd& f, const std::string& path, std::uint8_t* to, std::size_t n);

}  // namespace image
