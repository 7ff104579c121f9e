/*
 * Makes uniquely named temporary folders and measures peak memory by running the current
 * executable again as a child, then reading the usage wait4 reports for it.
 */
#include "scratch.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace support {

std::filesystem::path makescratch(std::string_view prefix) {
  std::string t = (std::filesystem::temp_directory_path() / prefix).string() + ".XXXXXX";
  // mkdtemp replaces the X's in place, so t then holds the real folder name.
  if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder from " + t);
  return t;
}

double childpeakmb(const std::vector<std::string>& args) {
  // Built before the fork: the child only execs.
  std::vector<char*> argv{const_cast<char*>("child")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execv("/proc/self/exe", argv.data());
    // Reached only if execv fails; _exit skips the exit handlers inherited from the parent, and
    // 127 makes the parent throw.
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the measuring child failed");
  // Linux reports ru_maxrss in kilobytes.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace support
