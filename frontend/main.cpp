// The program: one window, run until it is closed.
#include "dpi.h"
#include "tenlutfrsgui.h"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <exception>

namespace {

int fail(const char* step, const char* cause) {
  std::fprintf(stderr, "tenlutfrsgui: %s: %s\n", step, cause);
  return 1;
}

}  // namespace

// argv[0] only helps Tcl find its own library; no argument is read.
int main(int, char** argv) {
  // Before any window exists, or Windows scales the fixed layout.
  try {
    dpiaware();
  } catch (const std::exception& err) {
    return fail("DPI awareness", err.what());
  }

  Tcl_FindExecutable(argv[0]);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (interp == nullptr) return fail("Tcl", "cannot create an interpreter");
  if (Tcl_Init(interp) != TCL_OK) return fail("Tcl", Tcl_GetStringResult(interp));
  if (Tk_Init(interp) != TCL_OK) return fail("Tk", Tcl_GetStringResult(interp));
  if (startup(interp) != TCL_OK) return fail("start-up", Tcl_GetStringResult(interp));

  // Returns once the window is destroyed, closing it through its title bar included.
  Tk_MainLoop();
  return 0;
}
