/*
 * Checks how dirpart, filename and stem take a path apart as plain text, without touching the
 * disk. One table drives dirpart and filename together, so a row fixes both halves of the same
 * split; the other gives stem bare file names. Drive, share, backslash and slash forms stand side
 * by side, with no switch by platform.
 */
#include "pathrules.h"

#include "cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The two expected halves need not join back into the path: "C:/a//b.png" gives "C:/a" and
// "b.png", with the separators between them gone.
struct pathcase {
  const char* name;
  const char* path;
  const char* dir;
  const char* file;
};

TENLU_PRINT_BY_NAME(pathcase)

class splittest : public testing::TestWithParam<pathcase> {};

TEST_P(splittest, parts) {
  const auto& c = GetParam();
  EXPECT_EQ(dirpart(c.path), c.dir) << "path " << c.path;
  EXPECT_EQ(filename(c.path), c.file) << "path " << c.path;
}

// Separators at the end of the folder go, except where they belong to a root: "C:/a.png" keeps
// "C:/", since "C:" alone would mean the drive's current folder. A share's root takes in both
// server and share name, so "//server/share" has no file part, while "//server" without a share
// splits like a rooted path. Only a letter makes a drive, hence "1:" loses its slash.
INSTANTIATE_TEST_SUITE_P(
    paths, splittest,
    testing::Values(
        pathcase{"drive", "C:/sheets/a.png", "C:/sheets", "a.png"},
        pathcase{"driveroot", "C:/a.png", "C:/", "a.png"},
        pathcase{"bare", "a.png", "", "a.png"}, pathcase{"empty", "", "", ""},
        pathcase{"backslashes", "C:\\work\\ship.png", "C:\\work", "ship.png"},
        pathcase{"backslashroot", "C:\\ship.png", "C:\\", "ship.png"},
        pathcase{"mixed", "C:/work\\sub/ship.png", "C:/work\\sub", "ship.png"},
        pathcase{"driverelative", "C:ship.png", "C:", "ship.png"},
        pathcase{"driverelativedir", "C:work/ship.png", "C:work", "ship.png"},
        pathcase{"driveonly", "C:", "C:", ""},
        pathcase{"lowercasedrive", "d:/x/y.png", "d:/x", "y.png"},
        pathcase{"notadrive", "1:/ship.png", "1:", "ship.png"},
        pathcase{"rooted", "/ship.png", "/", "ship.png"},
        pathcase{"relative", "work/ship.png", "work", "ship.png"},
        pathcase{"share", "//server/share/x.png", "//server/share/", "x.png"},
        pathcase{"sharedir", "//server/share/dir/x.png", "//server/share/dir", "x.png"},
        pathcase{"shareonly", "//server/share", "//server/share", ""},
        pathcase{"sharebackslashes", "\\\\server\\share\\x.png", "\\\\server\\share\\", "x.png"},
        pathcase{"serveronly", "//server", "//", "server"},
        pathcase{"emptyserver", "///x/y.png", "///x", "y.png"},
        pathcase{"emptyshare", "//server//y.png", "//server", "y.png"},
        pathcase{"braces", "{C:/my work/ship.png}", "{C:/my work", "ship.png}"},
        pathcase{"trailingseparator", "C:/work/", "C:/work", ""},
        pathcase{"trailingseparators", "C:/work//\\", "C:/work", ""},
        pathcase{"onlyseparators", "//", "//", ""},
        pathcase{"driveseparators", "C://", "C://", ""},
        pathcase{"repeated", "C:/a//b.png", "C:/a", "b.png"},
        pathcase{"repeatedroot", "C://b.png", "C://", "b.png"},
        pathcase{"utf8", "C:/\u00e9t\u00e9/\u8239.png", "C:/\u00e9t\u00e9", "\u8239.png"}),
    support::casename{});

using support::textcase;

// From a file name to its stem.
class stemtest : public testing::TestWithParam<textcase> {};

// The last dot counts only when something other than dots stands before it: "..png" stays whole,
// while "a..png" is cut to "a.". Whatever follows that dot goes too, including the brace in
// "ship.png}".
TEST_P(stemtest, dropslastextension) {
  const auto& c = GetParam();
  EXPECT_EQ(stem(c.in), c.want) << "name " << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    names, stemtest,
    testing::Values(textcase{"plain", "ship.png", "ship"},
                    textcase{"twoextensions", "ship.final.png", "ship.final"},
                    textcase{"trailingdot", "ship.", "ship"}, textcase{"none", "ship", "ship"},
                    textcase{"dotfile", ".png", ".png"}, textcase{"dotsfile", "..png", "..png"},
                    textcase{"dotsonly", "...", "..."}, textcase{"dotinside", "a..png", "a."},
                    textcase{"hiddenwithext", ".ship.png", ".ship"},
                    textcase{"braced", "ship.png}", "ship"}, textcase{"empty", "", ""}),
    support::casename{});

}  // namespace
