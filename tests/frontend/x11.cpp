#include "x11.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace x11 {

Window findwindow(Display* x, Window parent, const std::string& title) {
  Window root = 0, up = 0, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(x, parent, &root, &up, &kids, &n) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(x, kids[i], &name) != 0 && name != nullptr) {
      if (title == name) found = kids[i];
      XFree(name);
    }
    if (found == 0) found = findwindow(x, kids[i], title);
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

void closewindow(Display* x, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  if (XSendEvent(x, w, False, NoEventMask, &ev) == 0) throw std::runtime_error("cannot send WM_DELETE_WINDOW");
  XFlush(x);
}

program::program(const std::filesystem::path& cwd, const std::filesystem::path& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  char* argv[] = {const_cast<char*>(TENLU_PROGRAM), nullptr};
  const int rc = posix_spawn(&pid_, TENLU_PROGRAM, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + TENLU_PROGRAM + ": " + std::strerror(rc));
}

program::~program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int program::exitcode() {
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("the program did not end when its window closed");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done != pid_) throw std::runtime_error("cannot wait for the program: " + std::string(std::strerror(errno)));
  pid_ = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace x11
