// The view-sheet converter. One call turns a sheet of four orthographic views
// (top, front, right, rear) into a coloured voxel model in a VOX file.
//
// Sheet layout, W x H pixels, with D = W - 2*w1:
//
//   rows 0..D-1   | top (w1 wide)   | not used                          |
//   rows D..H-1   | front (w1 wide) | right (D wide) | rear (w1 wide)   |
//
// Pixels with alpha 31 or less are empty. The sheet is reduced to at most 255
// colours; colours keep their exact values when the sheet has 255 or fewer.
#pragma once

#include <cstdint>
#include <string>

// Converts the sheet at picpath and writes the model to voxpath (VOX version
// 150: MAIN with SIZE, XYZI and RGBA). w1 is the front view's width in sheet
// pixels, d1 the width of the verge bands that take the colours of the right,
// rear and top views (0 or less: none), removehide leaves out voxels enclosed
// on all six faces.
//
// Returns voxpath once the file is complete and on the disk. Every failure
// throws with its cause (std::runtime_error or a subclass for the sheet, its
// layout, the model and the file), and leaves whatever was at voxpath exactly
// as it was: the model is streamed into a temporary file in the target's
// folder, unnamed while it is written, flushed to the disk, and swapped into
// place only when complete; the folder is then synced. A replaced file
// keeps its permissions, and its owner and group as far as the process may
// set them. A symbolic link at voxpath is followed and stays a link;
// anything there but a regular file that the process may write (a FIFO, a
// device, a socket, a read-only file) is refused, and so is the sheet
// itself. A sheet over 2^26 pixels, or a model grid over 2^26 cells, is
// refused before its memory is taken.
std::string mainfunc(const std::string& picpath, const std::string& voxpath,
                     std::int64_t w1, std::int64_t d1, bool removehide);
