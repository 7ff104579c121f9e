#include "tenlutfrsgui.h"

int startup(Tcl_Interp*) { return TCL_OK; }
