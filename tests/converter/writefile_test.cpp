// The output file's writer against what may stand at the output path and
// against each of its system calls failing. Every case runs in a child
// process of its own: the swapped calls, size limits, dropped ids and kills
// stay there.
#include "cases.h"
#include "scratch.h"
#include "writefile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tenlutfrs;

namespace {

using bytes = std::vector<std::uint8_t>;

// ---- the content -------------------------------------------------------------

// A few bytes, then words across several buffers, then a span larger than
// the buffer, then a few bytes: every way into the file.
constexpr std::size_t nwords = 3 * outbufsize / 4 + 1001;
// Twice the buffer plus 17 bytes: the content is well over outbufsize, so the size-limit case and
// the shims that act on a second write meet a file that is only partly written.
constexpr std::size_t bigspan = 2 * outbufsize + 17;

// The value i * 7 repeats after 256 bytes, so the i >> 13 term shifts it by one per 8192 bytes,
// and a block that is dropped, doubled or moved changes the content. With seed 1, byte 0 is 1,
// while byte 8192 is 57344 + 1 + 1, which is 2 modulo 256. The seed tells the three spans of the
// content apart.
bytes pattern(std::size_t n, std::uint8_t seed) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13) + seed);
  return b;
}

// The multiplier is odd, so the product modulo 2^32 is different for every index below 2^32: a
// lost or swapped word shows. Index 1 gives 2654435761, index 2 wraps to 1013904226.
std::uint32_t word(std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u); }

// The callback that writefile() runs in the child. content() builds the same bytes by other means
// for the parent to compare, so a change to either one needs the same change in the other.
void fill(outfile& out) {
  put(out, pattern(100, 1));
  // In rows of 1 to 256 words, as the converter's listing stores them.
  words w = startwords(out);
  // The loop head has no increment, because the inner loop moves i on by a whole row.
  for (std::size_t i = 0; i < nwords;) {
    // From i = 0 the rows have 1, 2, 4, 8 and so on up to 256 words: after 255 words, 1 + 255 %
    // 256 is 256, and it stays so. The min cuts the last row so that exactly nwords are stored.
    const std::size_t n = std::min(nwords - i, 1 + i % 256);
    std::uint8_t* at = roomfor(w, n);
    for (std::size_t end = i + n; i < end; ++i, at += 4) {
      const std::uint32_t v = word(i);
      // Copied with memcpy, as a byte pointer promises neither the alignment nor the type of a
      // 32-bit word.
      std::memcpy(at, &v, sizeof v);
    }
    // Only the local copy has moved so far. Storing it back tells w where this row ended; without
    // that the next roomfor() would start from the old place.
    w.at = at;
  }
  // The run of words must be closed before put() uses the same outfile again, or the words and the
  // span after them could not follow one another in order.
  endwords(w);
  put(out, pattern(bigspan, 2));
  put(out, pattern(5, 3));
}

// What a complete file must hold, made without any of the writer's functions, so that an error in
// them cannot hide in the expectation.
bytes content() {
  bytes b = pattern(100, 1);
  for (std::size_t i = 0; i < nwords; ++i) {
    const std::uint32_t w = word(i);
    // Lowest byte first: word 1 is 0x9E3779B1 and becomes B1 79 37 9E. This equals the memcpy in
    // fill() on a little-endian machine.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  for (const bytes& tail : {pattern(bigspan, 2), pattern(5, 3)}) b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Sixteen bytes that cannot be mistaken for content() or the start of it, so a snapshot shows
// which of the two files stands at a name.
const bytes old{'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'm', 'o', 'd', 'e', 'l'};

// A file that cannot be opened reads as empty, the same as an empty file.
bytes readbytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

void writebytes(const fs::path& p, const bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- the system calls, made to fail -------------------------------------------

int calls = 0;  // in the child only

// The shims get a bare descriptor, and this is how they tell the folder's fsync or close from the
// file's. A descriptor that fstat refuses counts as not a folder.
bool isdir(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The error is a template argument because the entries of sys are plain function pointers, which
// cannot carry a value of their own.
template <int err>
ssize_t failwrite(int, const void*, std::size_t) {
  errno = err;
  return -1;
}
ssize_t failsecondwrite(int fd, const void* p, std::size_t n) {
  // The first write goes through, so the failure finds a file with part of the content in it. The
  // count starts at 0 in every child, as the parent never calls a shim.
  if (++calls == 2) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, p, n);
}
// Short counts and interruptions, as a signal or a pipe may cause.
ssize_t choppywrite(int fd, const void* p, std::size_t n) {
  // Calls 3, 6, 9 and so on are interrupted before they write a byte, so the writer has to repeat
  // the same span.
  if (++calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  // At most 65521 bytes are taken, and the true count is returned: the writer has to go on from
  // there, not from the end of what it asked for.
  return ::write(fd, p, std::min<std::size_t>(n, 65521));
}
ssize_t killsecondwrite(int fd, const void* p, std::size_t n) {
  // SIGKILL cannot be caught, so no destructor or handler of the writer gets to clean up. What is
  // left in the folder is what the order of its system calls guarantees.
  if (++calls == 2) raise(SIGKILL);
  return ::write(fd, p, n);
}
int failfilesync(int fd) {
  // The folder is synced for real, so the failure under test comes from the file alone.
  if (isdir(fd)) return ::fsync(fd);
  errno = EIO;
  return -1;
}
int killfilesync(int fd) {
  if (!isdir(fd)) raise(SIGKILL);
  return ::fsync(fd);
}
int failfoldersync(int fd) {
  if (!isdir(fd)) return ::fsync(fd);
  errno = EIO;
  return -1;
}
int failfileclose(int fd) {
  // Asked before the close, since the descriptor means nothing afterwards. The close itself does
  // happen and only its result is replaced, so the count of open descriptors in the test still
  // comes out even.
  const bool dir = isdir(fd);
  const int r = ::close(fd);
  if (dir) return r;
  errno = EIO;
  return -1;
}
int failfchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}
int faillink(int, const char*, int, const char*, int) {
  errno = ENOSPC;
  return -1;
}
// Refuses swaps and plain renames alike, unlike noswap, which leaves the plain ones working.
int failrename(int, const char*, int, const char*, unsigned) {
  errno = EIO;
  return -1;
}
// A swap fails with EINVAL, as on a file system that does not know the flag. Other renames reach
// the kernel, which leaves the writer a way to replace the file without a swap.
int noswap(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(fromdir, from, todir, to, flags);
}
template <int err>
int failtmpfile(int dir, const char* name, int flags, mode_t mode) {
  // O_TMPFILE contains the O_DIRECTORY bit, so both masks are compared in full. Only a plain open
  // of a folder passes; unnamed files and opens by name both fail, which leaves no way to make a
  // temporary file.
  if ((flags & O_DIRECTORY) != O_DIRECTORY || (flags & O_TMPFILE) == O_TMPFILE) {
    errno = err;
    return -1;
  }
  return ::openat(dir, name, flags, mode);
}
int failfolderopen(int dir, const char* name, int flags, mode_t mode) {
  // The reverse of failtmpfile: O_TMPFILE also has the O_DIRECTORY bit and must be excluded first,
  // so that opening the folder itself is the one thing refused.
  if ((flags & O_TMPFILE) != O_TMPFILE && (flags & O_DIRECTORY) == O_DIRECTORY) {
    errno = EACCES;
    return -1;
  }
  return ::openat(dir, name, flags, mode);
}
// The earlier file, swapped out under its hidden name, cannot be removed.
int failunlink(int, const char*, int) {
  errno = EIO;
  return -1;
}

// What the shims below refuse, set in the child.
int tmpfileerr = 0;     // O_TMPFILE fails with this when set, as where the file system has no unnamed files
bool utf8only = false;  // names that are not UTF-8 fail with EILSEQ, as exFAT and FAT refuse them

// Checks lead bytes and the number of continuation bytes, which is enough to catch a name cut in
// the middle of a character.
bool utf8(const char* s) {
  for (auto p = reinterpret_cast<const unsigned char*>(s); *p;) {
    // The number of continuation bytes that the lead byte announces, or -1 for a byte that cannot
    // lead. U+8239 is E8 88 B9: E8 >> 4 is 14, so two must follow.
    const int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
    if (n < 0) return false;
    ++p;
    // The terminating zero is no continuation byte, so a string that ends too early returns false
    // here before p can pass its end.
    for (int i = 0; i < n; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}
// Both refusals live in one shim because a case may need both: the test sets tmpfileerr for
// namedtemp, then fatnames() installs this same function again and adds utf8only.
int shimopenat(int dir, const char* name, int flags, mode_t mode) {
  if (tmpfileerr != 0 && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = tmpfileerr;
    return -1;
  }
  if (utf8only && !utf8(name)) {
    errno = EILSEQ;
    return -1;
  }
  return ::openat(dir, name, flags, mode);
}
int shimlinkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  // Only the new name is checked, as that is the one a link adds to the folder.
  if (utf8only && !utf8(to)) {
    errno = EILSEQ;
    return -1;
  }
  return ::linkat(fromdir, from, todir, to, flags);
}
int shimrenameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  if (utf8only && !(utf8(from) && utf8(to))) {
    errno = EILSEQ;
    return -1;
  }
  return ::renameat2(fromdir, from, todir, to, flags);
}
// A name can reach the folder by an open, a link or a rename, so all three calls are replaced.
// tmpfileerr is left alone, which keeps a namedtemp setting made earlier.
void fatnames() {
  utf8only = true;
  sys.openat = shimopenat;
  sys.linkat = shimlinkat;
  sys.renameat2 = shimrenameat2;
}
template <int err>
void tmpfilefails() {
  tmpfileerr = err;
  sys.openat = shimopenat;
}
// Differs from failfoldersync in the error alone: EINVAL says that the folder cannot be synced at
// all, and the cases expect the write to succeed, whereas EIO must be reported.
int unsyncablefolder(int fd) {
  if (!isdir(fd)) return ::fsync(fd);
  errno = EINVAL;
  return -1;
}

// Any unprivileged ids do; these are nobody's on most systems.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// Ids of an earlier file's owner and group that the child may not be.
constexpr uid_t otheruid = 1234;
constexpr gid_t othergid = 1235;

// Becomes nobody, a member of `groups` alone.
void becomenobody(std::initializer_list<gid_t> groups) {
  // The order matters: after setuid() the process may no longer change its groups, so the ids go
  // from the groups to the user. Exit status 4 matches no expected outcome, so a child that kept
  // its ids fails the case. _exit skips the exit handlers and stream buffers inherited from the
  // test program.
  if (setgroups(groups.size(), std::data(groups)) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0) _exit(4);
}

// Root passes permission checks that the cases rely on. A run without root is already bound by
// them and keeps its ids.
void dropids() {
  if (geteuid() == 0) becomenobody({});
}

// Not the owner, but a member of the earlier file's group.
void joingroup() { becomenobody({othergid}); }

// Does nothing, but replaces the default action, which would end the process. Being a function of
// its own, it can also be recognised after the write, to check that the writer left the
// disposition as it found it.
void onxfsz(int) {}

// The iterator's own descriptor is counted as well. That cancels out, since the test compares two
// results of this function.
int openfds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// ---- what stands at the path --------------------------------------------------

enum class at { nothing, file, link, dangling, loop, fifo, device, socket, readonly, owned };

// Everything in the scratch folder: kind and content (a link's text).
using snapshot = std::map<std::string, std::pair<fs::file_type, bytes>>;

// Content is read from regular files only, as opening a FIFO here would block. Modes and owners
// are not recorded; the test looks at those of the written file with stat().
snapshot look(const fs::path& dir) {
  snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // symlink_status describes the link itself, so a link that was replaced by a file shows as a
    // change of kind.
    const fs::file_type t = e.symlink_status().type();
    bytes b;
    if (t == fs::file_type::regular) b = readbytes(e.path());
    if (t == fs::file_type::symlink) {
      const std::string to = fs::read_symlink(e.path()).string();
      b.assign(to.begin(), to.end());
    }
    s[e.path().lexically_relative(dir).string()] = {t, b};
  }
  return s;
}

// killedLeavingTemp: killed, with the whole new file under a hidden name
// beside the old one, as where the file system has no unnamed files.
enum class outcome { written, fails, killed, killedLeavingTemp, writtenButFails };

// The table fills the first members by position and the later ones by designator, so their order
// here is part of the table: a new member goes at the end, with a default.
struct writecase {
  const char* name;
  at start;
  // Called without a check for null; a case with nothing to arm names none().
  void (*arm)();       // in the child, before the write
  outcome result;
  const char* cause;   // part of the message of a failure
  // Set up through sys.openat before arm runs, so the arm of such a case must not put another
  // function there, except shimopenat.
  bool namedtemp = false;  // as where the file system has no unnamed files
  // A new file is expected with 0666 less these bits: 027 gives 0640, 002 gives 0664.
  mode_t mask = 027;
  const char* file = "out.vox";  // the name at the output path
  // A mode that the default mask gives no new file: 0604 differs from 0640, and also from 0600,
  // which is 0604 with the mask applied. So a lost or masked mode shows.
  mode_t mode = 0604;            // of an earlier file
  mode_t folder = 0;             // the folder's mode while the child writes, when set
  bool root = false;             // the case needs to make files of other ids
  // The value -1 is what chown() takes for "leave as it is", so it is free to mean "not checked"
  // here.
  uid_t uid = static_cast<uid_t>(-1);  // of the file written, when set
  gid_t gid = static_cast<gid_t>(-1);
};

TENLU_PRINT_BY_NAME(writecase)

class writetest : public testing::TestWithParam<writecase> {
 protected:
  fs::path dir;

  void SetUp() override {
    dir = support::makescratch("tenlutfrs_write");
    // The target of a link goes in here, so that it lies in another folder than the link.
    fs::create_directory(dir / "sub");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Makes what the case starts with; returns the file that a write reaches.
  fs::path prepare(const writecase& c) {
    const fs::path out = dir / c.file, real = dir / "sub" / "real.vox";
    switch (c.start) {
      case at::nothing:
        return out;
      case at::file:
        writebytes(out, old);
        // The mode is set apart from the creation, because the parent's umask would take bits from
        // it.
        chmod(out.c_str(), c.mode);
        return out;
      case at::owned:
        writebytes(out, old);
        // The owner changes before the mode, since chown() may clear the set-id bits.
        if (chown(out.c_str(), otheruid, othergid) != 0) ADD_FAILURE() << "cannot give the file other ids";
        chmod(out.c_str(), c.mode);
        return out;
      case at::link:
        writebytes(real, old);
        chmod(real.c_str(), c.mode);
        // A relative text is resolved from the link's own folder, not from the working directory
        // of the test.
        fs::create_symlink("sub/real.vox", out);
        return real;
      case at::dangling:
        fs::create_symlink("sub/real.vox", out);
        return real;
      case at::loop:
        // The link names itself by the default of writecase::file, so the case must not set
        // another name.
        fs::create_symlink("out.vox", out);
        return out;
      case at::fifo:
        EXPECT_EQ(mkfifo(out.c_str(), 0666), 0);
        return out;
      case at::device:
        // An empty path tells the test to skip the case.
        if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return {};
        return out;
      case at::socket: {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, out.c_str(), sizeof a.sun_path - 1);
        // bind() makes the socket's node in the folder, and the node stays after the close below.
        // The zeroed struct and the bound of one less than the array keep the path terminated.
        EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        close(s);
        return out;
      }
      case at::readonly:
        writebytes(out, old);
        fs::permissions(out, fs::perms(0444));
        // With the folder open to all, the file's own mode is the one reason left to refuse:
        // replacing a file by a rename needs rights on the folder, not on the file.
        fs::permissions(dir, fs::perms(0777));  // the dropped ids may make files here
        return out;
    }
    return out;
  }
};

// The parent prepares the folder and takes a snapshot, the child arms the shims and writes, then
// reports by exit status and a message through the pipe. The parent checks both and compares a
// second snapshot with the first.
TEST_P(writetest, leavesTheOldFileOrAWholeNewOne) {
  const writecase& c = GetParam();
  if (c.root && geteuid() != 0) GTEST_SKIP() << "the case needs files of other ids, which only root makes";
  const fs::path reached = prepare(c);
  if (reached.empty()) GTEST_SKIP() << "making a device node needs privileges this run does not have";
  // Taken before the folder gets the case's mode, so the listing sees the folder as prepared.
  const snapshot before = look(dir);
  const std::string path = (dir / c.file).string();
  if (c.folder != 0) chmod(dir.c_str(), c.folder);

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    alarm(60);  // a blocked open of a FIFO ends the child instead of the run
    umask(c.mask);
    signal(SIGXFSZ, onxfsz);
    if (c.namedtemp) tmpfilefails<EOPNOTSUPP>();
    c.arm();
    // Counted after arm, with the pipe's end already open, so that a difference later comes from
    // writefile() alone.
    const int fds = openfds();
    std::string msg;
    int code = 0;
    try {
      writefile(path, fill);
    } catch (const std::exception& e) {
      msg = e.what();
      code = 1;
    }
    struct sigaction now {};
    sigaction(SIGXFSZ, nullptr, &now);
    // These checks run after a failed write too and override its code, so an error path that leaks
    // a descriptor or leaves the signal changed does not pass as a plain failure.
    if (now.sa_handler != onxfsz) code = 3;
    if (openfds() != fds) code = 6;
    if (write(pipefd[1], msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) code = 5;
    _exit(code);
  }
  // While the parent holds a write end, read() below would never report the end of the pipe.
  close(pipefd[1]);
  std::string msg;
  char buf[512];
  // Reads to the end before waiting, so a child with a long message cannot block on a full pipe
  // while the parent waits for it. A killed child ends the loop as well, as its descriptors close.
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Cases may have left the folder unreadable or unwritable; the second snapshot and the removal
  // in TearDown need it open again.
  chmod(dir.c_str(), 0700);

  switch (c.result) {
    case outcome::killed:
    case outcome::killedLeavingTemp:
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      break;
    case outcome::written:
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the signal's disposition (3), the report (5) or a descriptor left open (6): "
                                        << msg;
      break;
    case outcome::fails:
    case outcome::writtenButFails:
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      ASSERT_EQ(WEXITSTATUS(status), 1) << "the signal's disposition (3), the report (5) or a descriptor left open (6)";
      EXPECT_NE(msg.find(c.cause), std::string::npos) << msg;
      // The message must name the path as it was given, which for a link is the link and not the
      // file reached.
      EXPECT_NE(msg.find(path), std::string::npos) << msg;
      // Every message tells only what happened: none leaves a file here but
      // those whose messages say so.
      if (std::string_view(c.cause).find("stays") == std::string_view::npos) {
        EXPECT_EQ(msg.find("stays"), std::string::npos) << msg;
      }
      break;
  }

  snapshot after = look(dir);
  if (c.result == outcome::killedLeavingTemp) {
    std::size_t temps = 0;
    for (auto it = after.begin(); it != after.end();) {
      // A leftover counts only if it is new, is named like ".out.vox." plus more, and holds the
      // whole content. Taking it out of the snapshot lets the rest be compared with the folder as
      // it was.
      if (!before.contains(it->first) && it->first.starts_with(std::string(".") + c.file + ".") &&
          it->second.second == content()) {
        // erase() returns the next entry; the erased iterator must not be advanced.
        it = after.erase(it);
        ++temps;
      } else {
        ++it;
      }
    }
    EXPECT_EQ(temps, 1u) << "the new file under a hidden name";
  }
  if (c.result == outcome::fails || c.result == outcome::killed || c.result == outcome::killedLeavingTemp) {
    EXPECT_TRUE(after == before) << "the folder changed";
    return;
  }
  const std::string rel = reached.lexically_relative(dir).string();
  snapshot want = before;
  // Only the file reached changes. When it is reached through a link, the link's own entry stays
  // in want, so a write that replaced the link would fail the comparison.
  want[rel] = {fs::file_type::regular, content()};
  if (c.result == outcome::writtenButFails) {
    // Only the earlier file, under a hidden name beside the new one.
    for (auto it = after.begin(); it != after.end(); ++it)
      if (!want.contains(it->first) && it->second.second == old) {
        // Takes out one entry at most, so a second leftover still fails the comparison below.
        // Where no earlier file was left, nothing is removed.
        after.erase(it);
        break;
      }
  }
  EXPECT_TRUE(after == want) << "the folder holds other files than the new one";
  struct stat st {};
  ASSERT_EQ(stat(reached.c_str(), &st), 0);
  // The mask 07777 takes in the set-id and sticky bits, which the 03664 case needs. An earlier
  // file keeps its mode, and a file that was not there follows the umask.
  EXPECT_EQ(st.st_mode & 07777, before.contains(rel) ? c.mode : 0666 & ~c.mask);
  if (c.uid != static_cast<uid_t>(-1)) {
    EXPECT_EQ(st.st_uid, c.uid);
  }
  if (c.gid != static_cast<gid_t>(-1)) {
    EXPECT_EQ(st.st_gid, c.gid);
  }
}

void none() {}

const std::string longcjkname = [] {
  std::string s;
  // 83 characters of three bytes and ".vox" make 253 bytes. A name may have 255 on common Linux
  // file systems, so a hidden name cannot simply add to this one.
  for (int i = 0; i < 83; ++i) s += "\u8239";
  return s + ".vox";
}();
// Defined after the string, because variables of one source file are initialised in order. The
// string is const and lives as long as the program, so the pointer stays valid.
const char* const longcjk = longcjkname.c_str();

INSTANTIATE_TEST_SUITE_P(
    cases, writetest,
    testing::Values(
        writecase{"newFile", at::nothing, none, outcome::written, ""},
        writecase{"newFileNamedTemp", at::nothing, none, outcome::written, "", true},
        writecase{"replacesAFile", at::file, none, outcome::written, ""},
        writecase{"replacesAFileNamedTemp", at::file, none, outcome::written, "", true},
        writecase{"shortAndInterruptedWrites", at::file, [] { sys.write = choppywrite; }, outcome::written, ""},
        writecase{"noSwapRenames", at::file, [] { sys.renameat2 = noswap; }, outcome::written, ""},
        writecase{"followsALink", at::link, none, outcome::written, ""},
        writecase{"followsALinkNamedTemp", at::link, none, outcome::written, "", true},
        writecase{"danglingLinkMakesItsFile", at::dangling, none, outcome::written, ""},
        writecase{"linkLoop", at::loop, none, outcome::fails, "cannot follow"},
        writecase{"fifo", at::fifo, none, outcome::fails, "is a FIFO, not a regular file"},
        writecase{"deviceNode", at::device, none, outcome::fails, "is a character device, not a regular file"},
        writecase{"socket", at::socket, none, outcome::fails, "is a socket, not a regular file"},
        writecase{"readOnlyFile", at::readonly, dropids, outcome::fails, "may not be written"},
        writecase{"sizeLimit", at::file,
                  [] {
                    // The content is longer than outbufsize, so the file must hit the limit. The
                    // write then fails with EFBIG instead of ending the child, because SIGXFSZ has
                    // a handler.
                    const rlimit small{outbufsize, RLIM_INFINITY};
                    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(4);
                  },
                  outcome::fails, "File too large"},
        writecase{"folderCannotBeOpened", at::file, [] { sys.openat = failfolderopen; }, outcome::fails,
                  "cannot open the folder"},
        writecase{"tempCannotBeMade", at::file, [] { sys.openat = failtmpfile<EACCES>; }, outcome::fails,
                  "cannot create a temporary file"},
        writecase{"namedTempCannotBeMade", at::file, [] { sys.openat = failtmpfile<EOPNOTSUPP>; }, outcome::fails,
                  "cannot create a temporary file"},
        writecase{"permissionsFail", at::file, [] { sys.fchmod = failfchmod; }, outcome::fails, "permissions"},
        writecase{"writeFails", at::file, [] { sys.write = failwrite<EIO>; }, outcome::fails, "cannot write"},
        writecase{"writeFailsHalfWay", at::file, [] { sys.write = failsecondwrite; }, outcome::fails,
                  "No space left"},
        writecase{"writeFailsHalfWayNamedTemp", at::file,
                  [] { sys.write = failsecondwrite; }, outcome::fails, "No space left", true},
        writecase{"fsyncFails", at::file, [] { sys.fsync = failfilesync; }, outcome::fails, "cannot flush"},
        writecase{"fsyncFailsNamedTemp", at::file,
                  [] { sys.fsync = failfilesync; }, outcome::fails, "cannot flush", true},
        writecase{"linkFails", at::file, [] { sys.linkat = faillink; }, outcome::fails, "cannot name"},
        writecase{"closeFails", at::file, [] { sys.close = failfileclose; }, outcome::fails, "cannot close"},
        writecase{"closeFailsNamedTemp", at::file,
                  [] { sys.close = failfileclose; }, outcome::fails, "cannot close", true},
        writecase{"renameFails", at::file, [] { sys.renameat2 = failrename; }, outcome::fails, "cannot move"},
        writecase{"renameFailsNamedTemp", at::file,
                  [] { sys.renameat2 = failrename; }, outcome::fails, "cannot move", true},
        writecase{"folderSyncFails", at::file, [] { sys.fsync = failfoldersync; }, outcome::fails,
                  "cannot sync the folder"},
        writecase{"folderSyncFailsNamedTemp", at::file,
                  [] { sys.fsync = failfoldersync; }, outcome::fails, "cannot sync the folder", true},
        writecase{"folderSyncFailsForANewFile", at::nothing, [] { sys.fsync = failfoldersync; }, outcome::fails,
                  "cannot sync the folder"},
        writecase{"folderSyncFailsThroughALink", at::link, [] { sys.fsync = failfoldersync; }, outcome::fails,
                  "cannot sync the folder"},
        writecase{"earlierFileCannotBeRemoved", at::file, [] { sys.unlinkat = failunlink; },
                  outcome::writtenButFails, "the earlier one stays"},
        writecase{"killedDuringTheWrite", at::file, [] { sys.write = killsecondwrite; }, outcome::killed, ""},
        writecase{"killedDuringTheFsync", at::file, [] { sys.fsync = killfilesync; }, outcome::killed, ""},
        writecase{"killedWritingANewFile", at::nothing, [] { sys.write = killsecondwrite; }, outcome::killed,
                  ""},
        writecase{"killedBeforeTheSwapNamedTemp", at::file, [] { sys.fsync = killfilesync; },
                  outcome::killedLeavingTemp, "", true},
        writecase{.name = "newFileUmask002", .start = at::nothing, .arm = none, .result = outcome::written,
                  .cause = "", .mask = 002},
        writecase{.name = "newFileUmask002NamedTemp", .start = at::nothing, .arm = none,
                  .result = outcome::written, .cause = "", .namedtemp = true, .mask = 002},
        writecase{.name = "keepsSetgidAndStickyBits", .start = at::file, .arm = none, .result = outcome::written,
                  .cause = "", .mode = 03664},
        writecase{"tmpfileIsADirectoryOnOldKernels", at::file, tmpfilefails<EISDIR>, outcome::written, ""},
        writecase{"tmpfileInvalidOnOldKernels", at::nothing, tmpfilefails<EINVAL>, outcome::written, ""},
        writecase{.name = "longAsciiName", .start = at::file, .arm = fatnames, .result = outcome::written,
                  .cause = "", .file = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.vox"},
        writecase{.name = "longAsciiNameNamedTemp", .start = at::file, .arm = fatnames,
                  .result = outcome::written, .cause = "", .namedtemp = true, .file = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.vox"},
        // 83 characters of three bytes each: a cut at 200 bytes would split one.
        writecase{.name = "longMultibyteName", .start = at::file, .arm = fatnames, .result = outcome::written,
                  .cause = "", .file = longcjk},
        writecase{.name = "longMultibyteNameNamedTemp", .start = at::nothing, .arm = fatnames,
                  .result = outcome::written, .cause = "", .namedtemp = true, .file = longcjk},
        writecase{"folderCannotBeSyncedAtAll", at::file, [] { sys.fsync = unsyncablefolder; }, outcome::written,
                  ""},
        writecase{"folderCannotBeSyncedAtAllNoSwap", at::file,
                  [] {
                    sys.fsync = unsyncablefolder;
                    sys.renameat2 = noswap;
                  },
                  outcome::written, ""},
        writecase{"folderSyncFailsNoSwap", at::file,
                  [] {
                    sys.fsync = failfoldersync;
                    // Without a swap the plain rename has already dropped the earlier file when
                    // the folder's sync fails, so there is nothing to put back: the new file has
                    // to stay and the message has to say so.
                    sys.renameat2 = noswap;
                  },
                  outcome::writtenButFails, "the new file is in place, as this file system cannot swap files"},
        writecase{"folderSyncFailsNoSwapNamedTemp", at::nothing,
                  [] {
                    sys.fsync = failfoldersync;
                    // No earlier file was lost here, so the new one can be removed again, and the
                    // case expects the folder as it was.
                    sys.renameat2 = noswap;
                  },
                  outcome::fails, "cannot sync the folder", true},
        writecase{.name = "folderMayNotBeListed", .start = at::nothing, .arm = dropids,
                  .result = outcome::written, .cause = "", .folder = 0333, .root = true},
        writecase{.name = "folderMayNotBeListedReplaces", .start = at::file, .arm = dropids,
                  .result = outcome::written, .cause = "", .mode = 0666, .folder = 0333, .root = true},
        writecase{.name = "folderMayNotBeWritten", .start = at::file, .arm = dropids, .result = outcome::fails,
                  .cause = "cannot create a temporary file", .mode = 0666, .folder = 0555, .root = true},
        writecase{.name = "keepsOwnerAndGroup", .start = at::owned, .arm = none, .result = outcome::written,
                  .cause = "", .mode = 0640, .root = true, .uid = otheruid, .gid = othergid},
        writecase{.name = "groupMemberKeepsTheGroup", .start = at::owned, .arm = joingroup,
                  .result = outcome::written, .cause = "", .mode = 0660, .folder = 0777, .root = true,
                  .uid = nobody, .gid = othergid},
        writecase{"ownerCannotBeKept", at::owned, [] { sys.fchown = [](int, uid_t, gid_t) { errno = EPERM; return -1; }; },
                  outcome::written, ""}),
    support::casename{});

}  // namespace
