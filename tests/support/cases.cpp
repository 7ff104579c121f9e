/*
 * Saves process-wide settings at construction and writes them back at destruction.
 */
#include "cases.h"

#include <unistd.h>

namespace support {

processstate::processstate() : cwd_(std::filesystem::current_path()) {
  getrlimit(RLIMIT_FSIZE, &fsize_);
  sigaction(SIGXFSZ, nullptr, &xfsz_);
  // umask can be read only by setting it.
  mask_ = umask(0);
  umask(mask_);
}

processstate::~processstate() {
  setrlimit(RLIMIT_FSIZE, &fsize_);
  sigaction(SIGXFSZ, &xfsz_, nullptr);
  umask(mask_);
  // With ec, a vanished folder cannot throw from the destructor.
  std::error_code ec;
  std::filesystem::current_path(cwd_, ec);
}

}  // namespace support
