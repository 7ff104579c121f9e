// What the table-driven tests share: readable names for parameterised
// cases, a matcher for a failure's message, and a guard for process-wide
// state that a test changes.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace support {

// Names each case of a parameterised test after its row's `name` field.
struct casename {
  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& info) const {
    return std::string(info.param.name);
  }
};

// A row of a table that maps one text to another.
struct textcase {
  const char* name;
  const char* in;
  const char* want;
};
inline void PrintTo(const textcase& c, std::ostream* os) { *os << c.name; }

// A callable that throws E (or a subclass) whose message holds `part`.
template <class E = std::exception>
auto throwswith(const std::string& part) {
  return testing::ThrowsMessage<E>(testing::HasSubstr(part));
}

// Puts back, when it goes, what a test may change for the whole process:
// the file-size limit, the disposition of SIGXFSZ, the umask
// and the working folder; a failing assertion cannot leave them changed.
class processstate {
 public:
  processstate();
  ~processstate();
  processstate(const processstate&) = delete;
  processstate& operator=(const processstate&) = delete;

 private:
  rlimit fsize_{};
  struct sigaction xfsz_ {};
  mode_t mask_ = 0;
  std::filesystem::path cwd_;
};

}  // namespace support

// Prints a case row by its name where GoogleTest shows the parameter.
#define TENLU_PRINT_BY_NAME(type) \
  [[maybe_unused]] void PrintTo(const type& c, std::ostream* os) { *os << c.name; }
