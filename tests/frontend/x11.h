// What the window's tests share to drive the built program under X: its
// windows found by title and closed as a window manager closes them, and the
// program itself, killed at the end of any test that leaves it running.
// Include it after gtest: Xlib's macros (None, Bool) would break its headers.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace x11 {

// The window titled `title` at or below `parent`, 0 when there is none.
Window findwindow(Display* x, Window parent, const std::string& title);

// What a window manager sends when the title bar's close box is pressed.
// Throws std::runtime_error when it cannot be sent.
void closewindow(Display* x, Window w);

// The built program, started in `cwd` with its standard output and error
// going to `log`.
class program {
 public:
  program(const std::filesystem::path& cwd, const std::filesystem::path& log);
  program(const program&) = delete;
  program& operator=(const program&) = delete;
  ~program();

  // The exit code once the program has ended by itself, -1 for a signal.
  // Throws std::runtime_error when it has not ended within ten seconds.
  int exitcode();

 private:
  pid_t pid_ = 0;
};

}  // namespace x11
