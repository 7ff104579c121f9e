// PNG files put together chunk by chunk, for sheets that no encoder writes:
// damaged chunks, headers that promise more than the data holds, chunks
// that carry no pixels by the hundred.
#pragma once

#include "pngwrite.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

void put32(bytes& b, std::uint32_t v);
std::uint32_t get32(const bytes& b, std::size_t at);

// Appends one chunk with its right checksum.
void chunk(bytes& b, const char* type, const bytes& data);

// The IHDR chunk's data.
bytes ihdr(std::uint32_t w, std::uint32_t h, int bitdepth, int colortype, bool interlace = false);

// A zlib stream of `raw`.
bytes deflate(const bytes& raw);

// Signature and IHDR, then `idat` as one IDAT chunk, then IEND.
bytes handmade(const bytes& header, const bytes& idat);

// Where the first chunk of `type` starts (its length field); throws when
// there is none.
std::size_t findchunk(const bytes& png, const char* type);

// `png` with chunk `type` (data `data`) put in right after IHDR.
bytes withchunk(const bytes& png, const char* type, const bytes& data);

// `png` with the first chunk of `type` changed: its checksum broken, or
// its data replaced (checksum kept right).
bytes badcrc(bytes png, const char* type);
bytes replacedata(const bytes& png, const char* type, const bytes& data);

// --- hostile sheets ----------------------------------------------------------

// A 7 x 5 RGBA sheet with `count` zTXt chunks before its pixels, each
// inflating to `inflated` bytes of text.
bytes textsheet(std::size_t count, std::size_t inflated);

// A header promising w x h pixels of the given kind, followed by a few
// compressed bytes of data: far too few.
bytes declared(std::uint32_t w, std::uint32_t h, int bitdepth, int colortype);

// A 9 x 6 palette sheet (w1 3) of four entries, entry 0 transparent through
// tRNS, holding a 3 x 3 x 3 model with a hole. `index` is the value of its
// first front-view pixel.
bytes palettesheet(std::uint8_t index = 1);

// w x h pixels of more than 255 colours, each pixel's alpha one of `alphas`
// at random.
bytes manycolours(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& alphas, unsigned seed);

}  // namespace testpng
