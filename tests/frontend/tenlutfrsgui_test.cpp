// The window, built in process in a fresh interpreter per test and driven
// through Tk's own events. Dialogs and message boxes are replaced by Tcl
// stand-ins that record their arguments.
// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "tenlutfrsgui.h"

#include "cases.h"
#include "pngwrite.h"
#include "scratch.h"
#include "testvox.h"
#include "x11.h"

#include <sys/wait.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using std::string;
using strings = std::vector<std::string>;

// One canvas line as the tests compare it. The fields are compared as exact doubles, which works
// because the expected coordinates are whole numbers small enough (the largest is about 1.6e13)
// for a double to hold without loss.
struct line {
  std::string fill;
  double width = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Defaulted equality compares colour, width and all four coordinates, and lets whole vectors of
  // lines be compared in one EXPECT_EQ.
  bool operator==(const line&) const = default;
};

// Found by GoogleTest through argument lookup, so that a failed comparison prints readable lines
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const line& l) {
  return out << l.fill << " w" << l.width << " (" << l.x0 << "," << l.y0 << ")-(" << l.x1 << "," << l.y1 << ")";
}

// The three guide lines on an sw x sh preview, in drawing order.
std::vector<line> guides(double sw, double sh, double blue, double green, double red) {
  // Blue and green are vertical and run the preview's full height, while red is horizontal and
  // runs its full width. So guides(800, 535, 265, 532, 265) gives x = 265, x = 532 and y = 265.
  // The order counts, because lines() reports canvas items in stacking order and the vectors are
  // compared element by element.
  return {{"blue", 2, blue, 0, blue, sh}, {"green", 2, green, 0, green, sh}, {"red", 2, 0, red, sw, red}};
}

const char* const harness = R"tcl(
set ::boxes {}
set ::boxkinds {}
set ::answers {}
set ::dialogs {}
set ::dialoganswer {}
set ::bgerrors {}
# Questions take the next of ::answers; an exhausted list closes the box.
proc tk_messageBox args {
  lappend ::boxes "[dict get $args -title]: [dict get $args -message]"
  lappend ::boxkinds "[dict get $args -icon] [dict get $args -type]"
  if {[dict get $args -type] eq "ok"} { return ok }
  if {$::answers eq ""} { return cancel }
  set ::answers [lassign $::answers answer]
  return $answer
}
proc tk_getOpenFile args {
  lappend ::dialogs $args
  return $::dialoganswer
}
proc bgerror msg { lappend ::bgerrors $msg }

# tkdnd runs a target's <<Drop>> script itself, %D replaced by the file list.
proc dropfiles {target files} {
  set script [bind $target <<Drop>>]
  if {$script eq ""} { error "$target takes no drop" }
  uplevel #0 [string map [list %D [list $files] %W $target] $script]
  update
}
proc press w {
  event generate $w <Button-1> -x 2 -y 2
  update
}
proc release w {
  event generate $w <ButtonRelease-1> -x 2 -y 2
  update
}
proc click w { press $w; release $w }
proc key k {
  focus -force .txtbox1w1
  update
  event generate .txtbox1w1 <KeyPress> -keysym $k
  update
}
proc lines {} {
  set out {}
  foreach i [.canvas1 find all] {
    if {[.canvas1 type $i] eq "line"} {
      lappend out "[.canvas1 itemcget $i -fill] [.canvas1 itemcget $i -width] [.canvas1 coords $i]"
    }
  }
  return $out
}
proc canvasid {} {
  if {![winfo exists .canvas1]} { return none }
  return [winfo id .canvas1]
}
)tcl";

// Each test gets its own interpreter, scratch folder and freshly built window, so entries,
// bindings and remembered folders cannot leak between tests. Test bodies act through eval and the
// typing helpers and read results back as strings, since Tcl hands out text.
class window : public ::testing::Test {
 protected:
  // Stays null when SetUp skips or fails early. TearDown runs in those cases as well and tests it
  // before touching Tcl.
  Tcl_Interp* interp = nullptr;
  fs::path dir;
  std::string images;  // how many images Tk and the window hold at start

  // A script run before start-up.
  virtual std::string prelude() const { return ""; }

  // The order matters: Tcl and Tk first, then the prelude, which may replace packages that
  // start-up will look at, then the window itself, and the harness last so that its procs replace
  // the real dialogs Tk_Init has defined. The image count is taken after update, when start-up has
  // settled. The ASSERTs end SetUp at the first failure, and GoogleTest then skips the test body.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    // Tcl wants Tcl_FindExecutable called before any other Tcl function, and once per process is
    // enough. The static initialiser gives both: the comma expression makes the call, then yields
    // true.
    static const bool found = (Tcl_FindExecutable(nullptr), true);
    (void)found;
    dir = support::makescratch("tenlutfrsgui");
    interp = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    ASSERT_EQ(Tk_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    eval(prelude());
    ASSERT_EQ(startup(interp), TCL_OK) << Tcl_GetStringResult(interp);
    eval(harness);
    eval("update");
    images = eval("llength [image names]");
  }

  // The first update lets errors still queued in the event loop arrive at bgerror, so that the
  // check after it sees them. The window is destroyed while its interpreter still exists, and the
  // folder is removed last, after the code that might use it is gone. An empty dir means SetUp
  // skipped before making one, and remove_all is not called then.
  void TearDown() override {
    if (interp != nullptr) {
      eval("update");
      EXPECT_EQ(eval("set ::bgerrors"), "") << "a handler's error reached Tk";
      eval("destroy .");
      Tcl_DeleteInterp(interp);
    }
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Runs at global level whatever the script, so :: variables and plain names agree. A failing
  // script is reported with its text but does not stop the test, because a fatal ASSERT cannot be
  // used in a function that returns a value. The result is copied out at once, as the next script
  // overwrites the interpreter's result.
  std::string eval(const std::string& script) {
    const int status = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    EXPECT_EQ(status, TCL_OK) << script << ": " << Tcl_GetStringResult(interp);
    return Tcl_GetStringResult(interp);
  }

  // Reads the script's result as a Tcl list. The element pointers belong to the result object
  // still held by the interpreter, so they are copied into strings before any other script can
  // replace it. A list element with blanks or braces arrives as one unquoted string.
  std::vector<std::string> evallist(const std::string& script) {
    eval(script);
    int n = 0;
    Tcl_Obj** items = nullptr;
    std::vector<std::string> out;
    if (Tcl_ListObjGetElements(interp, Tcl_GetObjResult(interp), &n, &items) != TCL_OK) {
      ADD_FAILURE() << "not a list: " << Tcl_GetStringResult(interp);
      return out;
    }
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
    return out;
  }

  // Global Tcl variable, so that paths with blanks reach scripts unparsed.
  void setvar(const char* name, const std::string& value) {
    // The value is stored as text and is not evaluated. A script that then says $::typed gets it
    // as a single word, even when it holds braces, brackets or dollar signs.
    Tcl_SetVar(interp, name, value.c_str(), TCL_GLOBAL_ONLY);
  }

  // A w x h sheet: opaque grey with a transparent pixel in its top-left corner.
  std::string sheet(const std::string& name, std::uint32_t w, std::uint32_t h) {
    // The size is widened before multiplying, so the product is not computed in 32 bits. All bytes
    // start at 128, then every fourth byte from index 3, the alpha, becomes 255. Clearing px[3]
    // afterwards makes the first pixel transparent; done earlier, the loop would undo it.
    testpng::bytes px(std::size_t{w} * h * 4, 128);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    px[3] = 0;
    const fs::path path = dir / name;
    // The name may contain folders, as in "one/a b.png", which are made on demand.
    fs::create_directories(path.parent_path());
    testpng::writefile(path.string(), testpng::encode_rgba(w, h, px));
    return path.string();
  }

  // Changes the entry without any key event, so no handler runs and the preview stays as it is
  // until reload() or another action.
  void typepath(const std::string& path) {
    setvar("typed", path);
    eval(".txtbox1 delete 0 end; .txtbox1 insert 0 $::typed");
  }

  // Inserting text this way does not fire the entry's <Key> binding. Tests that need the handler
  // use the harness's key proc instead.
  void typewidth(const std::string& text) {
    setvar("typed", text);
    eval(".txtbox1w1 delete 0 end; .txtbox1w1 insert 0 $::typed");
  }

  void reload() { eval("click .btnreload1"); }

  // The harness sends each canvas line as "fill width x0 y0 x1 y1", for example "blue 2.0 265.0
  // 0.0 265.0 535.0", and the stream splits it at the blanks. The picture on the canvas is
  // filtered out by the harness, so an empty vector means that no guide is drawn.
  std::vector<line> lines() {
    std::vector<line> out;
    for (const std::string& text : evallist("lines")) {
      std::istringstream in(text);
      line l;
      in >> l.fill >> l.width >> l.x0 >> l.y0 >> l.x1 >> l.y1;
      out.push_back(l);
    }
    return out;
  }

  // Splits a list already held in C++, without running a script as evallist does. Tcl_SplitList
  // allocates the pointer array and the strings as one block, so a single Tcl_Free after copying
  // releases both.
  std::vector<std::string> split(const std::string& list) {
    int n = 0;
    const char** items = nullptr;
    std::vector<std::string> out;
    if (Tcl_SplitList(interp, list.c_str(), &n, &items) != TCL_OK) {
      ADD_FAILURE() << "not a list: " << list;
      return out;
    }
    out.assign(items, items + n);
    Tcl_Free(reinterpret_cast<char*>(items));
    return out;
  }

  // The messages shown so far, oldest first, each as "title: message". They pile up until a test
  // or convert::press empties ::boxes.
  std::vector<std::string> boxes() { return evallist("set ::boxes"); }

  // Where the next dialog would start; a cancelled dialog changes nothing.
  std::string dir1() {
    // Opens the file dialog through its button and answers it with nothing. This has side effects
    // on the harness: ::dialoganswer is left empty and one more call is recorded in ::dialogs, so
    // a test must set its answer again before the next real choice.
    eval("set ::dialoganswer {}; click .btnfile1");
    return eval("dict get [lindex $::dialogs end] -initialdir");
  }

  // The X window id of the preview canvas, or "none" before the first one. Comparing the id before
  // and after an action tells a rebuilt canvas from one left alone, even when both show the same
  // picture.
  std::string canvasid() { return eval("canvasid"); }

  // Images made since start-up: the one preview at most, never the old ones.
  int previews() { return std::stoi(eval("llength [image names]")) - std::stoi(images); }
};

TEST_F(window, startsemptywithtitleandsize) {
  EXPECT_EQ(eval("wm title ."), "Four(top,front,right,rear) images to vox");
  EXPECT_EQ(eval("winfo width ."), "1024");
  EXPECT_EQ(eval("winfo height ."), "1150");
  EXPECT_EQ(eval("wm resizable ."), "1 1");
  EXPECT_EQ(eval(".txtbox1 get"), "");
  EXPECT_EQ(eval(".txtbox1w1 get"), "");
  EXPECT_EQ(eval(".txtboxd1 get"), "1");
  EXPECT_EQ(eval("set ::blnhide"), "0");
  EXPECT_EQ(canvasid(), "none");
  // lsearch answers -1 when the focus window is not among the children of the main window.
  EXPECT_EQ(eval("lsearch [winfo children .] [focus]"), "-1") << "no widget has the focus";

  // Tk hands the icon photo to the window manager as _NET_WM_ICON: width,
  // height, then the pixels.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const Window frame = x11::findwindow(x, DefaultRootWindow(x), eval("wm title ."));
  ASSERT_NE(frame, 0u);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads two 32-bit items from offset 0, just the width and height, and learns from `after` how
  // much is left.
  ASSERT_EQ(XGetWindowProperty(x, frame, XInternAtom(x, "_NET_WM_ICON", False), 0, 2, False,
                               AnyPropertyType, &type, &format, &count, &after, &data),
            Success);
  ASSERT_EQ(count, 2u) << "no icon on the window";
  // Xlib returns format 32 properties as an array of long, even where a long has 64 bits. Reading
  // them as 32-bit integers would go wrong there. The remaining size is still counted at 4 bytes
  // per item, so 255 x 256 pixels leave 261120 bytes.
  const long* size = reinterpret_cast<const long*>(data);
  EXPECT_EQ(std::to_string(size[0]) + "x" + std::to_string(size[1]), "255x256");
  EXPECT_EQ(after, 255u * 256u * 4u) << "the pixels follow";
  XFree(data);
  XCloseDisplay(x);
}

// What is expected of one widget: its class, just the options that differ from Tk's defaults, and
// its top-left position in the window.
struct widgetrow {
  const char* name;
  const char* cls;
  std::map<string, string> options;
  int x, y;
};

TEST_F(window, widgetsinorderwiththeiroptionsonly) {
  const std::vector<widgetrow> table = {
      {".txtbox1", "Entry", {{"-width", "44"}, {"-borderwidth", "2"}, {"-relief", "sunken"}}, 30, 25},
      {".btnfile1", "Button", {{"-text", "..."}, {"-width", "4"}}, 770, 20},
      {".btnreload1", "Button", {{"-text", "reload"}, {"-width", "7"}}, 880, 20},
      {".labelframe", "Labelframe", {{"-text", ""}, {"-labelanchor", "n"}, {"-width", "760"}, {"-height", "90"}}, 30, 105},
      {".labelframe1", "Labelframe", {{"-text", ""}, {"-labelanchor", "n"}, {"-width", "800"}, {"-height", "800"}}, 100, 300},
      {".btnrun", "Button", {{"-text", "convert vox file"}}, 540, 110},
      {".lbl1", "Label", {{"-text", "width1"}, {"-justify", "right"}, {"-width", "10"}}, 50, 220},
      {".txtbox1w1", "Entry", {{"-width", "6"}, {"-borderwidth", "2"}, {"-relief", "sunken"}}, 220, 220},
      {".lbl11", "Label", {{"-text", "[Enter]"}, {"-justify", "left"}}, 340, 220},
      {".lbld1", "Label", {{"-text", "d1"}, {"-justify", "right"}}, 50, 120},
      {".txtboxd1", "Entry", {{"-width", "4"}, {"-borderwidth", "2"}, {"-relief", "sunken"}}, 100, 120},
      {".ckrm", "Checkbutton", {{"-variable", "blnhide"}, {"-text", "remove hide"}}, 330, 120},
  };
  strings names;
  for (const widgetrow& row : table) names.push_back(row.name);
  // Tk lists children from lowest to topmost, which is creation order as long as nothing is raised
  // or lowered. The table's row order is therefore part of the expectation.
  EXPECT_EQ(evallist("winfo children ."), names) << "creation and stacking order";

  for (const widgetrow& row : table) {
    SCOPED_TRACE(row.name);
    const string w = row.name;
    EXPECT_EQ(eval("winfo class " + w), row.cls);
    for (const auto& [opt, value] : row.options) EXPECT_EQ(eval(w + " cget " + opt), value) << opt;
    // Every option not asked for keeps Tk's default.
    for (const string& option : evallist(w + " configure")) {
      const strings parts = split(option);
      // Tk describes an option as five items: name, database name, class, default and current
      // value. A synonym such as -bd has two items and is passed over, since its full name has an
      // entry of its own. Options listed in the row were compared above.
      if (parts.size() != 5 || row.options.count(parts[0]) != 0) continue;
      EXPECT_EQ(parts[4], parts[3]) << parts[0] << " changed";
    }
    const strings place = evallist("place info " + w);
    std::map<string, string> got;
    // place info returns names and values in turn, and stepping by two pairs them up. The bound i
    // + 1 < size keeps an odd last item from being read past the end.
    for (std::size_t i = 0; i + 1 < place.size(); i += 2) got[place[i]] = place[i + 1];
    const std::map<string, string> want = {
        {"-in", "."}, {"-x", std::to_string(row.x)}, {"-y", std::to_string(row.y)}, {"-anchor", "nw"},
        {"-relx", "0"}, {"-rely", "0"}, {"-width", ""}, {"-height", ""}, {"-relwidth", ""}, {"-relheight", ""},
        {"-bordermode", "inside"}};
    // Comparing whole maps also catches a placement option that nobody asked for, such as a
    // relative size.
    EXPECT_EQ(got, want);
  }
}

TEST_F(window, bindingsonthewidgetsowntag) {
  // All other widgets must have no binding of their own. The button handlers hang on the press,
  // <Button-1>, which is why the tests can use press without a release.
  const std::map<string, string> bound = {
      {".btnfile1", "<Button-1>=filedlg1"},
      {".btnreload1", "<Button-1>=reloadfunc1"},
      {".btnrun", "<Button-1>=convertvox"},
      {".txtbox1w1", "<Key>=setwidth1"},
  };
  const std::set<string> droptargets = {".txtbox1", ".labelframe1"};
  const string filetypes = eval("tkdnd::platform_specific_types DND_Files");
  for (const string& w : evallist("winfo children .")) {
    SCOPED_TRACE(w);
    string events;
    for (const string& ev : evallist("lsort [bind " + w + "]")) {
      // The two tkdnd events are left out here because their scripts are compared separately
      // below.
      if (ev == "<<Drop>>" || ev == "<<DropTargetTypes>>") continue;
      events += ev + "=" + eval("bind " + w + " " + ev);
    }
    EXPECT_EQ(events, bound.count(w) ? bound.at(w) : "");
    // Tk runs a widget's bindings in tag order. With the widget's own tag ahead of the Entry class
    // tag, setwidth1 runs before the class binding inserts the character, so it sees the text as
    // it was before the key.
    EXPECT_EQ(evallist("bindtags " + w).front(), w) << "own tag first";
    const bool drop = droptargets.count(w) != 0;
    EXPECT_EQ(eval("bind " + w + " <<Drop>>") != "", drop);
    EXPECT_EQ(eval("bind " + w + " <<DropTargetTypes>>"), drop ? filetypes : "");
  }
}

TEST_F(window, settextreplacesthewholetext) {
  const struct {
    const char* before;
    // The last row looks like Tcl syntax and must still arrive character for character, so settext
    // may not let the interpreter parse it.
    const char* text;
  } cases[] = {{"", "1"}, {"a much longer old text", "short"}, {"something", ""}, {"x", "{a b} [c]"}};
  for (const auto& c : cases) {
    setvar("old", c.before);
    eval(".txtbox1w1 delete 0 end; .txtbox1w1 insert 0 $::old");
    settext(interp, ".txtbox1w1", c.text);
    EXPECT_EQ(eval(".txtbox1w1 get"), c.text) << "from " << c.before;
  }
  // A Tcl error, here a widget that does not exist, comes back as a C++ exception carrying Tcl's
  // own message.
  EXPECT_THAT([&] { settext(interp, ".nosuchentry", "x"); },
              support::throwswith<std::runtime_error>("invalid command name \".nosuchentry\""));
}

TEST_F(window, previewsizesandplacement) {
  // The longer side is scaled to 800 and the other by the same factor, with fractions cut off: 512
  // * 800 / 765 = 535.4 gives 535, and 101 * 800 / 161 = 501.9 gives 501. The expected 799 for
  // heights 161 and 97 pins truncation of a product that lands just under 800. The first row is
  // also the largest sheet accepted.
  const struct {
    std::uint32_t w, h;
    const char* preview;
  } cases[] = {
      {765, 512, "800x535"}, {300, 200, "800x533"}, {100, 100, "800x800"},
      {101, 161, "501x799"}, {1, 97, "8x799"},      {765, 1, "800x1"},
  };
  std::set<string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // One path rewritten each time: every reload reads the file anew.
    typepath(sheet("sheet.png", c.w, c.h));
    reload();
    ASSERT_NE(canvasid(), "none");
    // insert().second is false for an id seen before, so this covers all earlier canvases and not
    // just the previous one.
    EXPECT_TRUE(ids.insert(canvasid()).second) << "each reload makes a new canvas";
    EXPECT_EQ(eval(".canvas1 cget -width") + "x" + eval(".canvas1 cget -height"), c.preview);
    EXPECT_EQ(eval(".canvas1 cget -bg"), "pink");
    EXPECT_EQ(eval("dict get [place info .canvas1] -x") + "," + eval("dict get [place info .canvas1] -y"), "100,300");
    // The canvas lies at the same place as .labelframe1, and would be hidden behind it if it were
    // lower in the stacking order.
    EXPECT_EQ(evallist("winfo children .").back(), ".canvas1") << "above the preview area";
    EXPECT_NE(eval("bind .canvas1 <<Drop>>"), "");

    const strings items = evallist(".canvas1 find all");
    ASSERT_EQ(items.size(), 1u) << "the picture alone, no lines without a width";
    const string item = items[0];
    EXPECT_EQ(eval(".canvas1 type " + item), "image");
    EXPECT_EQ(eval(".canvas1 coords " + item), "0.0 0.0");
    EXPECT_EQ(eval(".canvas1 itemcget " + item + " -anchor"), "nw");
    const string photo = eval(".canvas1 itemcget " + item + " -image");
    EXPECT_EQ(eval("image width " + photo) + "x" + eval("image height " + photo), c.preview);
    // The photo of the replaced preview must be deleted with it. Otherwise the count would grow by
    // one with every row.
    EXPECT_EQ(previews(), 1);
  }
}

TEST_F(window, previewshowsthesheetscoloursandtransparency) {
  // 4 x 2 cells, each 200 x 200 preview pixels.
  const testpng::bytes px = {
      255, 0, 0, 255,   0, 255, 0, 255,   0, 0, 255, 255,  10, 20, 30, 0,
      255, 255, 255, 255, 0, 0, 0, 255,   200, 100, 50, 255, 1, 2, 3, 255,
  };
  const fs::path path = dir / "colours.png";
  testpng::writefile(path.string(), testpng::encode_rgba(4, 2, px));
  typepath(path.string());
  reload();
  const string photo = eval(".canvas1 itemcget [.canvas1 find all] -image");
  ASSERT_EQ(eval("image width " + photo) + "x" + eval("image height " + photo), "800x400");
  const struct {
    int x, y;
    const char* rgb;
    bool clear;
  } cells[] = {
      {0, 0, "255 0 0", false},     {1, 0, "0 255 0", false},     {2, 0, "0 0 255", false},
      {3, 0, nullptr, true},        {0, 1, "255 255 255", false}, {1, 1, "0 0 0", false},
      {2, 1, "200 100 50", false},  {3, 1, "1 2 3", false},
  };
  for (const auto& c : cells) {
    // Samples the first and the last pixel of each 200 x 200 cell. Exact colours at both corners
    // rule out a scaling that blends neighbouring pixels.
    for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{199, 199}}) {
      const string at = std::to_string(c.x * 200 + dx) + " " + std::to_string(c.y * 200 + dy);
      SCOPED_TRACE(at);
      EXPECT_EQ(eval(photo + " transparency get " + at), c.clear ? "1" : "0");
      // The transparent cell has no expected colour: what a photo reports under a fully
      // transparent pixel is left open.
      if (c.rgb != nullptr) {
        EXPECT_EQ(eval(photo + " get " + at), c.rgb);
      }
    }
  }
}

TEST_F(window, guidelines) {
  const string big = sheet("big.png", 765, 512);
  const string small = sheet("small.png", 400, 300);
  const string tall = sheet("tall.png", 101, 161);
  const string square = sheet("square.png", 100, 100);
  // Worked numbers: on big the factor is 800/765, so width 255 becomes 266.67. Blue is 266.67 - 1,
  // green 800 - 266.67 - 1 and red 800 - 533.33 - 1, cut to 265, 532 and 265. On tall, 20 becomes
  // 99.38 and the preview is 501 wide, giving 98, 400 and 301. Red is a height on the canvas but
  // is measured from the preview's width. 4000000000000000000 still fits an int64, but times 8 it
  // does not, so no lines are drawn.
  const struct {
    const string& path;
    const char* w1;
    std::vector<line> want;
  } cases[] = {
      {big, "255", guides(800, 535, 265, 532, 265)},
      {small, "100", guides(800, 600, 199, 599, 399)},
      {tall, "20", guides(501, 799, 98, 400, 301)},
      {big, "0", guides(800, 535, -1, 799, 798)},
      {big, "-10", guides(800, 535, -11, 809, 819)},
      {big, "+255", guides(800, 535, 265, 532, 265)},
      {big, "  255 ", guides(800, 535, 265, 532, 265)},
      {big, "", {}},
      {big, "abc", {}},
      {big, " ", {}},
      {big, "2.5", {}},
      // Far outside the sheet: lines far outside the canvas.
      {square, "1000000000000", guides(800, 800, 7999999999999, -7999999999201, -15999999999201)},
      // Beyond any pixel an int64 can name: a failure, not a wrapped coordinate.
      {square, "4000000000000000000", {}},
      {big, "99999999999999999999999", {}},
      {big, "-99999999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " w1 '" + c.w1 + "'");
    typepath(c.path);
    typewidth(c.w1);
    const string before = canvasid();
    reload();
    EXPECT_NE(canvasid(), before) << "the preview is rebuilt whatever the width";
    EXPECT_EQ(lines(), c.want);
    EXPECT_EQ(eval(".txtbox1w1 get"), c.w1);
  }
  // A width that cannot be used costs the lines but shows no message, over all the rows together.
  EXPECT_EQ(boxes(), strings{});
}

TEST_F(window, sizerefusalskeepthepreview) {
  // Both limits are inclusive, so one pixel more is the smallest refusal. The 800 x 600 sheet
  // breaks both and shows the width message alone: the width is checked first and one box ends the
  // attempt.
  const struct {
    std::uint32_t w, h;
    const char* box;
  } cases[] = {
      {766, 512, "error: image width over. >765"},
      {765, 513, "error: image height over. >512"},
      {800, 600, "error: image width over. >765"},
  };
  const string good = sheet("good.png", 400, 300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    // Empties the record, so that the exact comparison below sees this row's box alone.
    eval("set ::boxes {}");
    typepath(good);
    typewidth("100");
    reload();
    const string shown = canvasid();
    const std::vector<line> drawn = lines();
    // Makes sure there are lines to lose. Without it the later comparison could pass on two empty
    // vectors.
    ASSERT_EQ(drawn.size(), 3u);

    typepath(sheet("big" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png", c.w, c.h));
    reload();
    EXPECT_EQ(boxes(), strings{c.box});
    EXPECT_EQ(canvasid(), shown);
    EXPECT_EQ(lines(), drawn);
    EXPECT_EQ(previews(), 1);
  }
}

TEST_F(window, unreadablesheetskeepthepreviewsilently) {
  const string good = sheet("good.png", 400, 300);
  const testpng::bytes whole = testpng::readfile(good);
  const fs::path cut = dir / "cut.png";
  // 60 bytes hold the PNG signature (8) and the whole IHDR chunk (25), so the header can be read
  // and its size is acceptable, while the pixel data breaks off. The failure therefore comes late,
  // and the old preview must survive that too.
  testpng::writefile(cut.string(), testpng::bytes(whole.begin(), whole.begin() + 60));
  const fs::path text = dir / "text.png";
  testpng::writefile(text.string(), testpng::bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  fs::create_directories(dir / "folder.png");

  const string cases[] = {(dir / "missing.png").string(), text.string(), cut.string(), (dir / "folder.png").string(), ""};
  for (const string& bad : cases) {
    SCOPED_TRACE("'" + bad + "'");
    typepath(good);
    typewidth("100");
    // A good sheet is loaded again before each bad one, so every case starts from a preview with
    // lines and not from the previous failure.
    reload();
    const string shown = canvasid();
    ASSERT_NE(shown, "none");
    const std::vector<line> drawn = lines();

    typepath(bad);
    reload();
    EXPECT_EQ(canvasid(), shown);
    EXPECT_EQ(lines(), drawn);
    EXPECT_EQ(previews(), 1);
  }
  EXPECT_EQ(boxes(), strings{});
}

TEST_F(window, dialogchoosesthesheet) {
  // The handler runs on the press itself, before any release.
  eval("press .btnfile1");
  ASSERT_EQ(eval("llength $::dialogs"), "1");
  eval("release .btnfile1");
  // The sorted keys are compared as a whole, so an additional dialog option would fail here.
  EXPECT_EQ(eval("lsort [dict keys [lindex $::dialogs 0]]"), "-filetypes -initialdir");
  EXPECT_EQ(eval("llength [dict get [lindex $::dialogs 0] -filetypes]"), "1") << "one filter only";
  EXPECT_EQ(eval("lindex [dict get [lindex $::dialogs 0] -filetypes] 0 0"), "png file");
  EXPECT_EQ(eval("lindex [dict get [lindex $::dialogs 0] -filetypes] 0 1"), "*.png");
  EXPECT_EQ(eval("dict get [lindex $::dialogs 0] -initialdir"), "");
  EXPECT_EQ(canvasid(), "none") << "a cancelled dialog changes nothing";
  EXPECT_EQ(eval(".txtbox1 get"), "");

  // The blank in the name shows that the dialog's answer is taken as one path and not split as a
  // list.
  const string first = sheet("one/a b.png", 400, 300);
  typewidth("100");
  setvar("dialoganswer", first);
  eval("click .btnfile1");
  EXPECT_EQ(eval(".txtbox1 get"), first);
  EXPECT_EQ(eval(".canvas1 cget -width") + "x" + eval(".canvas1 cget -height"), "800x600");
  // 400 x 300 doubles to 800 x 600, and width 100 becomes 200: blue 200 - 1, green 800 - 200 - 1,
  // red 800 - 400 - 1.
  EXPECT_EQ(lines(), guides(800, 600, 199, 599, 399));
  const string shown = canvasid();
  EXPECT_EQ(dir1(), (dir / "one").string());
  EXPECT_EQ(eval(".txtbox1 get"), first) << "cancel keeps the path";
  EXPECT_EQ(canvasid(), shown) << "cancel keeps the preview";
  EXPECT_EQ(dir1(), (dir / "one").string()) << "cancel keeps the folder";

  // Too large: the path and the folder change, the preview stays.
  const string large = sheet("two/large.png", 766, 10);
  // Has to be set again, because dir1() above left the dialog's answer empty.
  setvar("dialoganswer", large);
  eval("click .btnfile1");
  EXPECT_EQ(boxes(), strings{"error: image width over. >765"});
  EXPECT_EQ(eval(".txtbox1 get"), large);
  EXPECT_EQ(canvasid(), shown);
  EXPECT_EQ(lines(), guides(800, 600, 199, 599, 399));
  EXPECT_EQ(dir1(), (dir / "two").string());
}

TEST_F(window, droppedfilesopen) {
  typewidth("100");
  const string plain = sheet("plain/s.png", 400, 300);
  const string blank = sheet("with blank/s {1}.png", 400, 300);
  const string other = sheet("other/s.png", 300, 200);
  // The rows depend on their order. .canvas1 does not exist until the first drop has opened a
  // sheet, so the rows that drop on it come later. The last row drops two files and expects the
  // first to be opened and the other ignored. The `opened` members refer to the strings above,
  // which outlive the table.
  const struct {
    const char* target;
    strings files;
    const string& opened;
    const char* preview;
  } cases[] = {
      {".txtbox1", {plain}, plain, "800x600"},
      {".labelframe1", {blank}, blank, "800x600"},
      {".canvas1", {other}, other, "800x533"},
      {".canvas1", {blank, plain}, blank, "800x600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string(c.target) + " " + c.opened);
    const string before = canvasid();
    // Built with lappend so that Tcl quotes names with blanks and braces itself, as in "s
    // {1}.png". Joining them with blanks would break such a name into pieces.
    eval("set ::drop {}");
    for (const string& f : c.files) {
      setvar("file", f);
      eval("lappend ::drop $::file");
    }
    eval("dropfiles " + string(c.target) + " $::drop");
    EXPECT_EQ(eval(".txtbox1 get"), c.opened);
    EXPECT_NE(canvasid(), before);
    EXPECT_EQ(eval(".canvas1 cget -width") + "x" + eval(".canvas1 cget -height"), c.preview);
    EXPECT_EQ(lines().size(), 3u);
    // A drop also moves the folder in which the next dialog starts.
    EXPECT_EQ(dir1(), fs::path(c.opened).parent_path().string());
  }
  EXPECT_EQ(boxes(), strings{});
}

TEST_F(window, linesfollowthewidthasitstoodbeforethekey) {
  // No sheet yet: no preview, no message, the key still types.
  eval("key 7");
  EXPECT_EQ(eval(".txtbox1w1 get"), "7");
  EXPECT_EQ(canvasid(), "none");
  EXPECT_EQ(boxes(), strings{});
  // Clears the 7 without a key event, so the steps start from an empty width and no preview.
  typewidth("");

  typepath(sheet("s.png", 765, 512));
  // The steps build on each other, and each draws the width from before its key. The first 5 turns
  // "2" into "25" but draws width 2: 2 * 800 / 765 = 2.09 gives blue 1, green 796 and red 794. The
  // next draws 25. Return and Left leave the text alone, so the lines catch up with 255, and
  // BackSpace shortens it to 25 while still drawing 255.
  const struct {
    const char* key;
    const char* text;
    std::vector<line> want;
  } steps[] = {
      {"2", "2", {}},
      {"5", "25", guides(800, 535, 1, 796, 794)},
      {"5", "255", guides(800, 535, 25, 772, 746)},
      {"Return", "255", guides(800, 535, 265, 532, 265)},
      {"Left", "255", guides(800, 535, 265, 532, 265)},
      {"BackSpace", "25", guides(800, 535, 265, 532, 265)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(string("after ") + s.key);
    const string before = canvasid();
    eval(string("key ") + s.key);
    EXPECT_NE(canvasid(), before) << "every key rebuilds the preview";
    EXPECT_EQ(eval(".txtbox1w1 get"), s.text);
    EXPECT_EQ(lines(), s.want);
  }
}

using testvox::onevoxel;

// Opaque red as one RGBA pixel, the filler for the conversion sheets.
const testpng::bytes red = {255, 0, 0, 255};

// Adds sheets, file access and the conversion button to the window fixture. The scratch folder
// doubles as the output folder, since a model is written beside its sheet.
class convert : public window {
 protected:
  // A 3 x 2 sheet for width 1: top pixel `top`, every other pixel red.
  string sheet3x2(const string& name, const testpng::bytes& top = red) {
    testpng::bytes px = top;
    // Starts at 1 because `top` already is the first of the six pixels.
    for (int i = 1; i < 6; ++i) px.insert(px.end(), red.begin(), red.end());
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    testpng::writefile(path.string(), testpng::encode_rgba(3, 2, px));
    return path.string();
  }

  // Written as raw bytes, so texts and binary models go through the same path and can be compared
  // with get() exactly.
  void put(const string& name, const string& content) { testpng::writefile((dir / name).string(), {content.begin(), content.end()}); }
  string get(const string& name) {
    const testpng::bytes b = testpng::readfile((dir / name).string());
    return {b.begin(), b.end()};
  }
  string str(const testpng::bytes& b) { return {b.begin(), b.end()}; }
  // Names directly in the scratch folder, folders and links included, without descending.
  std::set<string> files() {
    std::set<string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  // Sets the entries as a user would type them, answers the questions in
  // turn and presses "convert vox file".
  void press(const string& path, const string& w1, const string& d1, strings answers = {}) {
    // The answers are single words, so joining them with blanks makes a valid Tcl list. The record
    // of boxes is emptied just before the press, and boxes() afterwards holds this conversion's
    // messages alone. With no answers given, a question is closed as if cancelled. The button is
    // pressed but not released, which is enough for its handler.
    typepath(path);
    typewidth(w1);
    setvar("typed", d1);
    eval(".txtboxd1 delete 0 end; .txtboxd1 insert 0 $::typed");
    string list;
    for (const string& a : answers) list += a + " ";
    setvar("list", list);
    eval("set ::boxes {}; set ::boxkinds {}; set ::answers $::list; press .btnrun");
  }
};

TEST_F(convert, widthtexts) {
  const string done = "convert: done " + (dir / "ship.vox").string();
  const string ask = "waring: overwrite? " + (dir / "ship.vox").string();
  const string refused = "error: image front width over. >255";
  const string model = str(onevoxel(1, red));
  // Accepted are signs, leading zeros, an underscore between digits, blanks around the number and
  // decimal digits from other scripts. An empty text passes the window's check, yet blanks alone
  // do not. Width 255 is within the limit, but a 3 x 2 sheet cannot supply it, so the conversion
  // fails after the question and the old file must still be whole, even though the answer was Yes.
  const struct {
    const char* w1;
    strings boxes;
    string after;  // ship.vox, which holds "old" before the press and is overwritten on Yes
  } cases[] = {
      {"1", {ask, done}, model},
      {"+1", {ask, done}, model},
      {"001", {ask, done}, model},
      {"0_1", {ask, done}, model},
      {" 1 ", {ask, done}, model},
      {"\xef\xbc\x91", {ask, done}, model},  // a full-width digit one
      // these pass the window's check and fail in the conversion, silently
      {"255", {ask}, "old"},
      {"", {ask}, "old"},
      {"0", {ask}, "old"},
      {"-5", {ask}, "old"},
      // refused before any question
      {"256", {refused}, "old"},
      {"123456789012345678901234567890", {refused}, "old"},
      // not integers: the handler ends at once, without a message
      {"1.5", {}, "old"},
      {"1px", {}, "old"},
      {"0x1F", {}, "old"},
      {"1 000", {}, "old"},
      {"   ", {}, "old"},
  };
  const string path = sheet3x2("ship.png");
  for (const auto& c : cases) {
    SCOPED_TRACE(string("width \"") + c.w1 + "\"");
    // Puts the old file back for each row, as an accepted width has overwritten it.
    put("ship.vox", "old");
    press(path, c.w1, "1", {"yes"});
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(get("ship.vox"), c.after);
    // The exact set of names also shows that no temporary or numbered file is left behind, after
    // failure as well as success.
    EXPECT_EQ(files(), (std::set<string>{"ship.png", "ship.vox"}));
    EXPECT_EQ(eval(".txtbox1w1 get"), c.w1) << "the entries keep their texts";
  }
}

TEST_F(convert, boxkinds) {
  const string path = sheet3x2("ship.png");
  // With 300 the refusal box is the one box shown. The second press goes through a question first
  // and then the done box.
  press(path, "300", "1");
  EXPECT_EQ(evallist("set ::boxkinds"), strings{"info ok"});
  put("ship.vox", "old");
  press(path, "1", "1", {"yes"});
  EXPECT_EQ(evallist("set ::boxkinds"), (strings{"question yesnocancel", "info ok"}));
}

// d1 sets the verge bands: with 1 the single voxel takes the top view's
// colour (index 1, the sheet's first), with 0 or less the front view's.
TEST_F(convert, vergewidthtexts) {
  const testpng::bytes blue = {0, 0, 255, 255};
  // The expected palette, in the order in which colours are met on the sheet: blue from the top
  // pixel is index 1, red is index 2. The voxel's index thus tells which view coloured it.
  testpng::bytes table = blue;
  table.insert(table.end(), red.begin(), red.end());
  // An empty d1 acts like 1. The huge negative number does not fit in 64 bits and must still count
  // as 0 or less. Texts that are not integers end the conversion with no file and no message.
  const struct {
    const char* d1;
    bool written;
    std::uint8_t cid;
  } cases[] = {{"", true, 1}, {"1", true, 1}, {"+9", true, 1}, {"0", true, 2}, {"-2", true, 2},
               {"-99999999999999999999999", true, 2}, {"x", false, 0}, {"1.0", false, 0}};
  const string path = sheet3x2("ship.png", blue);
  for (const auto& c : cases) {
    SCOPED_TRACE(string("d1 \"") + c.d1 + "\"");
    // Removed before each row, so that a file found afterwards was written by this press and no
    // question comes up.
    fs::remove(dir / "ship.vox");
    press(path, "1", c.d1);
    EXPECT_EQ(fs::exists(dir / "ship.vox"), c.written);
    if (c.written) {
      EXPECT_EQ(get("ship.vox"), str(onevoxel(c.cid, table)));
    }
    EXPECT_EQ(boxes().size(), c.written ? 1u : 0u);
  }
  // The width is checked first: a bad d1 is never read after a refused width.
  press(path, "300", "x");
  EXPECT_EQ(boxes(), strings{"error: image front width over. >255"});
}

TEST_F(convert, removehidefromthecheckbox) {
  // A 9 x 6 opaque sheet with width 3 carves a full 3 x 3 x 3 cube.
  testpng::bytes px;
  // 54 pixels are the full 9 x 6 sheet.
  for (int i = 0; i < 54; ++i) px.insert(px.end(), red.begin(), red.end());
  testpng::writefile((dir / "cube.png").string(), testpng::encode_rgba(9, 6, px));
  // Only the centre of a 3 x 3 x 3 cube is closed in on all sides, so removing hidden voxels
  // leaves 26 of 27.
  for (const auto& [ticked, voxels] : {std::pair{"0", 27}, std::pair{"1", 26}}) {
    fs::remove(dir / "cube.vox");
    eval(string("set ::blnhide ") + ticked);
    press((dir / "cube.png").string(), "3", "1");
    const string vox = get("cube.vox");
    // The file has 1096 fixed bytes: 8 for the signature and version, 12 for MAIN, 24 for SIZE, 12
    // for the XYZI header, 4 for the voxel count and 1036 for RGBA. Each voxel adds 4, so 27 make
    // 1204 and 26 make 1200.
    ASSERT_EQ(vox.size(), 1096u + 4u * voxels) << "remove hide " << ticked;
    // The voxel count starts at byte 56 (8 + 12 + 24 + 12) with its low byte first, and a count
    // this small fits in that byte.
    EXPECT_EQ(static_cast<unsigned char>(vox[56]), voxels);
  }
}

TEST_F(convert, overwritequestions) {
  const string model = str(onevoxel(1, red));
  const auto at = [&](const char* name) { return (dir / name).string(); };
  // Yes writes to the name asked about, No moves on to the next number, and Cancel or closing the
  // box ends without a file. A name that is free is taken without a question.
  const struct {
    const char* name;
    std::set<string> existing;
    strings answers;
    strings asked;
    const char* written;           // the file that holds the model afterwards, or none
    const char* sheet = "ship.png";
    const char* link = nullptr;    // what ship.vox is a link to, made before the press
  } cases[] = {
      {"fresh", {}, {}, {}, "ship.vox"},
      {"yes", {"ship.vox"}, {"yes"}, {"ship.vox"}, "ship.vox"},
      {"no", {"ship.vox"}, {"no"}, {"ship.vox"}, "ship_1.vox"},
      {"cancel", {"ship.vox"}, {"cancel"}, {"ship.vox"}, nullptr},
      {"closed", {"ship.vox"}, {}, {"ship.vox"}, nullptr},
      {"no yes", {"ship.vox", "ship_1.vox"}, {"no", "yes"}, {"ship.vox", "ship_1.vox"}, "ship_1.vox"},
      {"no no", {"ship.vox", "ship_1.vox"}, {"no", "no"}, {"ship.vox", "ship_1.vox"}, "ship_2.vox"},
      {"no cancel", {"ship.vox", "ship_1.vox"}, {"no", "cancel"}, {"ship.vox", "ship_1.vox"}, nullptr},
      // The sheet is never offered as its own model, by name or through a link.
      {"sheet named vox", {}, {}, {}, "ship_1.vox", "ship.vox"},
      {"link to the sheet", {}, {}, {}, "ship_1.vox", "ship.png", "ship.png"},
      {"link to the sheet then yes", {"ship_1.vox"}, {"yes"}, {"ship_1.vox"}, "ship_1.vox", "ship.png", "ship.png"},
      // Nothing is there: no question, and the model goes where the link leads.
      {"dangling link", {}, {}, {}, "ship.vox", "ship.png", "nowhere.vox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from an empty folder. remove_all deletes a link itself and not the file it
    // leads to.
    for (const string& f : files()) fs::remove_all(dir / f);
    const string path = sheet3x2(c.sheet);
    const string drawing = get(c.sheet);
    // The target is relative and resolves inside the scratch folder. It may be missing, as in the
    // dangling row.
    if (c.link != nullptr) fs::create_symlink(c.link, dir / "ship.vox");
    for (const string& f : c.existing) put(f, "old " + f);
    press(path, "1", "1", c.answers);
    strings want;
    for (const string& f : c.asked) want.push_back("waring: overwrite? " + at(f.c_str()));
    if (c.written != nullptr) want.push_back("convert: done " + at(c.written));
    EXPECT_EQ(boxes(), want);
    EXPECT_EQ(get(c.sheet), drawing) << "the sheet is left as it was";
    // A model written through the link lies where the link leads.
    const string link = c.link != nullptr ? c.link : "";
    // Where the model should really lie. Nothing written gives an empty name; "ship.vox" written
    // through a link gives the link's target, so the dangling row expects nowhere.vox; otherwise
    // it is the name in the row.
    const string written = c.written == nullptr ? "" : link != "" && string(c.written) == "ship.vox" ? link : c.written;
    // Checked apart from the loop below, which walks the files that are there and would not notice
    // a missing one.
    if (!written.empty()) {
      EXPECT_TRUE(fs::is_regular_file(dir / written)) << written;
    }
    for (const string& f : files()) {
      if (f == c.sheet) continue;
      if (fs::is_symlink(dir / f)) {
        // Writing must go through the link and not replace it, so it has to lead to the same place
        // as before.
        EXPECT_EQ(fs::read_symlink(dir / f).string(), link) << f;
        continue;
      }
      // Every file other than the sheet holds either the new model or its own old text. A file
      // overwritten by mistake shows up whatever its name.
      EXPECT_EQ(get(f), f == written ? model : "old " + f) << f;
    }
  }
}

TEST_F(convert, countstartsagainateverypress) {
  // The first press writes ship_1.vox. The second must ask about ship.vox again and then about
  // ship_1.vox before it settles on ship_2.vox. A count kept from the first press would skip a
  // question.
  const string path = sheet3x2("ship.png");
  put("ship.vox", "old");
  press(path, "1", "1", {"no"});
  press(path, "1", "1", {"no", "no"});
  EXPECT_EQ(boxes(), (strings{"waring: overwrite? " + (dir / "ship.vox").string(),
                              "waring: overwrite? " + (dir / "ship_1.vox").string(),
                              "convert: done " + (dir / "ship_2.vox").string()}));
}

TEST_F(convert, directoryinthewaycountsasafile) {
  const string path = sheet3x2("ship.png");
  // The folder is not empty, so its content would be lost if Yes cleared the way by deleting it.
  // The write has to fail and leave it standing, while No goes on to ship_1.vox as for any taken
  // name.
  fs::create_directories(dir / "ship.vox" / "inside");
  press(path, "1", "1", {"yes"});
  EXPECT_EQ(boxes(), strings{"waring: overwrite? " + (dir / "ship.vox").string()}) << "no done box";
  EXPECT_TRUE(fs::is_directory(dir / "ship.vox" / "inside"));
  press(path, "1", "1", {"no"});
  EXPECT_EQ(get("ship_1.vox"), str(onevoxel(1, red)));
}

TEST_F(convert, namesandfailures) {
  const string model = str(onevoxel(1, red));
  sheet3x2("ship.final.png");
  // Only the last extension is exchanged, so ship.final.png becomes ship.final.vox and not
  // ship.vox.
  press((dir / "ship.final.png").string(), "1", "1");
  EXPECT_EQ(get("ship.final.vox"), model);

  // A sheet that is not there: the question is still asked, and after Yes
  // the existing file stays as it was.
  put("gone.vox", "old");
  press((dir / "gone.png").string(), "1", "1", {"yes"});
  EXPECT_EQ(boxes(), strings{"waring: overwrite? " + (dir / "gone.vox").string()});
  EXPECT_EQ(get("gone.vox"), "old");

  // The entry's text is used unchanged, braces included.
  sheet3x2("my work/ship.png");
  press("{" + (dir / "my work" / "ship.png").string() + "}", "1", "1");
  EXPECT_EQ(boxes(), strings{}) << "nothing written, nothing shown";
  EXPECT_FALSE(fs::exists(dir / "my work" / "ship.vox"));
}

// Tcl's own form of a UTF-8 text, as its "utf-8" encoding makes it (and as
// the file system, the keyboard and tkdnd give text): a character beyond the
// Basic Multilingual Plane becomes a surrogate pair, ED A0 BD ED B8 80 for
// U+1F600, and NUL becomes C0 80.
string tcl(const string& utf8) {
  Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
  if (enc == nullptr) throw std::runtime_error("Tcl has no utf-8 encoding");
  Tcl_DString ds;
  // The length is passed explicitly, so a NUL inside the text is converted instead of ending it.
  // The call initialises ds itself, and both ds and the encoding reference must be given back
  // after the result has been copied.
  Tcl_ExternalToUtfDString(enc, utf8.data(), static_cast<int>(utf8.size()), &ds);
  string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  Tcl_FreeEncoding(enc);
  return out;
}

// One text beyond ASCII, followed from entry to model. Rows are filled by position, so the order
// of the members matters. The strings here are ordinary UTF-8, and the test turns them into Tcl's
// form where they meet the window.
struct foreigntext {
  const char* name;
  const char* how;    // typed, dialog (the file system's name) or drop (a file URI, escapes and all)
  string given;       // the typed path, or the URI's path, under the scratch folder
  string sheet;       // where the 3 x 2 sheet lies
  bool existing;      // a VOX file lies beside it already
  string width;
  const char* likewidth;  // the ASCII width whose guide lines it draws
  string entry;       // the path entry afterwards
  bool previewed;
  strings boxes;      // after "convert vox file", the question answered Yes; %s stands for the folder
  string written;     // the model, or nothing
};

// A tkdnd that decodes a file URI's escapes as the UTF-8 they spell, as
// tkdnd on Windows or a fixed one does.
const char* const utf8unquote = R"tcl(
package require tkdnd
proc ::tkdnd::urn_unquote {url} {
  set result ""
  set start 0
  while {[regexp -start $start -indices {(?:%[0-9a-fA-F]{2})+} $url match]} {
    lassign $match first last
    append result [string range $url $start [expr {$first - 1}]]
    set hex [string map {% {}} [string range $url $first $last]]
    append result [encoding convertfrom utf-8 [binary format H* $hex]]
    set start [expr {$last + 1}]
  }
  append result [string range $url $start end]
}
)tcl";

// One behaviour of tkdnd, set up by its prelude, together with the answer bytewisedrops must give
// for it.
struct tkdndcase {
  const char* name;
  const char* prelude;
  bool bytewise;  // what start-up should find
};

TENLU_PRINT_BY_NAME(tkdndcase)

class tkdnds : public convert, public testing::WithParamInterface<tkdndcase> {
 protected:
  // SetUp runs this ahead of startup(), so a replaced urn_unquote is in place when start-up
  // examines tkdnd.
  std::string prelude() const override { return GetParam().prelude; }
};

// Asks the probe directly, so a wrong answer is seen here and not just through garbled paths in
// the next test.
TEST_P(tkdnds, probe) { EXPECT_EQ(bytewisedrops(interp), GetParam().bytewise); }

// Every row gives the same whichever way tkdnd unquotes.
TEST_P(tkdnds, textsbeyondascii) {
  // The NUL stands in the middle of the name. Code that passes the path on as a C string would cut
  // it to nul/s.png, and a sheet is put there on purpose so that such a cut would open it.
  const string bad = "nul/s.png" + string(1, '\0') + ".png";
  // Dropping %C3%9F%C2%B2 must give "ß²" after one decoding. Those two characters have the codes
  // DF B2, which are themselves valid UTF-8, so decoding once more would ruin the name. A lone %E9
  // is not UTF-8 and stays the character "é". The digits beyond the Basic Multilingual Plane reach
  // the width entry as surrogate pairs and must still be read as digits.
  const std::vector<foreigntext> cases = {
      {"cjkaccentblankemoji", "drop", "%E6%97%A5%E6%9C%AC%20caf%C3%A9/%F0%9F%98%80.png", "日本 café/😀.png", false,
       "1", "1", "日本 café/😀.png", true, {"convert: done %s/日本 café/😀.vox"}, "日本 café/😀.vox"},
      // Characters whose codes happen to form UTF-8 (DF B2) stay as they are.
      {"dropsharpsquared", "drop", "Ma%C3%9F%C2%B2/Ma%C3%9F%C2%B2.png", "Maß²/Maß².png", false, "1", "1",
       "Maß²/Maß².png", true, {"convert: done %s/Maß²/Maß².vox"}, "Maß²/Maß².vox"},
      {"dropnotutf8", "drop", "latin/caf%E9.png", "latin/café.png", false, "1", "1", "latin/café.png", true,
       {"convert: done %s/latin/café.vox"}, "latin/café.vox"},
      // Some senders leave the characters unescaped; they come through whole.
      {"dropunescaped", "drop", "raw/日本😀.png", "raw/日本😀.png", false, "1", "1", "raw/日本😀.png", true,
       {"convert: done %s/raw/日本😀.vox"}, "raw/日本😀.vox"},
      {"dialogemoji", "dialog", "emo😀/s😀.png", "emo😀/s😀.png", true, "1", "1", "emo😀/s😀.png", true,
       {"waring: overwrite? %s/emo😀/s😀.vox", "convert: done %s/emo😀/s😀.vox"}, "emo😀/s😀.vox"},
      {"typedemojimathdigit", "typed", "typed😀/s😀.png", "typed😀/s😀.png", false, "𝟏", "1", "typed😀/s😀.png", true,
       {"convert: done %s/typed😀/s😀.vox"}, "typed😀/s😀.vox"},
      {"adlamdigit", "typed", "adlam/s.png", "adlam/s.png", false, "𞥑", "1", "adlam/s.png", true,
       {"convert: done %s/adlam/s.vox"}, "adlam/s.vox"},
      // 255 passes the window and fails in the conversion, silently; 256 is refused.
      {"mathdigits255", "typed", "bold/s.png", "bold/s.png", false, "𝟐𝟓𝟓", "255", "bold/s.png", true, {}, ""},
      {"mathdigits256", "typed", "bold256/s.png", "bold256/s.png", false, "𝟐𝟓𝟔", "256", "bold256/s.png", true,
       {"error: image front width over. >255"}, ""},
      // The path would open as nul/s.png and write nul/s.vox.
      {"nulinpath", "typed", bad, "nul/s.png", false, "1", "1", bad, false, {}, ""},
  };
  const auto at = [&](const string& rel) { return (dir / rel).string(); };
  const auto withdir = [&](string box) {
    // Puts the scratch folder in for each %s before converting, so that the folder's name takes
    // Tcl's form along with the rest.
    for (std::size_t i; (i = box.find("%s")) != string::npos;) box.replace(i, 2, dir.string());
    return tcl(box);
  };
  const string model = str(onevoxel(1, red));
  for (const foreigntext& c : cases) {
    SCOPED_TRACE(c.name);
    sheet3x2(c.sheet);
    const fs::path vox = fs::path(at(c.sheet)).replace_extension(".vox");
    if (c.existing) testpng::writefile(vox.string(), {'o', 'l', 'd'});
    // The width goes in before the sheet is opened, because opening draws the guide lines from it.
    typewidth(tcl(c.width));
    const string before = canvasid();
    setvar("given", tcl(at(c.given)));
    if (string(c.how) == "typed") {
      eval(".txtbox1 delete 0 end; .txtbox1 insert 0 $::given");
      reload();
    } else if (string(c.how) == "dialog") {
      // The name as Tk's own dialog finds it, read from the folder.
      eval("set ::dialoganswer [glob -directory [file dirname $::given] *.png]");
      EXPECT_EQ(eval("set ::dialoganswer"), tcl(at(c.given))) << "Tcl's form of the name from the file system";
      eval("click .btnfile1");
    } else {
      // The URI passes through tkdnd's own normalising, which is where its escapes are decoded.
      // Handing a finished path to dropfiles would leave out the step under test.
      setvar("uri", tcl("file://" + at(c.given)));
      eval("dropfiles .labelframe1 [tkdnd::xdnd::_normalise_data text/uri-list $::uri]");
    }
    EXPECT_EQ(eval(".txtbox1 get"), tcl(at(c.entry)));
    // Typing a path and reloading does not move the dialog's folder, so there is nothing to
    // compare for typed rows.
    if (string(c.how) != "typed") {
      EXPECT_EQ(dir1(), tcl(fs::path(at(c.entry)).parent_path().string()));
    }
    EXPECT_EQ(canvasid() != before, c.previewed);
    // Draws the same sheet again with the plain ASCII width and compares the lines, so the row
    // needs no coordinates of its own. The check for three lines keeps two empty results from
    // passing as equal. The original width is then put back, since the conversion below has to
    // read that text.
    if (c.previewed) {
      const std::vector<line> drawn = lines();
      typewidth(c.likewidth);
      reload();
      EXPECT_EQ(drawn, lines()) << "the lines of width " << c.likewidth;
      EXPECT_EQ(drawn.size(), 3u);
      typewidth(tcl(c.width));
    }

    // Presses the button directly. The fixture's press() would type the entries anew and so hide
    // what the drop or dialog left in them.
    eval("set ::boxes {}; set ::answers yes; press .btnrun");
    strings want;
    for (const string& b : c.boxes) want.push_back(withdir(b));
    EXPECT_EQ(boxes(), want);
    if (!c.written.empty()) {
      // The placeholder text is compared when the file is missing, so the failure is reported
      // without trying to read it.
      EXPECT_EQ(fs::exists(dir / c.written) ? get(c.written) : "nothing", model) << c.written;
    } else {
      EXPECT_FALSE(fs::exists(vox)) << vox;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    drops, tkdnds,
    // The installed tkdnd 2.6 hands a URI's bytes one per character.
    testing::Values(tkdndcase{"installed", "", true}, tkdndcase{"utf8unquoting", utf8unquote, false}),
    support::casename{});

// A tkdnd that answers neither way is left to give drops as they come.
TEST_F(window, probeneitherutf8norbytes) {
  // Replaces the decoder after start-up with one that returns the same path for any URI. The probe
  // is then called again directly, as start-up's own call is already over.
  eval("proc ::tkdnd::urn_unquote {url} { return file:///x }");
  EXPECT_FALSE(bytewisedrops(interp));
}

TEST_F(convert, leavesthewindowasitwas) {
  const string shown = sheet("shown.png", 30, 20);
  typepath(shown);
  // A preview with guide lines is set up for one sheet, then another is converted. The path entry
  // and the preview now name different sheets, and neither converting nor ticking the box may
  // rebuild the canvas.
  typewidth("5");
  reload();
  const string canvas = canvasid();
  const std::vector<line> before = lines();
  const string path = sheet3x2("ship.png");
  press(path, "1", "0");
  eval("set ::blnhide 1");
  EXPECT_EQ(canvasid(), canvas);
  EXPECT_EQ(lines(), before);
  EXPECT_EQ(eval(".txtbox1 get"), path);
  EXPECT_EQ(eval(".txtboxd1 get"), "0");
  EXPECT_EQ(dir1(), "") << "the dialog's folder is not the converted sheet's";
}

// The real program, as a user starts and closes it.
class program : public ::testing::Test {
 protected:
  fs::path dir;

  void TearDown() override {
    // The error_code form does not throw, so trouble while cleaning up cannot add an exception to
    // the test's own result.
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Runs the program through the shell with env setting its surroundings, and discards its output.
// The wait status is decoded to the exit code; -1 stands for a shell that did not exit normally. A
// crash is therefore not mistaken for the expected 1.
int runprogram(const char* env) {
  const string cmd = string(env) + " " + TENLU_PROGRAM + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(program, endswithonewhenstartupfails) {
  // One run has no DISPLAY at all and the other names a display that cannot be opened.
  EXPECT_EQ(runprogram("env -u DISPLAY"), 1);
  EXPECT_EQ(runprogram("env DISPLAY=:nosuchdisplay"), 1);
}

TEST_F(program, endswithzerowhenthewindowcloses) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  dir = support::makescratch("tenlutfrsgui_program");
  x11::program p(dir, dir / "program.log");
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  const string title = "Four(top,front,right,rear) images to vox";
  Window w = 0;
  // The window appears some time after the process starts, so it is looked for every 50 ms, up to
  // 200 times or about 10 seconds. The loop ends as soon as it is found.
  for (int i = 0; i < 200 && w == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w = x11::findwindow(x, DefaultRootWindow(x), title);
  }
  EXPECT_NE(w, 0u) << "no window titled " << title;
  // Window id 0 means that the search gave up, and there is then nothing to send a close request
  // to.
  if (w != 0) x11::closewindow(x, w);
  XCloseDisplay(x);
  EXPECT_EQ(p.exitcode(), 0);
}

}  // namespace
