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

struct namecase {
  const char* name;
  const char* sheet;
  const char* vox;
};

TENLU_PRINT_BY_NAME(namecase)

class firstcandidate : public testing::TestWithParam<namecase> {};

// With nothing in the way, the first candidate is the answer.
TEST_P(firstcandidate, besidethesheet) {
  const auto& c = GetParam();
  EXPECT_EQ(choosevoxpath(c.sheet, never, notsheet, noquestion), c.vox) << c.sheet;
}

INSTANTIATE_TEST_SUITE_P(
    paths, firstcandidate,
    testing::Values(namecase{"drive", "C:/work/ship.png", "C:/work/ship.vox"},
                    namecase{"twoextensions", "C:/work/ship.final.png", "C:/work/ship.final.vox"},
                    namecase{"noextension", "C:/work/ship", "C:/work/ship.vox"},
                    namecase{"dotfile", "C:/work/.png", "C:/work/.png.vox"},
                    namecase{"backslashes", "C:\\work\\ship.png", "C:\\work/ship.vox"},
                    namecase{"driveroot", "C:/ship.png", "C://ship.vox"},
                    namecase{"braces", "{C:/my work/ship.png}", "{C:/my work/ship.vox"},
                    namecase{"posix", "/home/ann/sheets/ship.png", "/home/ann/sheets/ship.vox"},
                    namecase{"share", "//server/share/dir/ship.png", "//server/share/dir/ship.vox"},
                    // no ordinary directory part: still beside the sheet
                    namecase{"bare", "ship.png", "ship.vox"},
                    namecase{"empty", "", ".vox"},
                    namecase{"driverelative", "C:ship.png", "C:ship.vox"},
                    namecase{"root", "/ship.png", "/ship.vox"},
                    namecase{"backslashroot", "\\ship.png", "\\ship.vox"}),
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

struct existcase {
  const char* name;
  const char* path;
  bool exists;
};

TENLU_PRINT_BY_NAME(existcase)

class pathexiststest : public scratchfolder, public testing::WithParamInterface<existcase> {};

TEST_P(pathexiststest, filesanddirectoriesbehindlinks) {
  const auto& c = GetParam();
  EXPECT_EQ(pathexists(at(c.path)), c.exists) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    paths, pathexiststest,
    testing::Values(existcase{"directory", "ship.vox", true}, existcase{"file", "file.vox", true},
                    existcase{"linktofile", "linkfile.vox", true}, existcase{"linktodirectory", "linkdir.vox", true},
                    existcase{"dangling", "dangling.vox", false}, existcase{"loop", "loop.vox", false},
                    existcase{"none", "none.vox", false}, existcase{"belowafile", "file.vox/below.vox", false}),
    support::casename{});

struct samecase {
  const char* name;
  const char* a;
  const char* b;
  bool same;
};

TENLU_PRINT_BY_NAME(samecase)

class samefiletest : public scratchfolder, public testing::WithParamInterface<samecase> {};

TEST_P(samefiletest, linksfollowed) {
  const auto& c = GetParam();
  EXPECT_EQ(samefile(at(c.a), at(c.b)), c.same) << c.a << " and " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    paths, samefiletest,
    testing::Values(samecase{"itself", "drawing.vox", "drawing.vox", true},
                    samecase{"symlink", "b.vox", "b.png", true}, samecase{"hardlink", "hard.vox", "b.png", true},
                    samecase{"otherfile", "file.vox", "b.png", false},
                    samecase{"missing", "none.vox", "b.png", false},
                    samecase{"bothmissing", "none.vox", "none.vox", false},
                    samecase{"dangling", "dangling.vox", "b.png", false},
                    samecase{"loop", "loop.vox", "loop.vox", false}),
    support::casename{});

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
