#include "tenlutfrsgui.h"

#include "entrytext.h"
#include "image.h"
#include "pathrules.h"
#include "tenluicon.h"
#include "tenlutfrs.h"
#include "voxname.h"

#include <tk.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The window's state, read and replaced by the handlers. Widgets and images
// are kept by their Tcl names; an empty name means none.
std::string fname1;        // path entry text at the last reload
std::string dir1;          // where the next open-file dialog starts
std::string canvas1;       // the current preview canvas
std::string imgphoto1;     // the photo image shown on it
std::string imgphotoicon;  // the window icon
bool bytewise = false;     // tkdnd hands a dropped URI's bytes one per character

constexpr std::uint32_t maxwidth = 765;
constexpr std::uint32_t maxheight = 512;
constexpr std::int64_t maxfront = 255;
constexpr double previewside = 800.0;

// Tcl 8.6 holds a character beyond the Basic Multilingual Plane as a
// surrogate pair and NUL as C0 80, so its strings are not UTF-8 as they
// stand. Every text crosses between Tcl and the program through Tcl's own
// "utf-8" encoding, which writes and reads real UTF-8.
Tcl_Encoding utf8encoding() {
  Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
  if (enc == nullptr) throw std::runtime_error("Tcl has no utf-8 encoding");
  return enc;
}

// A Tcl string as UTF-8. A NUL would cut a path short where it is opened,
// so a text holding one is refused.
std::string text(Tcl_Obj* obj) {
  int length = 0;
  const char* s = Tcl_GetStringFromObj(obj, &length);
  Tcl_Encoding enc = utf8encoding();
  Tcl_DString ds;
  Tcl_UtfToExternalDString(enc, s, length, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  Tcl_FreeEncoding(enc);
  if (const std::size_t nul = out.find('\0'); nul != std::string::npos)
    throw std::invalid_argument("text holds a NUL character after \"" + out.substr(0, nul) + "\"");
  return out;
}

// A UTF-8 text as a new Tcl string.
Tcl_Obj* word(std::string_view utf8) {
  Tcl_Encoding enc = utf8encoding();
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(enc, utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  Tcl_FreeEncoding(enc);
  return obj;
}

// Runs one Tcl command given word by word, so that no text (a path with
// blanks or brackets) is ever parsed as a script. Returns the command's
// result object, valid until the next command runs.
Tcl_Obj* evalwords(Tcl_Interp* interp, const std::vector<Tcl_Obj*>& words) {
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  const int status = Tcl_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
  std::string cmd = Tcl_GetString(words.front());
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  if (status != TCL_OK) throw std::runtime_error(cmd + ": " + text(Tcl_GetObjResult(interp)));
  return Tcl_GetObjResult(interp);
}

std::string run(Tcl_Interp* interp, std::initializer_list<std::string_view> words) {
  std::vector<Tcl_Obj*> objs;
  for (std::string_view w : words) objs.push_back(word(w));
  return text(evalwords(interp, objs));
}

std::string num(std::int64_t v) { return std::to_string(v); }

void messagebox(Tcl_Interp* interp, std::string_view title, std::string_view text) {
  run(interp, {"tk_messageBox", "-icon", "info", "-type", "ok", "-title", title, "-message", text});
}

// Registers `w` for dropped files; tkdnd substitutes %D with the drop's data.
void droptarget(Tcl_Interp* interp, std::string_view w) {
  run(interp, {"tkdnd::drop_target", "register", w, "DND_Files"});
  run(interp, {"bind", w, "<<Drop>>", "drop1 %D"});
}

struct preview {
  std::int64_t width = 0, height = 0;  // the sheet
  std::int64_t sw = 0, sh = 0;         // its picture on the canvas
};

// Makes a photo image of the picture, alpha kept so that the canvas
// background shows through transparent pixels.
std::string makephoto(Tcl_Interp* interp, const image::rgba& pic) {
  const std::string name = run(interp, {"image", "create", "photo"});
  Tk_PhotoHandle photo = Tk_FindPhoto(interp, name.c_str());
  if (photo == nullptr) throw std::runtime_error("photo image " + name + " vanished after creation");
  const int w = static_cast<int>(pic.w), h = static_cast<int>(pic.h);
  Tk_PhotoImageBlock block{};
  block.pixelPtr = const_cast<unsigned char*>(pic.px.data());
  block.width = w;
  block.height = h;
  block.pitch = w * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (Tk_PhotoPutBlock(interp, photo, &block, 0, 0, w, h, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    const std::string cause = text(Tcl_GetObjResult(interp));
    run(interp, {"image", "delete", name});
    throw std::runtime_error("cannot fill photo image " + name + ": " + cause);
  }
  return name;
}

// Shows the sheet named by the path entry on a fresh canvas. No result after
// a size refusal; a sheet that cannot be read throws, and both leave the old
// preview as it was.
std::optional<preview> reload1(Tcl_Interp* interp) {
  fname1 = run(interp, {".txtbox1", "get"});
  // The limits need only the header; pixels are decoded once they pass.
  const image::size size = image::readsize(fname1);
  if (size.w > maxwidth) {
    messagebox(interp, "error", "image width over. >" + num(maxwidth));
    return std::nullopt;
  }
  if (size.h > maxheight) {
    messagebox(interp, "error", "image height over. >" + num(maxheight));
    return std::nullopt;
  }
  const double width = size.w, height = size.h;
  const double s1 = width / previewside > height / previewside ? previewside / width
                                                                 : previewside / height;
  // Truncated, so the longer side may come out as 799.
  const auto sw = static_cast<std::uint32_t>(s1 * width);
  const auto sh = static_cast<std::uint32_t>(s1 * height);

  const image::rgba sheet = image::decode(image::readfile(fname1), fname1, std::uint64_t{size.w} * size.h);
  const image::rgba rsimage = image::resize(sheet, sw, sh);

  const std::string photo = makephoto(interp, rsimage);
  if (!imgphoto1.empty()) run(interp, {"image", "delete", imgphoto1});
  imgphoto1 = photo;

  if (!canvas1.empty()) {
    run(interp, {"destroy", canvas1});
    canvas1.clear();
  }
  run(interp, {"canvas", ".canvas1", "-width", num(sw), "-height", num(sh), "-bg", "pink"});
  canvas1 = ".canvas1";
  run(interp, {canvas1, "create", "image", "0", "0", "-anchor", "nw", "-image", imgphoto1});
  run(interp, {"place", canvas1, "-x", "100", "-y", "300"});
  droptarget(interp, canvas1);
  return preview{size.w, size.h, sw, sh};
}

// Preview pixel of a scaled boundary, truncated toward zero; values that no
// int64 holds are a failure, like a width that is not a number.
std::int64_t trunc64(double v) {
  if (!(v > -9.0e18 && v < 9.0e18)) throw std::range_error("guide line beyond any pixel");
  return static_cast<std::int64_t>(v);
}

std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) throw std::range_error("front width too far from the sheet's");
  return r;
}

// Marks where the sheet will be cut: blue and green at the front and rear
// views' inner edges, red between the upper and the lower row.
void drawline(Tcl_Interp* interp, const preview& p) {
  const std::string w1str = run(interp, {".txtbox1w1", "get"});
  if (w1str.empty()) return;
  const std::optional<std::int64_t> w1 = readint(w1str);
  if (!w1) throw std::invalid_argument("width \"" + w1str + "\" is not an integer");

  const double sw = static_cast<double>(p.sw), sh = static_cast<double>(p.sh);
  const double perw1 = static_cast<double>(*w1) / static_cast<double>(p.width);
  const std::int64_t w1p = trunc64(sw * perw1) - 1;
  const double perw2 = 1.0 - perw1;
  const std::int64_t w2p = trunc64(sw * perw2) - 1;
  const std::int64_t h1 = minus(p.height, minus(minus(p.width, *w1), *w1));
  const double perh1 = 1.0 - static_cast<double>(h1) / static_cast<double>(p.height);
  const std::int64_t h1p = trunc64(sh * perh1) - 1;

  const std::string top = "0", bottom = num(p.sh), right = num(p.sw);
  run(interp, {canvas1, "create", "line", num(w1p), top, num(w1p), bottom, "-fill", "blue", "-width", "2"});
  run(interp, {canvas1, "create", "line", num(w2p), top, num(w2p), bottom, "-fill", "green", "-width", "2"});
  run(interp, {canvas1, "create", "line", "0", num(h1p), right, num(h1p), "-fill", "red", "-width", "2"});
}

void reloadanddraw(Tcl_Interp* interp) {
  if (const std::optional<preview> p = reload1(interp)) drawline(interp, *p);
}

void filedlg1(Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  const std::string path =
      run(interp, {"tk_getOpenFile", "-filetypes", "{{png file} {*.png}}", "-initialdir", dir1});
  if (path.empty()) return;
  dir1 = dirpart(path);
  settext(interp, ".txtbox1", path);
  reloadanddraw(interp);
}

// tkdnd hands the dropped files as a Tcl list; its first element is the path,
// unquoted, so that a path holding blanks (listed in braces) opens too.
// Where tkdnd leaves the URI's UTF-8 bytes one character each, droppedpath
// joins them again.
void drop1(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) throw std::invalid_argument("drop1 takes the drop data as its one argument");
  int count = 0;
  Tcl_Obj** files = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[1], &count, &files) != TCL_OK)
    throw std::invalid_argument("drop data is no file list: " + text(Tcl_GetObjResult(interp)));
  if (count == 0) throw std::invalid_argument("drop holds no file");
  const std::string path = droppedpath(text(files[0]), bytewise);
  dir1 = dirpart(path);
  settext(interp, ".txtbox1", path);
  reloadanddraw(interp);
}

void reloadfunc1(Tcl_Interp* interp, int, Tcl_Obj* const[]) { reloadanddraw(interp); }

// Bound on the entry itself, so it runs before the key edits the text: the
// lines follow the text as it stood before the key.
void setwidth1(Tcl_Interp* interp, int, Tcl_Obj* const[]) { reloadanddraw(interp); }

// An entry's whole text as an integer; empty gives `empty`, anything the
// integer rule refuses ends the running handler.
std::int64_t entryint(Tcl_Interp* interp, const char* entry, std::int64_t empty) {
  const std::string text = run(interp, {entry, "get"});
  if (text.empty()) return empty;
  const std::optional<std::int64_t> v = readint(text);
  if (!v) throw std::invalid_argument(std::string(entry) + " holds \"" + text + "\", not an integer");
  return *v;
}

answer overwrite(Tcl_Interp* interp, const std::string& voxpath) {
  const std::string a = run(interp, {"tk_messageBox", "-icon", "question", "-type", "yesnocancel", "-title",
                                     "waring", "-message", "overwrite? " + voxpath});
  if (a == "yes") return answer::yes;
  if (a == "no") return answer::no;
  return answer::cancel;  // closing the box counts as Cancel
}

// The width is read and checked before anything else, so a refused width
// asks no question and touches no file.
void convertvox(Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  const std::int64_t w1 = entryint(interp, ".txtbox1w1", 0);
  if (w1 > maxfront) {
    messagebox(interp, "error", "image front width over. >" + num(maxfront));
    return;
  }
  const std::string picpath = run(interp, {".txtbox1", "get"});
  const std::int64_t d1 = entryint(interp, ".txtboxd1", 1);
  int removehide = 0;
  if (Tcl_GetBoolean(interp, run(interp, {"set", "::blnhide"}).c_str(), &removehide) != TCL_OK)
    throw std::runtime_error("remove hide is not a boolean: " + text(Tcl_GetObjResult(interp)));

  const std::optional<std::string> voxpath = choosevoxpath(
      picpath, pathexists, samefile, [interp](const std::string& candidate) { return overwrite(interp, candidate); });
  if (!voxpath) return;
  const std::string written = mainfunc(picpath, *voxpath, w1, d1, removehide != 0);
  messagebox(interp, "convert", "done " + written);
}

using handlerfn = void (*)(Tcl_Interp*, int, Tcl_Obj* const[]);

// A failing handler ends quietly and leaves the window usable: its error must
// not reach Tk's background error dialog. The cause goes to standard error.
template <handlerfn fn>
int handler(ClientData name, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  try {
    fn(interp, objc, objv);
  } catch (const std::exception& err) {
    std::fprintf(stderr, "tenlutfrsgui: %s: %s\n", static_cast<const char*>(name), err.what());
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

void command(Tcl_Interp* interp, const char* name, Tcl_ObjCmdProc* proc) {
  if (Tcl_CreateObjCommand(interp, name, proc, const_cast<char*>(name), nullptr) == nullptr)
    throw std::runtime_error(std::string("cannot create command ") + name);
}

void loadicon(Tcl_Interp* interp) {
  run(interp, {"package", "require", "img::ico"});
  Tcl_Obj* icobytes = evalwords(interp, {word("binary"), word("decode"), word("base64"), word(geticondata())});
  Tcl_IncrRefCount(icobytes);
  try {
    imgphotoicon = text(
        evalwords(interp, {word("image"), word("create"), word("photo"), word("-format"), word("ico"),
                           word("-data"), icobytes}));
  } catch (...) {
    Tcl_DecrRefCount(icobytes);
    throw;
  }
  Tcl_DecrRefCount(icobytes);
  run(interp, {"wm", "iconphoto", ".", imgphotoicon});
}

struct widgetrow {
  const char* kind;
  const char* name;
  std::vector<std::string_view> options;
  int x, y;
  const char* event = nullptr;  // bound on the widget's own tag, ahead of its class
  const char* handler = nullptr;
  bool drop = false;
  const char* text = nullptr;   // an entry's text at start
  const char* var = nullptr;    // the global variable the widget shows,
  const char* start = nullptr;  // set to this before the widget exists
};

// In stacking order: a later widget lies above an earlier one it overlaps.
const std::vector<widgetrow>& widgets() {
  static const std::vector<widgetrow> rows = {
      {"entry", ".txtbox1", {"-width", "44", "-bd", "2", "-relief", "sunken"}, 30, 25, nullptr, nullptr, true},
      {"button", ".btnfile1", {"-text", "...", "-width", "4"}, 770, 20, "<Button-1>", "filedlg1"},
      {"button", ".btnreload1", {"-text", "reload", "-width", "7"}, 880, 20, "<Button-1>", "reloadfunc1"},
      {"labelframe", ".labelframe", {"-text", "", "-labelanchor", "n", "-width", "760", "-height", "90"}, 30, 105},
      {"labelframe", ".labelframe1", {"-text", "", "-labelanchor", "n", "-width", "800", "-height", "800"},
       100, 300, nullptr, nullptr, true},
      {"button", ".btnrun", {"-text", "convert vox file"}, 540, 110, "<Button-1>", "convertvox"},
      {"label", ".lbl1", {"-text", "width1", "-justify", "right", "-width", "10"}, 50, 220},
      {"entry", ".txtbox1w1", {"-width", "6", "-bd", "2", "-relief", "sunken"}, 220, 220, "<KeyPress>", "setwidth1"},
      {"label", ".lbl11", {"-text", "[Enter]", "-justify", "left"}, 340, 220},
      {"label", ".lbld1", {"-text", "d1", "-justify", "right"}, 50, 120},
      {"entry", ".txtboxd1", {"-width", "4", "-bd", "2", "-relief", "sunken"}, 100, 120, nullptr, nullptr, false,
       "1"},
      {"checkbutton", ".ckrm", {"-text", "remove hide"}, 330, 120, nullptr, nullptr, false, nullptr, "blnhide", "0"},
  };
  return rows;
}

void buildwidgets(Tcl_Interp* interp) {
  for (const widgetrow& row : widgets()) {
    if (row.var != nullptr) run(interp, {"set", std::string("::") + row.var, row.start});
    std::vector<Tcl_Obj*> create{word(row.kind), word(row.name)};
    if (row.var != nullptr) {
      create.push_back(word("-variable"));
      create.push_back(word(row.var));
    }
    for (std::string_view opt : row.options) create.push_back(word(opt));
    evalwords(interp, create);
    if (row.event != nullptr) run(interp, {"bind", row.name, row.event, row.handler});
    run(interp, {"place", row.name, "-x", num(row.x), "-y", num(row.y)});
    if (row.drop) droptarget(interp, row.name);
    if (row.text != nullptr) settext(interp, row.name, row.text);
  }
}

void build(Tcl_Interp* interp) {
  fname1.clear();
  dir1.clear();
  canvas1.clear();
  imgphoto1.clear();
  imgphotoicon.clear();

  command(interp, "filedlg1", handler<filedlg1>);
  command(interp, "reloadfunc1", handler<reloadfunc1>);
  command(interp, "setwidth1", handler<setwidth1>);
  command(interp, "drop1", handler<drop1>);
  command(interp, "convertvox", handler<convertvox>);

#ifdef _WIN32
  // The Windows build ships tkdnd in a folder beside the program.
  run(interp, {"eval", "lappend auto_path [file join [file dirname [info nameofexecutable]] tkdnd]"});
#endif
  run(interp, {"package", "require", "tkdnd"});
  bytewise = bytewisedrops(interp);
  loadicon(interp);
  run(interp, {"wm", "title", ".", "Four(top,front,right,rear) images to vox"});
  run(interp, {"wm", "geometry", ".", "1024x1150"});
  buildwidgets(interp);
}

}  // namespace

void settext(Tcl_Interp* interp, const std::string& entry, const std::string& text) {
  run(interp, {entry, "delete", "0", "end"});
  run(interp, {entry, "insert", "0", text});
}

bool bytewisedrops(Tcl_Interp* interp) {
  // Windows hands dropped files as native paths, never as file URIs.
  if (run(interp, {"tk", "windowingsystem"}) == "win32") return false;
  // What every X11 and Aqua drop of files goes through.
  Tcl_Obj* files =
      evalwords(interp, {word("::tkdnd::xdnd::_normalise_data"), word("text/uri-list"), word("file:///%C3%A9")});
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, files, &count, &items) != TCL_OK)
    throw std::runtime_error("tkdnd's file list is no list: " + text(Tcl_GetObjResult(interp)));
  // Any other answer than the bytes one by one leaves drops as tkdnd gives
  // them: re-decoding a text that tkdnd decoded would garble it.
  return count == 1 && text(items[0]) == "/\u00c3\u00a9";
}

int startup(Tcl_Interp* interp) {
  try {
    build(interp);
  } catch (const std::exception& err) {
    Tcl_SetObjResult(interp, word(err.what()));
    return TCL_ERROR;
  }
  return TCL_OK;
}
