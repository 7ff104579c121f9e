#include "entrytext.h"

std::optional<std::int64_t> readint(std::string_view) { return std::nullopt; }
