// The window: start-up, widgets, bindings and the handlers behind them.
#pragma once

#include <tcl.h>

#include <string>

// Builds the whole window in an interpreter whose Tk is initialised: loads
// tkdnd and the ICO reader, sets icon, title and size, makes and places the
// widgets and binds them to the handlers, which it registers as Tcl commands.
// Returns TCL_OK, or TCL_ERROR with the cause in the interpreter's result.
// The process should already be DPI aware (dpiaware()) when Tk starts.
int startup(Tcl_Interp* interp);

// Asks tkdnd, once it is loaded, how it unquotes a dropped file URI: true
// when it hands the %XX-decoded bytes one per character, false when it
// decodes them as UTF-8, hands no URIs or answers anything else.
bool bytewisedrops(Tcl_Interp* interp);

// Replaces the whole text of the entry at path name `entry`. Throws
// std::runtime_error with Tk's message when the entry does not take it.
void settext(Tcl_Interp* interp, const std::string& entry, const std::string& text);
