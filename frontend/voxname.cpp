/*
 * Finds a free or accepted output path by trying numbered names beside the sheet. The search
 * reaches the disk and the user only through its callbacks; pathexists and samefile are
 * disk-backed checks that fit them.
 */
#include "voxname.h"

#include "pathrules.h"

#include <filesystem>
#include <system_error>

namespace {

bool driveonly(std::string_view dir) {
  return dir.size() == 2 && dir[1] == ':' &&
         ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
}

bool rootonly(std::string_view dir) {
  return !dir.empty() && dir.find_first_not_of("/\\") == std::string_view::npos;
}

}  // namespace

std::string voxcandidate(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // A slash after "C:" would turn "C:ship.vox" into "C:/ship.vox", at the drive's root.
  if (!dir.empty() && !driveonly(dir) && !rootonly(dir)) path += '/';
  path += name;
  path += ".vox";
  return path;
}

std::optional<std::string> choosevoxpath(std::string_view sheet,
                                         const std::function<bool(const std::string&)>& exists,
                                         const std::function<bool(const std::string&, const std::string&)>& same,
                                         const std::function<answer(const std::string&)>& ask) {
  const std::string dir = dirpart(sheet);
  const std::string picname0 = stem(filename(sheet));
  const std::string sheetpath(sheet);
  std::string picname1 = picname0;
  for (unsigned long long no = 0;;) {
    std::string voxpath = voxcandidate(dir, picname1);
    if (!exists(voxpath)) return voxpath;
    // Yes there would write the model over its own sheet.
    const answer a = same(voxpath, sheetpath) ? answer::no : ask(voxpath);
    switch (a) {
      case answer::yes: return voxpath;
      case answer::cancel: return std::nullopt;
      case answer::no: break;
    }
    // Built from picname0, so a second no gives "ship_2", not "ship_1_2".
    picname1 = picname0 + "_" + std::to_string(++no);
  }
}

bool pathexists(const std::string& path) {
  std::error_code ec;
  // Passing ec makes a failed lookup show in the status instead of throwing.
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

bool samefile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // An error yields false, so choosevoxpath then asks instead of skipping the candidate.
  return std::filesystem::equivalent(a, b, ec);
}
