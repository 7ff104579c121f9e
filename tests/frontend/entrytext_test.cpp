/*
 * Checks two text conversions against tables of named cases: readint, which yields an optional
 * 64-bit integer, and droppedpath, which yields a path. A table row reaches its test body through
 * GetParam, goes into one call and is compared with the result the row expects. Accepted and
 * refused numbers are two instantiations of one body, so the value in the row decides the outcome,
 * not the table it stands in. The rows share no state and can run in any order.
 */
#include "entrytext.h"

#include "cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// Numbers past either end of the 64-bit range are expected to stop at that end, not to be refused:
// 9223372036854775808, one too many, still reads as top.
constexpr auto top = std::numeric_limits<std::int64_t>::max();
constexpr auto bottom = std::numeric_limits<std::int64_t>::min();

struct intcase {
  const char* name;
  // A std::string and not a char pointer, so that a row can carry a NUL byte within its length.
  std::string text;
  // Empty when the text must be refused, which keeps a refusal apart from a number that is really
  // 0, as in "-0".
  std::optional<std::int64_t> value;
};

TENLU_PRINT_BY_NAME(intcase)

class readinttest : public testing::TestWithParam<intcase> {};

TEST_P(readinttest, reads) {
  const auto& c = GetParam();
  // Comparing the optionals checks presence as well as number, so a refusal does not pass for 0.
  EXPECT_EQ(readint(c.text), c.value) << "text \"" << c.text << "\"";
}

const std::string thirty = "123456789012345678901234567890";

// Overflow has to be judged by value, not by length: forty zeros and then 42 is still 42. Digits
// of different scripts may stand in one number: 1, U+0665 (five) and U+FF16 (six) make 156.
INSTANTIATE_TEST_SUITE_P(
    accepted, readinttest,
    testing::Values(
        intcase{"plain", "255", 255}, intcase{"zero", "0", 0}, intcase{"plus", "+7", 7},
        intcase{"minus", "-5", -5}, intcase{"minuszero", "-0", 0},
        intcase{"leadingzeros", "007", 7}, intcase{"underscore", "0_7", 7},
        intcase{"underscores", "1_000_000", 1000000}, intcase{"signunderscore", "-1_2", -12},
        intcase{"blanks", " 7 ", 7}, intcase{"tabnewline", "\t7\n", 7},
        intcase{"nbsp", "\u00a07\u00a0", 7}, intcase{"ideographicspace", "\u30007\u3000", 7},
        intcase{"fullwidth", "\uff17", 7}, intcase{"fullwidthnumber", "\uff12\uff15\uff16", 256},
        intcase{"arabicindic", "\u0667", 7}, intcase{"devanagari", "\u096d", 7},
        intcase{"mixedscripts", "1\u0665\uff16", 156},
        intcase{"mathdigit", "\U0001d7d5", 7},  // outside the BMP: four bytes of UTF-8
        intcase{"scriptunderscore", "\u0661_\u0662", 12},
        intcase{"int64max", "9223372036854775807", top},
        intcase{"int64min", "-9223372036854775808", bottom},
        intcase{"justover", "9223372036854775808", top},
        intcase{"justunder", "-9223372036854775809", bottom},
        intcase{"thirtydigits", thirty, top}, intcase{"minusthirtydigits", "-" + thirty, bottom},
        intcase{"hugezeropadded", std::string(40, '0') + "42", 42},
        intcase{"longunderscored", "9_223_372_036_854_775_807_000", top}),
    support::casename{});

// Blanks may surround the number but not split it, and an underscore needs a digit on both sides,
// so "1__0" and "-_1" fail where "-1_2" reads as -12. The sign must be ASCII even though the
// digits need not be. The nul row gives its length, 2, because the literal alone would end at the
// 7 and be accepted.
INSTANTIATE_TEST_SUITE_P(
    refused, readinttest,
    testing::Values(
        intcase{"empty", "", std::nullopt}, intcase{"blanksonly", "   ", std::nullopt},
        intcase{"nbsponly", "\u00a0", std::nullopt}, intcase{"signonly", "+", std::nullopt},
        intcase{"minusonly", "-", std::nullopt}, intcase{"twosigns", "+-7", std::nullopt},
        intcase{"signblank", "- 7", std::nullopt}, intcase{"trailingsign", "7-", std::nullopt},
        intcase{"decimalpoint", "7.5", std::nullopt}, intcase{"unit", "7px", std::nullopt},
        intcase{"hex", "0x1F", std::nullopt}, intcase{"innerblank", "1 000", std::nullopt},
        intcase{"doubleunderscore", "1__0", std::nullopt},
        intcase{"leadingunderscore", "_1", std::nullopt},
        intcase{"trailingunderscore", "1_", std::nullopt},
        intcase{"underscoreaftersign", "-_1", std::nullopt},
        intcase{"underscoreonly", "_", std::nullopt},
        intcase{"letterdigit", "x", std::nullopt},
        // Nd only: superscripts and Roman numerals have numeric values but are not decimal digits.
        intcase{"superscript", "\u00b2", std::nullopt},
        intcase{"romannumeral", "\u2167", std::nullopt},
        intcase{"circled", "\u2460", std::nullopt},
        intcase{"fullwidthplus", "\uff0b7", std::nullopt},
        intcase{"nul", std::string("7\0", 2), std::nullopt},
        // Ill-formed UTF-8: a lone continuation byte, an overlong '7', a
        // truncated sequence and an encoded surrogate.
        intcase{"lonecontinuation", "7\x80", std::nullopt},
        intcase{"overlong", "\xc0\xb7", std::nullopt},
        intcase{"truncated", "7\xef\xbc", std::nullopt},
        intcase{"surrogate", "\xed\xa0\x80", std::nullopt}),
    support::casename{});

// The text is itself UTF-8. With bytewise set, the é of a path (bytes C3 A9) comes as the two
// characters U+00C3 U+00A9, and the expected path has the single U+00E9 again.
struct dropcase {
  const char* name;
  std::string text;  // as tkdnd hands it
  bool bytewise;     // tkdnd hands a URI's bytes one per character
  std::string path;
};

TENLU_PRINT_BY_NAME(dropcase)

class droppedpathtest : public testing::TestWithParam<dropcase> {};

TEST_P(droppedpathtest, joinsbytesonlywheretkdndsplitsthem) {
  const auto& c = GetParam();
  EXPECT_EQ(droppedpath(c.text, c.bytewise), c.path) << "text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    drops, droppedpathtest,
    testing::Values(
        dropcase{"ascii", "/s/a b.png", true, "/s/a b.png"}, dropcase{"empty", "", true, ""},
        dropcase{"accent", "/caf\u00c3\u00a9.png", true, "/caf\u00e9.png"},
        dropcase{"cjk", "/\u00e6\u0097\u00a5.png", true, "/\u65e5.png"},
        dropcase{"emoji", "/\u00f0\u009f\u0098\u0080.png", true, "/\U0001f600.png"},
        // codes that happen to form UTF-8: DF B2 is U+07F2
        dropcase{"sharpsquared", "/Ma\u00df\u00b2.png", true, "/Ma\u07f2.png"},
        // left as they are: no UTF-8 in the codes, or a character above U+00FF
        dropcase{"latin1byte", "/caf\u00e9.png", true, "/caf\u00e9.png"},
        dropcase{"lonelead", "/\u00c3.png", true, "/\u00c3.png"},
        dropcase{"overlong", "/\u00c0\u00af.png", true, "/\u00c0\u00af.png"},
        dropcase{"unescaped", "/\u65e5\U0001f600.png", true, "/\u65e5\U0001f600.png"},
        dropcase{"mixed", "/\u00c3\u00a9\u65e5.png", true, "/\u00c3\u00a9\u65e5.png"},
        dropcase{"notutf8", "/\xff.png", true, "/\xff.png"},
        // where tkdnd decodes the URI itself, its text is the path
        dropcase{"decodedascii", "/s/a b.png", false, "/s/a b.png"},
        dropcase{"decodedsharpsquared", "/Ma\u00df\u00b2.png", false, "/Ma\u00df\u00b2.png"},
        dropcase{"decodedaccentcodes", "/caf\u00c3\u00a9.png", false, "/caf\u00c3\u00a9.png"},
        dropcase{"decodedcjk", "/\u65e5\U0001f600.png", false, "/\u65e5\U0001f600.png"},
        dropcase{"decodednotutf8", "/\xff.png", false, "/\xff.png"}),
    support::casename{});

}  // namespace
