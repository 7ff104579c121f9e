/*
 * Checks how an output path is chosen for a sheet and what counts as an existing path. The two
 * table-driven suites hand choosevoxpath its existence test and its question as lambdas, so
 * neither the disk nor a user takes part and each row fixes which candidates are taken and what is
 * answered. The last test alone touches the file system, in a directory of its own that it removes
 * at the end.
 */
#include "voxname.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct namecase {
  const char* sheet;
  const char* vox;
};

class firstcandidate : public testing::TestWithParam<namecase> {};

// With nothing in the way, the first candidate is the answer.
TEST_P(firstcandidate, besidethesheet) {
  const auto& c = GetParam();
  auto never = [](const std::string&) { return false; };
  // Throwing makes a needless question fail the test: with no path reported as existing, there is
  // nothing to ask about.
  auto noquestion = [](const std::string&) -> answer { throw std::logic_error("asked"); };
  EXPECT_EQ(choosevoxpath(c.sheet, never, noquestion), c.vox) << c.sheet;
}

// The last extension alone is replaced, and a name that is nothing but ".png" counts as having
// none. The directory part is joined with "/", so "C:\\work\\ship.png" changes its last separator
// and "C:/" gains a second slash.
INSTANTIATE_TEST_SUITE_P(
    paths, firstcandidate,
    testing::Values(namecase{"C:/work/ship.png", "C:/work/ship.vox"},
                    namecase{"C:/work/ship.final.png", "C:/work/ship.final.vox"},
                    namecase{"C:/work/ship", "C:/work/ship.vox"},
                    namecase{"C:/work/.png", "C:/work/.png.vox"},
                    namecase{"C:\\work\\ship.png", "C:\\work/ship.vox"},
                    namecase{"C:/ship.png", "C://ship.vox"},
                    namecase{"{C:/my work/ship.png}", "{C:/my work/ship.vox"},
                    namecase{"/home/ann/sheets/ship.png", "/home/ann/sheets/ship.vox"},
                    namecase{"//server/share/dir/ship.png", "//server/share/dir/ship.vox"},
                    // no ordinary directory part: still beside the sheet
                    namecase{"ship.png", "ship.vox"},
                    namecase{"", ".vox"},
                    namecase{"C:ship.png", "C:ship.vox"},
                    namecase{"/ship.png", "/ship.vox"},
                    namecase{"\\ship.png", "\\ship.vox"}));

struct loopcase {
  const char* name;
  std::set<std::string> existing;
  std::vector<answer> answers;
  std::optional<std::string> chosen;
  std::vector<std::string> asked;
};

class overwriteloop : public testing::TestWithParam<loopcase> {};

TEST_P(overwriteloop, asksateveryexistingcandidate) {
  const auto& c = GetParam();
  std::vector<std::string> asked;
  auto exists = [&](const std::string& p) { return c.existing.count(p) > 0; };
  auto ask = [&](const std::string& p) {
    asked.push_back(p);
    // Answers are used up in order. at() throws once a row has none left, so a loop that asks too
    // often fails instead of reading past the end.
    return c.answers.at(asked.size() - 1);
  };
  EXPECT_EQ(choosevoxpath("C:/work/ship.png", exists, ask), c.chosen);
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
                             {s, s1, s2}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(pathexists, filesdirectoriesandlinkscount) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("voxname_test_" + std::to_string(::getpid()));
  fs::create_directories(dir / "ship.vox");
  std::ofstream(dir / "file.vox") << "x";
  // The target is never created, so a check that follows links would find nothing here; the link
  // itself has to count.
  fs::create_symlink(dir / "nowhere", dir / "dangling.vox");
  EXPECT_TRUE(pathexists((dir / "ship.vox").string()));
  EXPECT_TRUE(pathexists((dir / "file.vox").string()));
  EXPECT_TRUE(pathexists((dir / "dangling.vox").string()));
  EXPECT_FALSE(pathexists((dir / "none.vox").string()));
  // Looking below a regular file fails with "not a directory" rather than "no such file", and that
  // too must come out as false.
  EXPECT_FALSE(pathexists((dir / "file.vox" / "below.vox").string()));
  fs::remove_all(dir);
}

}  // namespace
