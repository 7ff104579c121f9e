/*
 * Feeds texts to readint and compares the optional 64-bit integer it returns with the one in a
 * table. Two tables share one parameterized test: rows of the first must give a number, rows of
 * the second must give no value. Together they fix the accepted grammar: blanks around the number,
 * one sign, decimal digits of several scripts, single underscores between digits, and clamping at
 * both ends of the range.
 */
#include "entrytext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// Names each generated test after its case.
constexpr auto casename = [](const auto& p) { return std::string(p.param.name); };

// Numbers outside the 64-bit range are expected to clamp to these two ends instead of wrapping or
// being refused, so 9223372036854775808 reads as top.
constexpr auto top = std::numeric_limits<std::int64_t>::max();
constexpr auto bottom = std::numeric_limits<std::int64_t>::min();

struct intcase {
  const char* name;
  std::string text;
  std::optional<std::int64_t> value;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failing row would be shown as raw bytes.
void PrintTo(const intcase& c, std::ostream* os) { *os << c.name; }

class readinttest : public testing::TestWithParam<intcase> {};

TEST_P(readinttest, reads) {
  const auto& c = GetParam();
  // Both sides are optionals, so a refused text (nullopt) and a text worth 0 are different
  // results.
  EXPECT_EQ(readint(c.text), c.value) << "text \"" << c.text << "\"";
}

const std::string thirty = "123456789012345678901234567890";

// Length alone cannot decide overflow: forty zeros followed by 42 still read as 42, while
// 9_223_372_036_854_775_807_000 has 22 digits once its underscores are dropped and clamps to top.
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
    casename);

// An underscore needs a digit on both sides, so 1__0, _1, 1_ and -_1 give no value. The nul row
// passes its length of 2 explicitly, because a plain literal would end at the NUL and become the
// accepted text 7.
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
    casename);

}  // namespace
