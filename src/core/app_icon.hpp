// The application's icon, for the Dock, the Finder, Login Items and the
// desktops' launchers: on the grid of a macOS app icon, a rounded square
// with a background of its own, the "on" disc on it in white. The
// background's blue is one that stands out, at 3:1 or more, both from a dark
// Dock and from a white window; the disc stands out from the blue. Drawn at
// each size for itself, like the status pictures, and written as an SVG
// document from the same shapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tonvira::app_icon {

// The grid, in pixels of the 1024-pixel icon: the square's side and its
// margin on every side, the radius of its corners, and the disc's radius.
inline constexpr double grid = 1024;
inline constexpr double square = 824;
inline constexpr double margin = (grid - square) / 2;
inline constexpr double corner = 185.4;
inline constexpr double disc = 205;

// The background, from the square's top to its bottom, and the disc.
inline constexpr std::string_view top_colour = "#3b82de";
inline constexpr std::string_view bottom_colour = "#2a6fca";
inline constexpr std::string_view disc_colour = "#ffffff";

// The icon at pixels on each side as RGBA bytes, rows from the top, its alpha
// straight; every edge soft over one pixel at any size. Empty for a side
// outside 1 to 1024.
std::vector<std::uint8_t> draw(int pixels);

// The same as a complete PNG file; empty where draw gives nothing.
std::vector<std::uint8_t> png(int pixels);

// The icon as a complete SVG document, 128 pixels a side before scaling, the
// size desktops make application icons for.
std::string svg();

}  // namespace tonvira::app_icon
