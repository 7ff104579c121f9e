// The output file's writer against what may stand at the output path and
// against each of its system calls failing. Every case runs in a child
// process of its own: the swapped calls, size limits, dropped ids and kills
// stay there.
#include "scratch.h"
#include "tenlutfrs_internal.h"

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
// More than twice the buffer, and the odd 17 keeps its end off a buffer boundary.
constexpr std::size_t bigspan = 2 * outbufsize + 17;

// The bytes of i * 7 repeat after 256, so i >> 13 adds one more every 8192 bytes: with seed 1,
// b[0] is 1 and b[8192] is 2. A block written twice or out of place then shows in the comparison.
bytes pattern(std::size_t n, std::uint8_t seed) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13) + seed);
  return b;
}

// The factor is odd, so modulo 2^32 no two indexes below 2^32 share a word, and a lost or repeated
// word shifts into a visible difference.
std::uint32_t word(std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u); }

// Handed to writefile as the producer of the file. content() builds the same bytes without the
// writer, so a change to one needs the same change to the other.
void fill(outfile& out) {
  put(out, pattern(100, 1));
  // In rows of 1 to maxspan words, as the listing stores them.
  words w = startwords(out);
  for (std::size_t i = 0; i < nwords;) {
    // Row lengths vary so that the buffer's end meets rows at different places: i = 0 gives 1
    // word, i = 1 gives 2, i = 3 gives 4, while maxspan allows it. The result is at least 1, so
    // the loop advances, and the last row is cut to what is left.
    const std::size_t n = std::min(nwords - i, 1 + i % static_cast<std::size_t>(maxspan));
    std::uint8_t* at = roomfor(w, n);
    // This loop moves the outer i as well, which is why the outer loop has no step of its own; end
    // has to be fixed before i changes.
    for (std::size_t end = i + n; i < end; ++i, at += 4) {
      const std::uint32_t v = word(i);
      // memcpy because the place need not be aligned for a 32-bit store. It writes the host's byte
      // order, which matches content() on a little-endian machine.
      std::memcpy(at, &v, sizeof v);
    }
    // The local cursor goes back into w, so that the next roomfor starts behind this row.
    w.at = at;
  }
  // The run of words has to be ended before put uses out directly again.
  endwords(w);
  put(out, pattern(bigspan, 2));
  put(out, pattern(5, 3));
}

bytes content() {
  bytes b = pattern(100, 1);
  for (std::size_t i = 0; i < nwords; ++i) {
    const std::uint32_t w = word(i);
    // Lowest byte first: word(1) is 0x9E3779B1 and gives B1 79 37 9E.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  for (const bytes& tail : {pattern(bigspan, 2), pattern(5, 3)}) b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Much shorter than content(), and its text is how the test recognises the earlier file when it
// turns up under another name.
const bytes old{'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'm', 'o', 'd', 'e', 'l'};

// A file that cannot be opened reads as empty rather than raising an error.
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

// Tells the folder's descriptor from the output file's, so that a swapped fsync or close can hit
// one and pass the other through. A descriptor that fstat rejects counts as a file.
bool isdir(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The error is a template argument because sys.write takes a plain function, which has no place to
// carry a value.
template <int err>
ssize_t failwrite(int, const void*, std::size_t) {
  errno = err;
  return -1;
}
// The first call really writes, so the failure meets a partly filled temporary file. Calls after
// the second work again, so an ignored error would not be covered up by later ones.
ssize_t failsecondwrite(int fd, const void* p, std::size_t n) {
  if (++calls == 2) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, p, n);
}
// Short counts and interruptions, as a signal or a pipe may cause.
ssize_t choppywrite(int fd, const void* p, std::size_t n) {
  // Calls 3, 6, 9 and so on are interrupted with nothing written. The others take at most 65521
  // bytes, an odd count, so the writer has to resume from the returned count at uneven offsets.
  if (++calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, p, std::min<std::size_t>(n, 65521));
}
ssize_t killsecondwrite(int fd, const void* p, std::size_t n) {
  // SIGKILL cannot be caught, so no destructor or handler gets to tidy up, and the second write is
  // not carried out.
  if (++calls == 2) raise(SIGKILL);
  return ::write(fd, p, n);
}
int failfilesync(int fd) {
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
// The kind is asked first, since the descriptor is gone after the close. The close itself is real:
// just the report of it is false, and errno is set last so that the real call cannot overwrite it.
int failfileclose(int fd) {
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
int failrename(int, const char*, int, const char*, unsigned) {
  errno = EIO;
  return -1;
}
int noswap(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  // Refuses the exchange alone, with the EINVAL that a file system lacking the flag returns. Other
  // renames go through, and the case still expects the file to be written.
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat2(fromdir, from, todir, to, flags);
}
int notmpfile(int dir, const char* name, int flags, mode_t mode) {
  // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; a plain non-zero test
  // would also refuse the opening of the folder.
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(dir, name, flags, mode);
}
template <int err>
int failtmpfile(int dir, const char* name, int flags, mode_t mode) {
  // Lets through just the plain opening of a folder. Unnamed and named temporary files both fail,
  // so falling back from one to the other does not help.
  if ((flags & O_DIRECTORY) != O_DIRECTORY || (flags & O_TMPFILE) == O_TMPFILE) {
    errno = err;
    return -1;
  }
  return ::openat(dir, name, flags, mode);
}
int failfolderopen(int dir, const char* name, int flags, mode_t mode) {
  // The reverse choice of failtmpfile: the plain folder open fails and the rest passes.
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

// Root may write a file whatever its mode bits say, so the read-only case would not be refused.
// Groups go first and the user id last, because after setuid the process may no longer change the
// others. Exit code 4 fails the case, which expects 1.
void dropids() {
  if (geteuid() != 0) return;
  // Any unprivileged ids do; these are nobody's on most systems.
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(4);
}

// ---- what stands at the path --------------------------------------------------

enum class at { nothing, file, link, dangling, loop, fifo, device, socket, readonly };

// Everything in the scratch folder: kind and content (a link's text).
using snapshot = std::map<std::string, std::pair<fs::file_type, bytes>>;

// Uses the status of the entry itself, so a link is recorded as a link and not as its target.
// Sockets, devices and FIFOs are noted by kind and not opened, as reading a FIFO could block.
// Modes are not part of the snapshot; the test compares them separately.
snapshot look(const fs::path& dir) {
  snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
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

// The child's end decides: written is exit code 0, killed is SIGKILL, and the other two are exit
// code 1 with a message. They differ in what the folder must hold: fails wants it unchanged,
// writtenButFails wants the new file in place.
enum class outcome { written, fails, killed, writtenButFails };

struct writecase {
  const char* name;
  at start;
  void (*arm)();       // in the child, before the write
  outcome result;
  const char* cause;   // part of the message of a failure
  bool namedtemp = false;  // as where the file system has no unnamed files
};

// Without this, gtest prints the parameter as raw bytes.
void PrintTo(const writecase& c, std::ostream* os) { *os << c.name; }

class writetest : public testing::TestWithParam<writecase> {
 protected:
  fs::path dir;

  void SetUp() override {
    dir = support::makescratch("tenlutfrs_write");
    fs::create_directory(dir / "sub");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Makes what the case starts with; returns the file that a write reaches.
  fs::path prepare(at start) {
    const fs::path out = dir / "out.vox", real = dir / "sub" / "real.vox";
    switch (start) {
      case at::nothing:
        return out;
      case at::file:
        writebytes(out, old);
        // A mode that the child's umask of 027 would not leave on a new file, as it clears every
        // bit for others. Finding 0604 afterwards shows that the mode was carried over.
        fs::permissions(out, fs::perms(0604));
        return out;
      case at::link:
        writebytes(real, old);
        fs::permissions(real, fs::perms(0604));
        // Relative text, resolved from the link's own folder. The target lies in another folder
        // than the link, so a writer that replaced the link would show in the snapshot.
        fs::create_symlink("sub/real.vox", out);
        return real;
      case at::dangling:
        // The folder sub exists but the file does not, so the write has to create it there and
        // leave the link standing.
        fs::create_symlink("sub/real.vox", out);
        return real;
      case at::loop:
        fs::create_symlink("out.vox", out);
        return out;
      case at::fifo:
        EXPECT_EQ(mkfifo(out.c_str(), 0666), 0);
        return out;
      case at::device:
        // An empty path tells the test to skip.
        if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return {};
        return out;
      case at::socket: {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, out.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        // Closing the socket leaves its node in the folder, which is what the case needs.
        close(s);
        return out;
      }
      case at::readonly:
        writebytes(out, old);
        fs::permissions(out, fs::perms(0444));
        fs::permissions(dir, fs::perms(0777));  // the dropped ids may make files here
        return out;
    }
    return out;
  }
};

// The parent photographs the folder, lets a child write, reads the child's error text from a pipe,
// then judges exit status, message and folder in that order.
TEST_P(writetest, leavesTheOldFileOrAWholeNewOne) {
  const writecase& c = GetParam();
  const fs::path reached = prepare(c.start);
  if (reached.empty()) GTEST_SKIP() << "making a device node needs privileges this run does not have";
  const snapshot before = look(dir);
  const std::string path = (dir / "out.vox").string();

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    alarm(60);  // a blocked open of a FIFO ends the child instead of the run
    // Fixes the mode of a new file whatever umask the run has: 0666 without 027 is 0640, as
    // checked at the end.
    umask(027);
    // Comes before arm, so a case that swaps openat itself has the last word.
    if (c.namedtemp) sys.openat = notmpfile;
    c.arm();
    std::string msg;
    // Exit codes: 0 written, 1 an exception, 3 a changed signal disposition, 4 a set-up step that
    // failed, 5 a message not fully sent.
    int code = 0;
    try {
      writefile(path, fill);
    } catch (const std::exception& e) {
      msg = e.what();
      code = 1;
    }
    // Passing the size limit raises SIGXFSZ, which by default ends the process. A writer that
    // reports the error instead has to put the default back afterwards, and code 3 outranks the
    // result of the write.
    struct sigaction now {};
    sigaction(SIGXFSZ, nullptr, &now);
    if (now.sa_handler != SIG_DFL) code = 3;
    if (write(pipefd[1], msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) code = 5;
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(code);
  }
  // The parent's own copy of the write end must go first, or the read loop would not see the end
  // of the pipe.
  close(pipefd[1]);
  std::string msg;
  char buf[512];
  // Reads to the end before waiting, so a long message cannot fill the pipe and block the child. A
  // killed child ends the loop too, as the kernel closes its descriptors.
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  switch (c.result) {
    case outcome::killed:
      // Checks for SIGKILL itself, so a child ended by its alarm does not pass.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      break;
    case outcome::written:
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      ASSERT_EQ(WEXITSTATUS(status), 0) << msg;
      break;
    case outcome::fails:
    case outcome::writtenButFails:
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      ASSERT_EQ(WEXITSTATUS(status), 1) << "the signal's disposition (3) or the report (5)";
      EXPECT_NE(msg.find(c.cause), std::string::npos) << msg;
      EXPECT_NE(msg.find(path), std::string::npos) << msg;
      break;
  }

  snapshot after = look(dir);
  // Equality also rules out leftover temporary files. The killed cases leave namedtemp off: a dead
  // process cannot remove a named file, while an unnamed one vanishes with its last descriptor.
  if (c.result == outcome::fails || c.result == outcome::killed) {
    EXPECT_TRUE(after == before) << "the folder changed";
    return;
  }
  // Through a link this is sub/real.vox, so the entry for out.vox in want stays the link it was.
  const std::string rel = reached.lexically_relative(dir).string();
  snapshot want = before;
  want[rel] = {fs::file_type::regular, content()};
  if (c.result == outcome::writtenButFails) {
    // Only the earlier file, under a hidden name beside the new one.
    for (auto it = after.begin(); it != after.end(); ++it)
      if (!want.contains(it->first) && it->second.second == old) {
        after.erase(it);
        break;
      }
  }
  EXPECT_TRUE(after == want) << "the folder holds other files than the new one";
  const auto perms = fs::status(reached).permissions();
  EXPECT_EQ(perms, before.contains(rel) ? fs::perms(0604) : fs::perms(0640));
}

// arm is called without a null check, so cases with nothing to swap need a function too.
void none() {}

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
                    // Lowers the soft limit to one buffer, well below the size of the content, so
                    // the write fails part of the way through. The pipe that carries the message
                    // is not subject to this limit.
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
                  ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
