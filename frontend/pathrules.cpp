#include "pathrules.h"

namespace {

bool sep(char c) { return c == '/' || c == '\\'; }

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the drive ("C:") or network share ("//server/share") the path
// starts with, 0 when it starts with neither.
std::size_t prefix(std::string_view path) {
  if (path.size() >= 2 && letter(path[0]) && path[1] == ':') return 2;
  if (path.size() < 2 || !sep(path[0]) || !sep(path[1])) return 0;
  std::size_t i = 2;
  const auto name = [&] {  // one or more characters up to a separator
    const std::size_t from = i;
    while (i < path.size() && !sep(path[i])) ++i;
    return i > from;
  };
  if (!name() || i == path.size()) return 0;
  ++i;
  if (!name()) return 0;
  return i;
}

// Where the file name starts.
std::size_t namestart(std::string_view path) {
  const std::size_t p = prefix(path);
  std::size_t i = path.size();
  while (i > p && !sep(path[i - 1])) --i;
  return i;
}

}  // namespace

std::string dirpart(std::string_view path) {
  const std::size_t p = prefix(path);
  std::size_t end = namestart(path);
  std::size_t trimmed = end;
  while (trimmed > p && sep(path[trimmed - 1])) --trimmed;
  if (trimmed > p) end = trimmed;  // otherwise only separators would remain: keep them
  return std::string(path.substr(0, end));
}

std::string filename(std::string_view path) { return std::string(path.substr(namestart(path))); }

std::string stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  if (name.find_first_not_of('.') >= dot) return std::string(name);  // ".png", "..png", "..."
  return std::string(name.substr(0, dot));
}
