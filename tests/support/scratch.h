// Scratch folders and measuring children for the tests and the benchmarks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A new, empty folder of its own in the system's temporary folder, named
// from prefix; the caller removes it.
std::filesystem::path makescratch(std::string_view prefix);

// Runs this program once more, with args after its name, and gives the
// child's peak resident size in MB. A child that fails throws.
double childpeakmb(const std::vector<std::string>& args);

}  // namespace support
