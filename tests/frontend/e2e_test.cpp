// The built program driven as a user drives it: real key strokes and mouse
// clicks through xdotool, the real message boxes answered by keyboard, the
// VOX file read back from the disk.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "cases.h"
#include "pngwrite.h"
#include "scratch.h"
#include "testvox.h"
#include "x11.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using std::string;
using strings = std::vector<std::string>;
using bytes = testpng::bytes;
using clock_type = std::chrono::steady_clock;

const string title = "Four(top,front,right,rear) images to vox";

// Places in the window's client area, inside the widgets they aim at.
struct spot {
  int x, y;
};
constexpr spot pathentry{40, 37};
constexpr spot widthentry{230, 232};
constexpr spot convertbutton{555, 125};
constexpr spot reloadbutton{895, 35};
constexpr spot filebutton{790, 32};
constexpr spot previewarea{500, 700};

struct ran {
  int status;  // the exit code, -1 when ended by a signal
  string out;
};

// Runs argv to its end and takes its standard output.
ran run(const strings& argv) {
  int fd[2];
  if (pipe(fd) != 0) throw std::runtime_error("pipe: " + string(std::strerror(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
  posix_spawn_file_actions_addclose(&fa, fd[0]);
  posix_spawn_file_actions_addclose(&fa, fd[1]);
  std::vector<char*> args;
  for (const string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fd[1]);
  if (rc != 0) {
    close(fd[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  ran r{-1, ""};
  char buf[4096];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

string joined(const strings& words) {
  string out;
  for (const string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// xdotool's --sync waits have no end of their own.
string xdo(const strings& args, int seconds = 10) {
  strings argv = {"timeout", std::to_string(seconds), "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ran r = run(argv);
  if (r.status == 124) throw std::runtime_error("xdotool " + joined(args) + ": nothing after " + std::to_string(seconds) + " s");
  if (r.status != 0) throw std::runtime_error("xdotool " + joined(args) + " failed with " + std::to_string(r.status));
  return r.out;
}

void click(const string& window, spot at) {
  xdo({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

void typeinto(const string& window, spot at, const string& text) {
  click(window, at);
  xdo({"type", "--delay", "2", text});
}

// Names of the top-level windows on screen: the main window and any box.
strings onscreen(Display* x) {
  Window root = 0, up = 0, *kids = nullptr;
  unsigned n = 0;
  strings names;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &up, &kids, &n) == 0) throw std::runtime_error("cannot list the windows");
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    if (XGetWindowAttributes(x, kids[i], &a) != 0 && a.map_state == IsViewable && XFetchName(x, kids[i], &name) != 0 &&
        name != nullptr) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  if (kids != nullptr) XFree(kids);
  return names;
}

strings boxes(Display* x) {
  strings out;
  for (const string& n : onscreen(x))
    if (n != title) out.push_back(n);
  return out;
}

// The box with this title, once it is on screen.
string findbox(Display* x, const string& name) {
  try {
    const string out = xdo({"search", "--sync", "--onlyvisible", "--name", "^" + name + "$"});
    return out.substr(0, out.find('\n'));
  } catch (const std::runtime_error& err) {
    throw std::runtime_error("no box titled \"" + name + "\"; on screen: " + joined(boxes(x)) + " (" + err.what() + ")");
  }
}

void descendants(Display* x, Window w, std::set<Window>& out) {
  Window root = 0, up = 0, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(x, w, &root, &up, &kids, &n) == 0) return;
  for (unsigned i = 0; i < n; ++i) {
    out.insert(kids[i]);
    descendants(x, kids[i], out);
  }
  if (kids != nullptr) XFree(kids);
}

std::set<Window> descendants(Display* x, Window w) {
  std::set<Window> out;
  descendants(x, w, out);
  return out;
}

// Waits until the program has handled everything sent so far. A press of
// "reload" makes a new preview canvas; it can only run once the conversion
// handler has returned to the event loop, and no modal box is left to hold
// the click back.
void settle(Display* x, const string& window) {
  const Window w = std::stoul(window);
  const std::set<Window> before = descendants(x, w);
  click(window, reloadbutton);
  const auto end = clock_type::now() + std::chrono::seconds(10);
  while (descendants(x, w) == before) {
    if (clock_type::now() > end)
      throw std::runtime_error("the window took no click on reload; on screen: " + joined(onscreen(x)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The next event for the test's own windows, waiting at most until `end`.
XEvent nextevent(Display* x, clock_type::time_point end, const char* waitingfor) {
  while (XPending(x) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
    if (left <= 0) throw std::runtime_error(string("no ") + waitingfor + " from the program");
    pollfd fd{ConnectionNumber(x), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
  XEvent ev;
  XNextEvent(x, &ev);
  return ev;
}

Atom atom(Display* x, const char* name) { return XInternAtom(x, name, False); }

// The XDND version that w announces, 0 when it takes no drops.
long xdndversion(Display* x, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long version = 0;
  if (XGetWindowProperty(x, w, atom(x, "XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_ATOM && format == 32 && count == 1) version = reinterpret_cast<const long*>(data)[0];
    XFree(data);
  }
  return version;
}

void sendxdnd(Display* x, Window target, const char* message, std::initializer_list<long> data) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = target;
  ev.xclient.message_type = atom(x, message);
  ev.xclient.format = 32;
  int i = 0;
  for (long v : data) ev.xclient.data.l[i++] = v;
  if (XSendEvent(x, target, False, NoEventMask, &ev) == 0) throw std::runtime_error(string("cannot send ") + message);
  XFlush(x);
}

// Every byte but the unreserved ones and '/' as %XX, as file managers write a file URI.
string fileuri(const string& path) {
  string out = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

// A file manager's side of dragging one file onto `at` in the window, by the
// XDND protocol: XdndEnter, XdndPosition until XdndStatus accepts, XdndDrop,
// the file's URI handed over as text/uri-list on the selection request, and
// XdndFinished at the end.
void dropfile(Display* x, const string& window, spot at, const string& path) {
  const Window root = DefaultRootWindow(x);
  int rx = 0, ry = 0;
  Window child = 0;
  if (XTranslateCoordinates(x, std::stoul(window), root, at.x, at.y, &rx, &ry, &child) == 0)
    throw std::runtime_error("the window is not on the screen");
  // The top-level window under the point that takes drops.
  Window target = 0;
  for (Window w = root; target == 0;) {
    int wx = 0, wy = 0;
    if (XTranslateCoordinates(x, root, w, rx, ry, &wx, &wy, &child) == 0 || child == 0)
      throw std::runtime_error("no window under the drop point announces XdndAware");
    w = child;
    if (xdndversion(x, w) >= 5) target = w;
  }

  const Window source = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(x, source, PropertyChangeMask);
  const Atom urilist = atom(x, "text/uri-list"), selection = atom(x, "XdndSelection");
  const string data = fileuri(path) + "\r\n";
  const auto end = clock_type::now() + std::chrono::seconds(10);
  try {
    // A server time to own the selection from: that of an empty property change.
    XChangeProperty(x, source, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev = nextevent(x, end, "time stamp");
    while (ev.type != PropertyNotify) ev = nextevent(x, end, "time stamp");
    const Time now = ev.xproperty.time;
    XSetSelectionOwner(x, selection, source, now);
    if (XGetSelectionOwner(x, selection) != source) throw std::runtime_error("cannot own XdndSelection");

    const long self = static_cast<long>(source);
    sendxdnd(x, target, "XdndEnter", {self, 5L << 24, static_cast<long>(urilist), 0, 0});
    sendxdnd(x, target, "XdndPosition",
             {self, 0, (static_cast<long>(rx) << 16) | ry, static_cast<long>(now), static_cast<long>(atom(x, "XdndActionCopy"))});
    bool finished = false, dropped = false;
    while (!finished) {
      ev = nextevent(x, end, dropped ? "XdndFinished" : "XdndStatus");
      if (ev.type == ClientMessage && ev.xclient.message_type == atom(x, "XdndStatus") && !dropped) {
        if ((ev.xclient.data.l[1] & 1) == 0) throw std::runtime_error("the window refuses the drop");
        sendxdnd(x, target, "XdndDrop", {self, 0, static_cast<long>(now), 0, 0});
        dropped = true;
      } else if (ev.type == ClientMessage && ev.xclient.message_type == atom(x, "XdndFinished")) {
        finished = true;
      } else if (ev.type == SelectionRequest) {
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = 0;  // refused
        if (req.selection == selection && req.target == urilist) {
          const Atom property = req.property != 0 ? req.property : req.target;
          XChangeProperty(x, req.requestor, property, urilist, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
          reply.xselection.property = property;
        }
        XSendEvent(x, req.requestor, False, NoEventMask, &reply);
        XFlush(x);
      }
    }
  } catch (...) {
    XDestroyWindow(x, source);
    XFlush(x);
    throw;
  }
  XDestroyWindow(x, source);
  XFlush(x);
}

// A 3 x 2 sheet of opaque red: with w1 1 each view is one pixel, the model one voxel.
bytes redsheet() {
  bytes px;
  for (int i = 0; i < 6; ++i) px.insert(px.end(), {255, 0, 0, 255});
  return testpng::encode_rgba(3, 2, px);
}

// That voxel as a VOX file, red opening the palette.
bytes redvox() { return testvox::onevoxel(1, {255, 0, 0, 255}); }

// Longer than the new file, so an overwrite that does not truncate shows.
bytes oldvox() { return bytes(1500, 0x5a); }

// Every file and folder under dir by relative path; folders hold no bytes.
std::map<string, bytes> tree(const fs::path& dir) {
  std::map<string, bytes> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const string rel = fs::relative(entry.path(), dir).string();
    out[rel] = entry.is_directory() ? bytes{} : testpng::readfile(entry.path().string());
  }
  return out;
}

// Empty when equal; else the first byte where each file differs.
string differences(const std::map<string, bytes>& want, const std::map<string, bytes>& got) {
  string out;
  for (const auto& [name, data] : want) {
    const auto it = got.find(name);
    if (it == got.end()) {
      out += name + ": missing; ";
    } else if (it->second != data) {
      std::size_t i = 0;
      while (i < data.size() && i < it->second.size() && data[i] == it->second[i]) ++i;
      out += name + ": " + std::to_string(it->second.size()) + " bytes, not " + std::to_string(data.size()) +
             ", first differs at byte " + std::to_string(i) + "; ";
    }
  }
  for (const auto& [name, data] : got)
    if (want.count(name) == 0) out += name + ": not expected; ";
  return out;
}

string readtext(const fs::path& path) {
  const bytes b = testpng::readfile(path.string());
  return string(b.begin(), b.end());
}

// A box that the press should bring up, and the key that answers it.
struct answer {
  const char* box;
  const char* key;
};

struct conversion {
  const char* name;
  bool existing;  // an old red.vox lies beside the sheet before the press
  const char* width;
  std::vector<answer> answers;
  std::map<string, bytes> after;  // the files beside the sheet afterwards, the sheet left out
  const char* how = "typed";      // how the sheet is named: typed, dropped, or browsed to in the dialog
  string sheet = "my sheets/red.png";  // under the program's working folder
};

TENLU_PRINT_BY_NAME(conversion)

class session : public ::testing::TestWithParam<conversion> {
 protected:
  fs::path scratch;
  Display* x = nullptr;

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    scratch = support::makescratch("tenlue2e");
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr) << "cannot open the display";
    ASSERT_EQ(boxes(x), strings{}) << "the display is not free";
  }

  void TearDown() override {
    if (x != nullptr) XCloseDisplay(x);
    if (!scratch.empty()) fs::remove_all(scratch);
  }
};

TEST_P(session, convertsfromthewindow) {
  const conversion& c = GetParam();
  // The sheet lies away from the program's working folder, under a name
  // with a blank, so the output must follow the typed path itself.
  const fs::path cwd = scratch / "cwd";
  const fs::path sheet = cwd / c.sheet;
  const fs::path sheets = sheet.parent_path();
  const string folder = fs::relative(sheets, cwd).string();
  fs::create_directories(sheets);
  testpng::writefile(sheet.string(), redsheet());
  if (c.existing) testpng::writefile((sheets / "red.vox").string(), oldvox());

  const fs::path log = scratch / "program.log";
  x11::program p(cwd, log);
  const string window = xdo({"search", "--sync", "--onlyvisible", "--name", "^Four\\(top,front,right,rear\\) images to vox$"});
  ASSERT_EQ(window.find('\n'), window.size() - 1) << "one main window, not: " << window;
  const string w = window.substr(0, window.size() - 1);

  if (string(c.how) == "dropped") {
    dropfile(x, w, previewarea, sheet.string());
  } else if (string(c.how) == "browsed") {
    // The dialog opens in the working folder, its entry focused. Only ASCII
    // is typed: the folder's first letter picks it in the list (Shift+Tab
    // goes there), Return opens it; in the entry (Alt+N), Tab completes the
    // file's name and Return takes it. Both read the names from the folder.
    click(w, filebutton);
    const string dialog = findbox(x, "Open");
    xdo({"mousemove", "--window", dialog, "10", "10"});
    xdo({"key", "shift+Tab"});
    xdo({"type", sheets.filename().string().substr(0, 1)});
    xdo({"key", "Return", "alt+n", "ctrl+a", "ctrl+k"});
    xdo({"type", sheet.filename().string().substr(0, 1)});
    xdo({"key", "Tab", "Return"});
  } else {
    typeinto(w, pathentry, sheet.string());
  }
  typeinto(w, widthentry, c.width);
  click(w, convertbutton);
  for (const answer& a : c.answers) {
    SCOPED_TRACE(a.box);
    const string box = findbox(x, a.box);
    // Keys go to the window under the pointer: there is no window manager to give focus.
    xdo({"mousemove", "--window", box, "10", "10"});
    xdo({"key", a.key});
  }
  settle(x, w);
  EXPECT_EQ(boxes(x), strings{}) << "a box left after the last answer";

  std::map<string, bytes> want = {{folder, {}}, {c.sheet, redsheet()}};
  for (const auto& [name, data] : c.after) want[folder + "/" + name] = data;
  EXPECT_EQ(differences(want, tree(cwd)), "") << "program output: " << readtext(log);
  EXPECT_EQ(readtext(log), "") << "the program complained";

  x11::closewindow(x, std::stoul(w));
  EXPECT_EQ(p.exitcode(), 0);
}

const std::vector<conversion> conversions = {
    {"fresh", false, "1", {{"convert", "Return"}}, {{"red.vox", redvox()}}},
    {"overwrite", true, "1", {{"waring", "Return"}, {"convert", "Return"}}, {{"red.vox", redvox()}}},
    {"numbered", true, "1", {{"waring", "alt+n"}, {"convert", "Return"}}, {{"red.vox", oldvox()}, {"red_1.vox", redvox()}}},
    {"cancel", true, "1", {{"waring", "Escape"}}, {{"red.vox", oldvox()}}},
    // Refused before any path is chosen: no question about the old file either.
    {"widthrefused", true, "256", {{"error", "Return"}}, {{"red.vox", oldvox()}}},
    // As a file manager drops it: the path's UTF-8 bytes escaped in a file URI.
    {"dropped", false, "1", {{"convert", "Return"}}, {{"船 😀.vox", redvox()}}, "dropped", "日本 café/船 😀.png"},
    // Names that Tcl holds with surrogate pairs, as it reads them from the folder.
    {"browsed", false, "1", {{"convert", "Return"}}, {{"s😀.vox", redvox()}}, "browsed", "emo😀/s😀.png"},
};

INSTANTIATE_TEST_SUITE_P(user, session, ::testing::ValuesIn(conversions), support::casename{});

}  // namespace
