// How the window reads a number typed into an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The entry's whole text (UTF-8) as an integer: white space around it, an
// optional sign, then decimal digits of any writing system, with single
// underscores allowed between digits. Values beyond 64 bits saturate at the
// int64 limits. Anything else, blanks only included, gives no value.
std::optional<std::int64_t> readint(std::string_view text);
