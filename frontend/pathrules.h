// Taking a sheet path apart, by Windows rules: '/' and '\' both separate, and
// a drive ("C:") or network share ("//server/share") prefix belongs to the
// directory part.
#pragma once

#include <string>
#include <string_view>

// The prefix and everything after it before the file name, with trailing
// separators removed unless only separators would remain after the prefix:
// "C:/sheets/a.png" gives "C:/sheets", "C:/a.png" gives "C:/", "a.png" gives "".
std::string dirpart(std::string_view path);

// Everything after the last separator, or after the prefix where there is none.
std::string filename(std::string_view path);

// A file name without its last extension: "ship.final.png" gives "ship.final";
// ".png" and "..png" have none and stay whole.
std::string stem(std::string_view name);
