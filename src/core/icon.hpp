// The five status pictures, computed on demand and encoded as PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace tonvira::icon {

// Pixels on each side of a picture; shown at two pixels per point.
inline constexpr int side = 36;
// RGBA bytes of one picture, rows from the top, pixels from the left.
inline constexpr std::size_t bitmap_size = side * side * 4;
// Every picture encodes to the same number of bytes: nothing is compressed.
inline constexpr std::size_t png_size = 5288;

// The picture of a kind: black, its shape in straight alpha with soft edges.
std::vector<std::uint8_t> draw(model::IconKind kind);

// The picture of a kind as a complete PNG file.
std::vector<std::uint8_t> png(model::IconKind kind);

// Appends one PNG chunk (length, type, data, CRC-32 of type and data) to out.
// type must be exactly four bytes.
void chunk(std::vector<std::uint8_t>& out, std::string_view type,
           std::span<const std::uint8_t> data);

// A zlib stream that holds data uncompressed, in stored blocks of at most
// 65535 bytes each, followed by the Adler-32 of data.
std::vector<std::uint8_t> zlib_stream(std::span<const std::uint8_t> data);

}  // namespace tonvira::icon
