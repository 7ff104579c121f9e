// The window icon: one 255 x 256 ICO picture at 32 bits per pixel, as base64
// text in lines of 64 characters, each ending in a line feed.
#pragma once

#include <string>

const std::string& geticondata();
