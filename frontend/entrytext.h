// How the window reads the texts that reach its entries: a number typed
// into one, a path dropped on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The entry's whole text (UTF-8) as an integer: white space around it, an
// optional sign, then decimal digits of any writing system, with single
// underscores allowed between digits. Values beyond 64 bits saturate at the
// int64 limits. Anything else, blanks only included, gives no value.
std::optional<std::int64_t> readint(std::string_view text);

// A dropped path as tkdnd gives it (UTF-8). Where tkdnd decodes a file
// URI's %XX escapes one byte to one character (`bytewise`), so that %C3%A9
// comes as "\u00c3\u00a9", gives the path whose UTF-8 bytes those
// characters' codes are ("\u00e9"); a text with a character above U+00FF,
// or whose codes are no well-formed UTF-8, is returned as it is. Otherwise
// the text is the path already.
std::string droppedpath(std::string_view text, bool bytewise);
