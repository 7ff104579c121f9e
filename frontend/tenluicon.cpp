/*
 * Hands out one shared string, built on the first call.
 */
#include "tenluicon.h"

const std::string& geticondata() {
  static const std::string icondata;
  return icondata;
}
