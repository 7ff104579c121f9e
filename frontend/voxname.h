// Where a conversion writes its model: beside the sheet, under the sheet's
// name with ".vox", or a numbered name when the user keeps an existing file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The candidate path for base name `name` beside a sheet whose directory part
// is `dir`: dir + "/" + name + ".vox". Where the sheet path has no ordinary
// directory part the file still goes beside the sheet: a bare name stays bare
// (the current directory), a drive-relative "C:" stays drive-relative, and a
// bare root "/" is not doubled into a network path.
std::string voxcandidate(std::string_view dir, std::string_view name);

enum class answer { yes, no, cancel };

// Tries the sheet's own name, then name_1, name_2, ...: the first candidate
// where nothing exists is taken without a question; one that is the sheet
// itself (`same` as the sheet path) is passed over without one; at any other
// existing one `ask` decides: yes takes it, no goes on to the next number,
// cancel gives no path.
std::optional<std::string> choosevoxpath(std::string_view sheet,
                                         const std::function<bool(const std::string&)>& exists,
                                         const std::function<bool(const std::string&, const std::string&)>& same,
                                         const std::function<answer(const std::string&)>& ask);

// True when a file or a directory is at `path`, links followed; false when
// nothing is, a link leads nowhere or round in a loop, or the path cannot be
// examined.
bool pathexists(const std::string& path);

// True when both paths name one file, links followed; false when either
// cannot be examined.
bool samefile(const std::string& a, const std::string& b);
