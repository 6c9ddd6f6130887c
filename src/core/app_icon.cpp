#include "core/app_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "core/icon.hpp"

namespace tonvira::app_icon {

namespace {

using Colour = std::array<double, 3>;

constexpr int hex_digit(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// "#rrggbb" as bytes 0 to 255.
constexpr Colour colour_of(std::string_view hex) {
    Colour out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = hex_digit(hex[1 + 2 * i]) * 16 + hex_digit(hex[2 + 2 * i]);
    return out;
}

constexpr Colour top = colour_of(top_colour);
constexpr Colour bottom = colour_of(bottom_colour);
constexpr Colour glyph = colour_of(disc_colour);

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// How far the point (x, y) lies outside the rounded square, negative inside,
// about the icon's centre and in the icon's own pixels scaled by k.
double outside_square(double x, double y, double k) {
    const double half = square / 2 * k;
    const double radius = corner * k;
    const double qx = std::abs(x) - (half - radius);
    const double qy = std::abs(y) - (half - radius);
    const double out = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return out + std::min(std::max(qx, qy), 0.0) - radius;
}

std::uint8_t byte_of(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

std::vector<std::uint8_t> draw(int pixels) {
    if (pixels < 1 || pixels > icon::max_side) return {};
    const double k = pixels / grid;
    const auto side = static_cast<std::size_t>(pixels);
    std::vector<std::uint8_t> bitmap(side * side * 4);
    std::uint8_t* out = bitmap.data();
    for (int i = 0; i < pixels; ++i) {
        const double y = i + 0.5 - pixels / 2.0;
        // The gradient runs over the square alone, its top to its bottom.
        const double t = clamp01((y + square / 2 * k) / (square * k));
        for (int j = 0; j < pixels; ++j, out += 4) {
            const double x = j + 0.5 - pixels / 2.0;
            const double body = clamp01(0.5 - outside_square(x, y, k));
            if (body <= 0) continue;
            const double on = clamp01(disc * k - std::hypot(x, y) + 0.5);
            for (std::size_t c = 0; c < 3; ++c) {
                const double background = top[c] + (bottom[c] - top[c]) * t;
                out[c] = byte_of(background + (glyph[c] - background) * on);
            }
            out[3] = byte_of(body * 255);
        }
    }
    return bitmap;
}

std::vector<std::uint8_t> png(int pixels) {
    const std::vector<std::uint8_t> bitmap = draw(pixels);
    if (bitmap.empty()) return {};
    const std::size_t row = static_cast<std::size_t>(pixels) * 4;
    std::vector<std::uint8_t> scanlines;
    scanlines.reserve(static_cast<std::size_t>(pixels) * (1 + row));
    for (std::size_t at = 0; at < bitmap.size(); at += row) {
        scanlines.push_back(0);  // filter type None
        scanlines.insert(scanlines.end(), bitmap.begin() + static_cast<std::ptrdiff_t>(at),
                         bitmap.begin() + static_cast<std::ptrdiff_t>(at + row));
    }
    const auto be32 = [](std::vector<std::uint8_t>& to, std::uint32_t v) {
        to.insert(to.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    };
    std::vector<std::uint8_t> header;
    be32(header, static_cast<std::uint32_t>(pixels));
    be32(header, static_cast<std::uint32_t>(pixels));
    // 8 bits a sample, truecolour with alpha, no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    icon::chunk(out, "IHDR", header);
    icon::chunk(out, "IDAT", icon::zlib_stream(scanlines));
    icon::chunk(out, "IEND", {});
    return out;
}

std::string svg() {
    std::string out;
    // The grid's numbers have at most one decimal.
    const auto number = [&out](double value) {
        const long tenths = std::lround(value * 10);
        out.append(std::to_string(tenths / 10));
        if (tenths % 10 != 0) out.append(1, '.').append(std::to_string(tenths % 10));
    };
    const auto text = [&out](std::string_view part) { out.append(part); };
    text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 ");
    number(grid);
    text(" ");
    number(grid);
    text(
        "\">\n  <defs>\n    <linearGradient id=\"background\" gradientUnits=\"userSpaceOnUse\" "
        "x1=\"0\" y1=\"");
    number(margin);
    text("\" x2=\"0\" y2=\"");
    number(margin + square);
    text("\">\n      <stop offset=\"0\" stop-color=\"");
    text(top_colour);
    text("\"/>\n      <stop offset=\"1\" stop-color=\"");
    text(bottom_colour);
    text("\"/>\n    </linearGradient>\n  </defs>\n  <rect x=\"");
    number(margin);
    text("\" y=\"");
    number(margin);
    text("\" width=\"");
    number(square);
    text("\" height=\"");
    number(square);
    text("\" rx=\"");
    number(corner);
    text("\" fill=\"url(#background)\"/>\n  <circle cx=\"");
    number(grid / 2);
    text("\" cy=\"");
    number(grid / 2);
    text("\" r=\"");
    number(disc);
    text("\" fill=\"");
    text(disc_colour);
    text("\"/>\n</svg>\n");
    return out;
}

}  // namespace tonvira::app_icon
