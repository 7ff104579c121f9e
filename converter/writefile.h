// Putting a file in place whole or not at all (Linux). The converter streams
// its model through here; nothing in this unit knows the VOX format.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tenlutfrs {

// An allocator that leaves new bytes as they are: buffers that are written
// before they are read need no zeroing first.
template <class T>
struct noinit : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = noinit<U>;
  };
  noinit() = default;
  template <class U>
  noinit(const noinit<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

using filebytes = std::vector<std::uint8_t, noinit<std::uint8_t>>;

// A file on its way to the disk: its bytes gather in buf, which is written
// out and reused whenever it is full, so a file of any size takes one
// buffer's memory.
inline constexpr std::size_t outbufsize = std::size_t{1} << 20;
struct outfile {
  int fd = -1;
  std::string what;  // names the file in messages
  filebytes buf;
  std::size_t used = 0;
};
void drain(outfile& out);
void put(outfile& out, std::span<const std::uint8_t> bytes);

// 4-byte words on their way into out's buffer. The cursor is a value of its
// own, so that the compiler keeps it in registers: through out, every word
// stored would make it load the buffer's place again.
struct words {
  outfile* out = nullptr;
  std::uint8_t *at = nullptr, *end = nullptr;
};
words startwords(outfile& out);
std::uint8_t* morewords(words w);  // drains the full buffer, returns its start
void endwords(words w);            // hands the words written back to out
// Room for n more words (n at most outbufsize / 4), draining when needed;
// returns where they go. The caller moves w.at past the words it stores.
inline std::uint8_t* roomfor(words& w, std::size_t n) {
  if (static_cast<std::size_t>(w.end - w.at) < 4 * n) w.at = morewords(w);
  return w.at;
}

// Puts at path the file that fill writes into out, never a partial one.
//
// The bytes go to an unnamed temporary file in the target's folder (a
// hidden named one where the file system has no unnamed files), which is
// synced, named and swapped into place only when complete; then the folder
// is synced, unless it may not be read or cannot be synced at all. A file
// that is replaced keeps its permission bits, and its owner and group as far
// as the process may set them.
//
// A symbolic link at path is followed and stays. Refused and left alone:
// anything there but a regular file that the process may write, and the
// file `keep` names (links followed), when it is the same file.
void writefile(const std::string& path, const std::function<void(outfile&)>& fill,
               const std::string& keep = {});
void writefile(const std::string& path, std::span<const std::uint8_t> content);

// The system calls of writefile, in a table that tests swap to make each one
// fail.
struct syscalls {
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*write)(int fd, const void* p, std::size_t n);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*linkat)(int fromdir, const char* from, int todir, const char* to, int flags);
  int (*renameat2)(int fromdir, const char* from, int todir, const char* to, unsigned flags);
  int (*unlinkat)(int dir, const char* name, int flags);
};
extern syscalls sys;

}  // namespace tenlutfrs
