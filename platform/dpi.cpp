#include "dpi.h"

#ifdef _WIN32

#include <windows.h>

#include <stdexcept>
#include <string>

namespace {

// Looked up at run time because shcore.dll does not exist before Windows 8.1;
// the libraries stay loaded for the life of the process.
FARPROC need(const wchar_t* dll, const char* dllname, const char* function) {
  HMODULE module = LoadLibraryW(dll);
  if (module == nullptr) {
    throw std::runtime_error(std::string("cannot load ") + dllname + " (error " +
                             std::to_string(GetLastError()) + ")");
  }
  FARPROC f = GetProcAddress(module, function);
  if (f == nullptr) {
    throw std::runtime_error(std::string("cannot find ") + function + " in " + dllname +
                             " (error " + std::to_string(GetLastError()) + ")");
  }
  return f;
}

// Through void(*)(), which casts to any function type without a warning.
template <class F>
F as(FARPROC f) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

void dpiaware() {
  using setawareness = HRESULT(WINAPI*)(int);
  using setaware = BOOL(WINAPI*)();
  const auto awareness = as<setawareness>(need(L"shcore.dll", "shcore.dll", "SetProcessDpiAwareness"));
  const auto aware = as<setaware>(need(L"user32.dll", "user32.dll", "SetProcessDPIAware"));
  // Either call fails when the awareness is already set, which changes nothing.
  awareness(2);  // per-monitor aware
  aware();
}

#else

void dpiaware() {}

#endif
