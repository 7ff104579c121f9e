#include "writefile.h"

#include "image.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tenlutfrs {

syscalls sys{[](int dir, const char* name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); },
             ::fchown, ::fchmod, ::write, ::fsync, ::close, ::linkat, ::renameat2, ::unlinkat};

namespace {

[[noreturn]] void syserr(const std::string& path, const std::string& what, int err) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(err));
}

// The file that a plain open of path would write, reached through every
// symbolic link on the way; it need not exist yet.
struct target {
  std::string path;  // the file itself
  std::string what;  // how messages name it
  bool exists = false;
  struct stat st {};
};

// As many links as the kernel follows in one path.
constexpr int maxlinks = 40;

bool samefile(const struct stat& st, const std::string& other) {
  struct stat o {};
  return ::stat(other.c_str(), &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino;
}

// Nothing here opens the target: a FIFO would block the open.
target lookat(const std::string& path, const std::string& keep) {
  target t{path, path};
  struct stat& st = t.st;
  for (int links = 0;; ++links) {
    if (lstat(t.path.c_str(), &st) != 0) {
      if (errno != ENOENT) syserr(t.what, "cannot look at the output path", errno);
      return t;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links == maxlinks) syserr(t.what, "cannot follow the output path", ELOOP);
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(t.path, ec);
    if (ec) syserr(t.what, "cannot read the link", ec.value());
    t.path = (to.is_absolute() ? to : std::filesystem::path(t.path).parent_path() / to).string();
    t.what = path + " (a link to " + t.path + ")";
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(t.what + ": is a directory, not a file that can be written");
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(t.what + ": is " + image::filekind(st.st_mode) +
                             ", not a regular file; it is left as it is");
  if (!keep.empty() && samefile(st, keep))
    throw std::runtime_error(t.what + ": is the same file as " + keep + ", which is left as it is");
  // With the effective ids, as an open for writing would check.
  if (faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
    syserr(t.what, "the existing file may not be written", errno);
  t.exists = true;
  return t;
}

// Bytes of the target's name that a hidden name keeps: with its dot and
// tail it stays within any file system's limit of 255.
constexpr std::size_t hiddenkeep = 200;

// A hidden name beside the target. It is cut before a character, never
// inside one: file systems that check names (exFAT, FAT) refuse half a
// character.
std::string hiddenname(const std::string& name) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t keep = std::min(name.size(), hiddenkeep);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string hidden(".");
  hidden.append(name, 0, keep).append(".");
  for (int i = 0; i < 6; ++i) hidden += letters[arc4random_uniform(sizeof letters - 1)];
  return hidden;
}

// Fresh names are tried this often before a clash counts as a failure.
constexpr int nametries = 100;

// The temporary file while it is written, and what is left to undo: what
// is still open is closed and a named temporary file removed when it goes.
struct temp {
  std::string what, folder;
  int dir = -1, fd = -1;
  bool cansync = true;  // the folder is open for reading, so it can be synced
  std::string hidden;   // its name, once it has one

  temp(std::string w, std::string f) : what(std::move(w)), folder(std::move(f)) {}
  ~temp() { release(); }
  temp(const temp&) = delete;
  temp& operator=(const temp&) = delete;

  // Says what could not be removed.
  std::string release() {
    std::string left;
    if (fd >= 0) sys.close(fd);
    fd = -1;
    if (!hidden.empty() && sys.unlinkat(dir, hidden.c_str(), 0) != 0 && errno != ENOENT)
      left = "; the temporary file " + folder + "/" + hidden + " stays: " + std::strerror(errno);
    hidden.clear();
    if (dir >= 0) sys.close(dir);
    dir = -1;
    return left;
  }
};

// A folder that may be entered and written but not listed takes the file
// all the same, through a descriptor that only names it; such a folder
// cannot be synced.
void openfolder(temp& t) {
  t.dir = sys.openat(AT_FDCWD, t.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (t.dir < 0 && errno == EACCES) {
    t.dir = sys.openat(AT_FDCWD, t.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    t.cansync = false;
  }
  if (t.dir < 0) syserr(t.what, "cannot open the folder " + t.folder + " for a temporary file", errno);
}

// An unnamed file where the file system offers one, so that a crash leaves
// nothing; otherwise a hidden one. Either starts with the umask applied.
void create(temp& t, const std::string& base) {
  t.fd = sys.openat(t.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (t.fd >= 0) return;
  // Kernels and file systems without unnamed files answer in all three ways.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    syserr(t.what, "cannot create a temporary file in " + t.folder, errno);
  for (int i = 0; i < nametries && t.fd < 0; ++i) {
    const std::string hidden = hiddenname(base);
    t.fd = sys.openat(t.dir, hidden.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (t.fd >= 0) t.hidden = hidden;
    else if (errno != EEXIST) break;
  }
  if (t.fd < 0) syserr(t.what, "cannot create a temporary file in " + t.folder, errno);
}

// The earlier file's owner and group, as far as the process may set them:
// root keeps both, a member of the file's group keeps the group, anyone
// else gets a file of their own, as a plain new file would be. Done before
// its mode is set, since a change of owner clears setuid and setgid bits.
void keepowner(const temp& t, const struct stat& st) {
  if (sys.fchown(t.fd, st.st_uid, st.st_gid) != 0) sys.fchown(t.fd, static_cast<uid_t>(-1), st.st_gid);
}

// Gives the unnamed file its hidden name, right before it takes the target's.
void name(temp& t, const std::string& base) {
  const std::string self = "/proc/self/fd/" + std::to_string(t.fd);
  for (int i = 0; i < nametries; ++i) {
    const std::string hidden = hiddenname(base);
    int r = sys.linkat(AT_FDCWD, self.c_str(), t.dir, hidden.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) r = sys.linkat(t.fd, "", t.dir, hidden.c_str(), AT_EMPTY_PATH);  // no /proc
    if (r == 0) {
      t.hidden = hidden;
      return;
    }
    if (errno != EEXIST) break;
  }
  syserr(t.what, "cannot name the temporary file in " + t.folder, errno);
}

// Swapped rather than renamed, the earlier file can come back if the folder
// cannot be synced; file systems without the swap rename. Says whether it
// swapped: the earlier file is then under the hidden name.
bool intoplace(temp& t, const std::string& base) {
  if (sys.renameat2(t.dir, t.hidden.c_str(), t.dir, base.c_str(), RENAME_EXCHANGE) == 0) return true;
  if ((errno != ENOENT && errno != EINVAL) || sys.renameat2(t.dir, t.hidden.c_str(), t.dir, base.c_str(), 0) != 0)
    syserr(t.what, "cannot move the new file into place", errno);
  t.hidden.clear();
  return false;
}

// 0 once the folder's new entry is on the disk, or an errno. A folder that
// may not be read, or that its file system cannot sync at all (EINVAL,
// EBADF: FUSE and network mounts), is left as its file system keeps it.
int syncfolder(const temp& t) {
  if (!t.cansync || sys.fsync(t.dir) == 0) return 0;
  return errno == EINVAL || errno == EBADF ? 0 : errno;
}

void writeall(const outfile& out, const std::uint8_t* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = sys.write(out.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) syserr(out.what, "cannot write the temporary file", n == 0 ? EIO : errno);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Over a size limit a write fails with EFBIG, where SIGXFSZ would end the
// process; the caller's disposition comes back after the write.
struct nosigxfsz {
  struct sigaction old {};
  nosigxfsz() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGXFSZ, &ign, &old);
  }
  ~nosigxfsz() { sigaction(SIGXFSZ, &old, nullptr); }
  nosigxfsz(const nosigxfsz&) = delete;
  nosigxfsz& operator=(const nosigxfsz&) = delete;
};

}  // namespace

void drain(outfile& out) {
  writeall(out, out.buf.data(), out.used);
  out.used = 0;
}

void put(outfile& out, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > outbufsize - out.used) drain(out);
  if (bytes.size() >= outbufsize) {
    writeall(out, bytes.data(), bytes.size());
    return;
  }
  std::memcpy(out.buf.data() + out.used, bytes.data(), bytes.size());
  out.used += bytes.size();
}

words startwords(outfile& out) {
  std::uint8_t* const start = out.buf.data();
  return {&out, start + out.used, start + outbufsize};
}

std::uint8_t* morewords(words w) {
  endwords(w);
  drain(*w.out);
  return w.out->buf.data();
}

void endwords(words w) { w.out->used = static_cast<std::size_t>(w.at - w.out->buf.data()); }

void writefile(const std::string& path, const std::function<void(outfile&)>& fill, const std::string& keep) {
  const target tg = lookat(path, keep);
  const std::filesystem::path file(tg.path);
  const std::string base = file.filename().string();
  if (base.empty()) throw std::runtime_error(tg.what + ": names a directory, not a file");
  temp t(tg.what, file.has_parent_path() ? file.parent_path().string() : ".");
  bool swapped = false;
  try {
    openfolder(t);
    create(t, base);
    if (tg.exists) {
      keepowner(t, tg.st);
      if (sys.fchmod(t.fd, tg.st.st_mode & 07777) != 0)
        syserr(t.what, "cannot give the temporary file the permissions of the earlier one", errno);
    }
    {
      const nosigxfsz quiet;
      outfile out{t.fd, t.what, filebytes(outbufsize), 0};
      fill(out);
      drain(out);
    }
    if (sys.fsync(t.fd) != 0) syserr(t.what, "cannot flush the temporary file to the disk", errno);
    if (t.hidden.empty()) name(t, base);
    const int closed = sys.close(t.fd);
    t.fd = -1;
    if (closed != 0) syserr(t.what, "cannot close the temporary file", errno);
    swapped = intoplace(t, base);
  } catch (const std::exception& e) {
    const std::string left = t.release();
    if (left.empty()) throw;
    throw std::runtime_error(e.what() + left);
  }
  // Until the folder is synced the swap may not survive a power cut. When it
  // cannot be synced the swap is undone: a failure leaves the earlier file.
  if (const int err = syncfolder(t); err != 0) {
    std::string msg = tg.what + ": cannot sync the folder " + t.folder + ": " + std::strerror(err);
    if (swapped) {
      if (sys.renameat2(t.dir, t.hidden.c_str(), t.dir, base.c_str(), RENAME_EXCHANGE) != 0) {
        msg += "; the new file stays in place, the earlier one as " + t.folder + "/" + t.hidden + ": " +
               std::strerror(errno);
        t.hidden.clear();
      }
    } else if (!tg.exists) {
      if (sys.unlinkat(t.dir, base.c_str(), 0) != 0)
        msg += "; the new file stays in place: " + std::string(std::strerror(errno));
    } else {
      msg += "; the new file is in place, as this file system cannot swap files";
    }
    msg += t.release();
    throw std::runtime_error(msg);
  }
  if (swapped && sys.unlinkat(t.dir, t.hidden.c_str(), 0) != 0) {
    const int err = errno;
    const std::string earlier = t.folder + "/" + t.hidden;
    t.hidden.clear();
    syserr(tg.what, "the new file is in place, but the earlier one stays as " + earlier, err);
  }
  t.hidden.clear();
}

void writefile(const std::string& path, std::span<const std::uint8_t> content) {
  writefile(path, [content](outfile& out) { put(out, content); });
}

}  // namespace tenlutfrs
