// The five status pictures, computed on demand and encoded as PNG files or
// written as SVG documents from the same shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace tonvira::icon {

// Pixels on each side of the status picture; shown at two pixels per point.
inline constexpr int side = 36;
// The largest side a picture can be drawn at, an app icon's biggest.
inline constexpr int max_side = 1024;
// RGBA bytes of one status picture, rows from the top, pixels from the left.
inline constexpr std::size_t bitmap_size = side * side * 4;
// Every status picture encodes to the same number of bytes: nothing is compressed.
inline constexpr std::size_t png_size = 5288;

// The status picture of a kind: black, its shape in straight alpha with soft edges.
std::vector<std::uint8_t> draw(model::IconKind kind);

// The same picture drawn at pixels on each side: the shapes scaled by
// pixels / side, their edges soft over one pixel at every size, so that no
// size is a blurred or blocky copy of another. Empty for a side outside 1 to
// max_side.
std::vector<std::uint8_t> draw(model::IconKind kind, int pixels);

// The picture drawn at pixels on each side with its shapes enlarged by zoom
// about the centre, the margin around them trimmed in proportion; the edges
// stay soft over one pixel. A zoom of 1 is the picture above; empty for a
// side outside 1 to max_side or a zoom outside 0.5 to 2.
std::vector<std::uint8_t> draw(model::IconKind kind, int pixels, double zoom);

// The zoom at which a panel's icon sizes are drawn: the widest picture's
// outer rim (radius 14.5 of 18) reaches 16 of the 18 pixels from the
// centre, its diameter 89% of the side rather than 81%, nearer the 94 to
// 100% of the icons beside it on a panel, with a margin of 2 pixels in 36
// left for an edge that sets it off from the panel.
inline constexpr double panel_zoom = 16.0 / 14.5;

// The status picture of a kind as a complete PNG file.
std::vector<std::uint8_t> png(model::IconKind kind);

// The picture drawn at pixels on each side as a PNG file; empty for a side
// outside 1 to max_side.
std::vector<std::uint8_t> png(model::IconKind kind, int pixels);

// What an SVG picture is for: a symbolic icon, in the one flat colour that
// hosts replace with their own text colour, or the application's icon, black
// like the PNG pictures.
enum class SvgUse { Symbolic, Application };

// The name of a kind's symbolic icon in the desktop's icon themes, as in
// "tonvira-menu-on-symbolic"; hosts find its file, the name with ".svg", in
// the theme's scalable/status directory.
std::string symbolic_name(model::IconKind kind);

// The colour symbolic icons are drawn in; hosts that recolour them look for it.
inline constexpr std::string_view symbolic_colour = "#bebebe";

// The picture of a kind as a complete SVG document: the shapes draw computes
// coverage from, on a view box of side units, filled in one colour. Only
// circle, rect and path elements are used, each with its own fill and no
// stroke, because those are what hosts recolour. A symbolic icon is 16 pixels
// a side before scaling, the application's icon 128, the sizes each kind of
// icon is made for.
std::string svg(model::IconKind kind, SvgUse use = SvgUse::Symbolic);

// The zoomed drawing as a PNG file; empty where draw gives nothing.
std::vector<std::uint8_t> png(model::IconKind kind, int pixels, double zoom);

// Appends one PNG chunk (length, type, data, CRC-32 of type and data) to out.
// type must be exactly four bytes.
void chunk(std::vector<std::uint8_t>& out, std::string_view type,
           std::span<const std::uint8_t> data);

// A zlib stream that holds data uncompressed, in stored blocks of at most
// 65535 bytes each, followed by the Adler-32 of data.
std::vector<std::uint8_t> zlib_stream(std::span<const std::uint8_t> data);

}  // namespace tonvira::icon
