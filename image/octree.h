// Octree colour reduction with its knobs open to tests; callers use quantize.
#pragma once

#include "image.h"

#include <cstddef>

namespace image::octree {

// Leaves the tree may hold while pixels go in (at least twice the colours
// asked for); past it the least important ones are merged, which bounds
// memory and time for pictures of millions of colours.
inline constexpr unsigned defaultcap = 2048;

// quantize with a given cap; returns the most tree nodes held at any time.
std::size_t reduce(rgba& img, unsigned maxcolours, unsigned cap);

}  // namespace image::octree
