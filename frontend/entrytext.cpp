#include "entrytext.h"

#include <limits>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace {

// The text as code points; no value when it is not well-formed UTF-8.
std::optional<std::u32string> decode(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::u32string out;
  std::size_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The value of a decimal digit of any script, or -1.
int digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_charType(u) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(u);
}

bool blank(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

}  // namespace

std::optional<std::int64_t> readint(std::string_view text) {
  const auto decoded = decode(text);
  if (!decoded) return std::nullopt;
  std::u32string_view s = *decoded;
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);

  bool negative = false;
  if (!s.empty() && (s.front() == U'+' || s.front() == U'-')) {
    negative = s.front() == U'-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;

  // The magnitude saturates at the limit of its sign, so that a number of any
  // length still compares correctly against the window's bounds.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t magnitude = 0;
  bool afterdigit = false;  // an underscore needs a digit on both sides
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == U'_') {
      if (!afterdigit || k + 1 == s.size()) return std::nullopt;
      afterdigit = false;
      continue;
    }
    const int d = digit(s[k]);
    if (d < 0) return std::nullopt;
    afterdigit = true;
    const auto du = static_cast<std::uint64_t>(d);
    magnitude = magnitude > (limit - du) / 10 ? limit : magnitude * 10 + du;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == limit) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::string droppedpath(std::string_view text, bool bytewise) {
  if (!bytewise) return std::string(text);
  const auto chars = decode(text);
  if (!chars) return std::string(text);
  std::string bytes;
  for (const char32_t c : *chars) {
    if (c > 0xff) return std::string(text);
    bytes.push_back(static_cast<char>(c));
  }
  if (!decode(bytes)) return std::string(text);
  return bytes;
}
