#include "pathrules.h"

std::string dirpart(std::string_view) { return {}; }
std::string filename(std::string_view path) { return std::string(path); }
std::string stem(std::string_view name) { return std::string(name); }
