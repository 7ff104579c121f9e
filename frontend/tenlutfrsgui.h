// The window: start-up, widgets, bindings and the handlers behind them.
#pragma once

#include <tcl.h>

// Builds the whole window in an interpreter whose Tk is initialised; returns
// TCL_OK, or TCL_ERROR with the cause in the interpreter's result.
int startup(Tcl_Interp* interp);
