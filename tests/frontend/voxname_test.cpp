#include "voxname.h"

#include "cases.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const auto never = [](const std::string&) { return false; };
const auto notsheet = [](const std::string&, const std::string&) { return false; };
const auto noquestion = [](const std::string& p) -> answer { throw std::logic_error("asked at " + p); };

using support::textcase;

// From a sheet path to its first candidate, which with nothing in the way
// is the answer.
class firstcandidate : public testing::TestWithParam<textcase> {};

TEST_P(firstcandidate, besidethesheet) {
  const auto& c = GetParam();
  EXPECT_EQ(choosevoxpath(c.in, never, notsheet, noquestion), c.want) << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    paths, firstcandidate,
    testing::Values(textcase{"drive", "C:/work/ship.png", "C:/work/ship.vox"},
                    textcase{"twoextensions", "C:/work/ship.final.png", "C:/work/ship.final.vox"},
                    textcase{"noextension", "C:/work/ship", "C:/work/ship.vox"},
                    textcase{"dotfile", "C:/work/.png", "C:/work/.png.vox"},
                    textcase{"backslashes", "C:\\work\\ship.png", "C:\\work/ship.vox"},
                    textcase{"driveroot", "C:/ship.png", "C://ship.vox"},
                    textcase{"braces", "{C:/my work/ship.png}", "{C:/my work/ship.vox"},
                    textcase{"posix", "/home/ann/sheets/ship.png", "/home/ann/sheets/ship.vox"},
                    textcase{"share", "//server/share/dir/ship.png", "//server/share/dir/ship.vox"},
                    // no ordinary directory part: still beside the sheet
                    textcase{"bare", "ship.png", "ship.vox"}, textcase{"empty", "", ".vox"},
                    textcase{"driverelative", "C:ship.png", "C:ship.vox"}, textcase{"root", "/ship.png", "/ship.vox"},
                    textcase{"backslashroot", "\\ship.png", "\\ship.vox"}),
    support::casename{});

struct loopcase {
  const char* name;
  std::set<std::string> existing;
  std::vector<answer> answers;
  std::optional<std::string> chosen;
  std::vector<std::string> asked;
  std::set<std::string> itself = {};  // candidates that are the sheet, by a link or by name
};

TENLU_PRINT_BY_NAME(loopcase)

class overwriteloop : public testing::TestWithParam<loopcase> {};

const std::string sheet = "C:/work/ship.png";

TEST_P(overwriteloop, asksateveryexistingcandidate) {
  const auto& c = GetParam();
  std::vector<std::string> asked;
  auto exists = [&](const std::string& p) { return c.existing.count(p) > 0; };
  auto same = [&](const std::string& p, const std::string& s) {
    EXPECT_EQ(s, sheet);
    return c.itself.count(p) > 0;
  };
  auto ask = [&](const std::string& p) {
    asked.push_back(p);
    return c.answers.at(asked.size() - 1);
  };
  EXPECT_EQ(choosevoxpath(sheet, exists, same, ask), c.chosen);
  EXPECT_EQ(asked, c.asked);
}

const std::string s = "C:/work/ship.vox", s1 = "C:/work/ship_1.vox", s2 = "C:/work/ship_2.vox";

INSTANTIATE_TEST_SUITE_P(
    answers, overwriteloop,
    testing::Values(loopcase{"free", {}, {}, s, {}},
                    loopcase{"yes", {s}, {answer::yes}, s, {s}},
                    loopcase{"cancel", {s}, {answer::cancel}, std::nullopt, {s}},
                    loopcase{"nothenfree", {s}, {answer::no}, s1, {s}},
                    loopcase{"nothenyes", {s, s1}, {answer::no, answer::yes}, s1, {s, s1}},
                    loopcase{"nonothenfree", {s, s1}, {answer::no, answer::no}, s2, {s, s1}},
                    loopcase{"nothencancel", {s, s1}, {answer::no, answer::cancel}, std::nullopt, {s, s1}},
                    // numbers come from the plain name, never from the last candidate
                    loopcase{"gap", {s, s1, s2}, {answer::no, answer::no, answer::no}, "C:/work/ship_3.vox",
                             {s, s1, s2}},
                    // the sheet itself is passed over unasked, as if answered No
                    loopcase{"itself", {s}, {}, s1, {}, {s}},
                    loopcase{"itselfthenyes", {s, s1}, {answer::yes}, s1, {s1}, {s}},
                    loopcase{"itselfthencancel", {s, s1}, {answer::cancel}, std::nullopt, {s1}, {s}},
                    loopcase{"noontoitself", {s, s1}, {answer::no}, s2, {s}, {s1}}),
    support::casename{});

// A folder with a file, a directory and links of every kind beside them.
class scratchfolder : public testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    dir = support::makescratch("voxname_test");
    fs::create_directories(dir / "ship.vox");
    std::ofstream(dir / "file.vox") << "x";
    std::ofstream(dir / "drawing.vox") << "a sheet under a model's name";
    std::ofstream(dir / "b.png") << "a sheet";
    fs::create_symlink("b.png", dir / "b.vox");
    fs::create_hard_link(dir / "b.png", dir / "hard.vox");
    fs::create_symlink("file.vox", dir / "linkfile.vox");
    fs::create_symlink("ship.vox", dir / "linkdir.vox");
    fs::create_symlink("nowhere", dir / "dangling.vox");
    fs::create_symlink("loop.vox", dir / "loop.vox");
  }

  // Removed however the test ends: TearDown runs after a throw as well.
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  std::string at(const std::string& name) const { return (dir / name).string(); }
};

// What the disk says of a candidate beside the sheet b.png.
struct diskcase {
  const char* name;
  const char* path;
  bool exists;  // pathexists: a file or a directory, links followed
  bool sheet;   // samefile with b.png
};

TENLU_PRINT_BY_NAME(diskcase)

class ondisk : public scratchfolder, public testing::WithParamInterface<diskcase> {};

TEST_P(ondisk, existsandsameasthesheet) {
  const auto& c = GetParam();
  EXPECT_EQ(pathexists(at(c.path)), c.exists) << c.path;
  EXPECT_EQ(samefile(at(c.path), at("b.png")), c.sheet) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    paths, ondisk,
    testing::Values(diskcase{"directory", "ship.vox", true, false}, diskcase{"file", "file.vox", true, false},
                    diskcase{"linktofile", "linkfile.vox", true, false},
                    diskcase{"linktodirectory", "linkdir.vox", true, false},
                    diskcase{"sheet", "b.png", true, true}, diskcase{"linktosheet", "b.vox", true, true},
                    diskcase{"hardlinktosheet", "hard.vox", true, true},
                    diskcase{"dangling", "dangling.vox", false, false}, diskcase{"loop", "loop.vox", false, false},
                    diskcase{"none", "none.vox", false, false},
                    diskcase{"belowafile", "file.vox/below.vox", false, false}),
    support::casename{});

// Two paths that cannot be examined are not one file, even when they are one path.
TEST_F(scratchfolder, missingisnotitself) {
  EXPECT_FALSE(samefile(at("none.vox"), at("none.vox")));
  EXPECT_FALSE(samefile(at("loop.vox"), at("loop.vox")));
  EXPECT_TRUE(samefile(at("drawing.vox"), at("drawing.vox")));
}

struct realcase {
  const char* name;
  const char* sheet;
  const char* chosen;
};

TENLU_PRINT_BY_NAME(realcase)

class realfolder : public scratchfolder, public testing::WithParamInterface<realcase> {};

// On the disk itself: the sheet is never offered as its own model, and a
// link that leads nowhere is no file in the way.
TEST_P(realfolder, choosesunasked) {
  const auto& c = GetParam();
  EXPECT_EQ(choosevoxpath(at(c.sheet), pathexists, samefile, noquestion), at(c.chosen));
}

INSTANTIATE_TEST_SUITE_P(
    sheets, realfolder,
    testing::Values(realcase{"sheetnamedvox", "drawing.vox", "drawing_1.vox"},
                    realcase{"voxlinkstosheet", "b.png", "b_1.vox"},
                    realcase{"dangling", "dangling.png", "dangling.vox"},
                    realcase{"loop", "loop.png", "loop.vox"}),
    support::casename{});

}  // namespace
