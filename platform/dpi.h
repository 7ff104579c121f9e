// Declares the process DPI aware so that Windows does not stretch the window.
#pragma once

// On Windows calls SetProcessDpiAwareness(2) and SetProcessDPIAware(), loading
// shcore.dll and user32.dll at run time; their results are ignored. Throws
// std::runtime_error naming the library or function when one is missing.
// Elsewhere it does nothing.
void dpiaware();
