#include "core/icon.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <initializer_list>

namespace tonvira::icon {

namespace {

using model::IconKind;

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// A linear ramp one pixel wide, centred on the circle of radius big_r.
double disc(double big_r, double r) {
    return clamp01(big_r - r + 0.5);
}

double ring(double inner, double outer, double r) {
    return std::min(disc(outer, r), 1.0 - disc(inner, r));
}

// The shapes of the pictures, in pixels of the status picture and around its
// centre: draw computes coverage from them and svg writes them out.
struct Band {
    double inner;
    double outer;
};
constexpr double on_dot = 10;
constexpr double viewing_dot = 6;
constexpr Band viewing_ring{11, 14.5};
constexpr Band paused_ring{10, 14.5};
// Paused's two upright bars lie from inner to outer on either side of the
// centre, and from -bar_half_height to bar_half_height.
constexpr Band bars{2, 5.5};
constexpr double bar_half_height = 6;
constexpr Band off_ring{11, 13.5};
// Off's stroke along x = y, cut off where the ring ends.
constexpr double stroke_half_width = 1.5;
constexpr double down_dot = 4;

// x and y are the pixel centre's offsets from the picture centre, y downwards,
// and every length of a shape is scaled by k (1 at the status picture's side,
// where each product is exact and the picture its old self to the bit). The
// ramps stay one pixel wide whatever k is.
double coverage(IconKind kind, double x, double y, double k) {
    const double r = std::sqrt(x * x + y * y);
    switch (kind) {
        case IconKind::On:
            return disc(on_dot * k, r);
        case IconKind::Viewing:
            return std::max(disc(viewing_dot * k, r),
                            ring(viewing_ring.inner * k, viewing_ring.outer * k, r));
        case IconKind::Paused: {
            const double rows = clamp01(bar_half_height * k - std::abs(y) + 0.5);
            const double left = std::min(
                {clamp01(x + bars.outer * k + 0.5), clamp01(-bars.inner * k - x + 0.5), rows});
            const double right = std::min(
                {clamp01(x - bars.inner * k + 0.5), clamp01(bars.outer * k - x + 0.5), rows});
            return std::max({ring(paused_ring.inner * k, paused_ring.outer * k, r), left, right});
        }
        case IconKind::Off: {
            const double d = std::abs(x - y) / 1.4142135623730951;  // distance from x = y
            const double stroke = clamp01(stroke_half_width * k - d + 0.5);
            return std::max(ring(off_ring.inner * k, off_ring.outer * k, r),
                            std::min(stroke, disc(off_ring.outer * k, r)));
        }
        case IconKind::Down:
            return disc(down_dot * k, r);
    }
    return 0;  // a value outside the enumeration draws nothing
}

// The radius of a kind's outermost edge at the status picture's side. Its
// ramp ends half a pixel further out, and every pixel from there on keeps the
// bitmap's zero without being computed.
double outer_radius(IconKind kind) {
    switch (kind) {
        case IconKind::On:
            return on_dot;
        case IconKind::Viewing:
            return viewing_ring.outer;
        case IconKind::Paused:  // the bars end within the ring's inner edge
            return paused_ring.outer;
        case IconKind::Off:
            return off_ring.outer;
        case IconKind::Down:
            return down_dot;
    }
    return 0;
}

// Slicing by eight: table k gives the remainder of a byte followed by k zero
// bytes, so eight bytes are folded in with eight look-ups and no shifts
// between them. The remainder is the same as a byte at a time.
constexpr std::array<std::array<std::uint32_t, 256>, 8> crc_tables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::uint32_t n = 0; n < 256; ++n) {
            const std::uint32_t c = tables[k - 1][n];
            tables[k][n] = tables[0][c & 0xFF] ^ (c >> 8);
        }
    }
    return tables;
}();
static_assert(crc_tables[0][1] == 0x77073096u && crc_tables[0][255] == 0x2D02EF8Du);

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    const auto& t = crc_tables;
    std::uint32_t c = 0xFFFFFFFFu;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; left -= 8, p += 8) {
        const std::uint32_t low = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                       std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; left > 0; --left, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t base = 65521;
    // The most bytes after which b still fits in 32 bits unreduced (as zlib).
    constexpr std::size_t run = 5552;
    static_assert(run % 4 == 0);
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::size_t at = 0; at < bytes.size(); at += run) {
        const std::size_t end = std::min(bytes.size(), at + run);
        std::size_t i = at;
        // Four bytes at once: b gains a four times and each byte as often as
        // the steps left after it, the same sums as byte by byte.
        for (; i + 4 <= end; i += 4) {
            const std::uint32_t p0 = bytes[i], p1 = bytes[i + 1], p2 = bytes[i + 2],
                                p3 = bytes[i + 3];
            b += 4 * a + 4 * p0 + 3 * p1 + 2 * p2 + p3;
            a += p0 + p1 + p2 + p3;
        }
        for (; i < end; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= base;
        b %= base;
    }
    return b << 16 | a;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

}  // namespace

std::vector<std::uint8_t> draw(IconKind kind) {
    return draw(kind, side);
}

std::vector<std::uint8_t> draw(IconKind kind, int pixels) {
    return draw(kind, pixels, 1.0);
}

std::vector<std::uint8_t> draw(IconKind kind, int pixels, double zoom) {
    if (pixels < 1 || pixels > max_side || !(zoom >= 0.5 && zoom <= 2)) return {};
    // At a zoom of 1 the product is exact, so the sizes drawn before zooms
    // existed stay the same to the bit.
    const double k = static_cast<double>(pixels) / side * zoom;
    const auto count = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(pixels);
    // Zero red, green and blue everywhere; only the alphas are written.
    std::vector<std::uint8_t> bitmap(count * 4);
    std::uint8_t* alpha = bitmap.data() + 3;
    // Pixels whose doubled offsets from the centre reach this far, squared,
    // are empty: exact integers at the status picture's side, so the test
    // there is exact too.
    const double reach = 2 * outer_radius(kind) * k + 1;
    const double reach_squared = reach * reach;
    // Every picture is the same turned half round, to the bit: coverage
    // depends on x and y only through x * x, y * y, |y|, |x - y| and the two
    // bars' mirrored bounds, all exact under negation, and the pixel centres
    // are exact halves. So the top half is drawn (with the middle row of an
    // odd side) and the bottom half copied from it, pixel p to its opposite.
    for (int i = 0; i < (pixels + 1) / 2; ++i) {
        const double y = i + 0.5 - pixels / 2.0;
        const int twice_y = 2 * i + 1 - pixels;
        for (int j = 0; j < pixels; ++j, alpha += 4) {
            const int twice_x = 2 * j + 1 - pixels;
            if (twice_x * twice_x + twice_y * twice_y >= reach_squared) continue;
            const double x = j + 0.5 - pixels / 2.0;
            // Coverage lies in [0, 1]. Rounding halves away from zero, so a
            // half-covered pixel gets 128; the fraction of a value below 256
            // is exact, so this is std::round without the library call.
            const double scaled = std::clamp(coverage(kind, x, y, k), 0.0, 1.0) * 255;
            const auto whole = static_cast<unsigned>(scaled);
            *alpha = static_cast<std::uint8_t>(whole + (scaled - whole >= 0.5 ? 1 : 0));
        }
    }
    for (std::size_t p = 0; p < count / 2; ++p) bitmap[(count - 1 - p) * 4 + 3] = bitmap[p * 4 + 3];
    return bitmap;
}

std::vector<std::uint8_t> zlib_stream(std::span<const std::uint8_t> data) {
    constexpr std::size_t most = 65535;
    // Empty data still needs one (empty) final block to be a valid stream.
    const std::size_t blocks = std::max<std::size_t>(1, (data.size() + most - 1) / most);
    std::vector<std::uint8_t> out;
    out.reserve(2 + blocks * 5 + data.size() + 4);
    // Deflate with a 32 KiB window, no preset dictionary, lowest level; 0x7801 is a multiple of 31.
    out.push_back(0x78);
    out.push_back(0x01);
    for (std::size_t block = 0, at = 0; block < blocks; ++block) {
        const auto length = static_cast<std::uint16_t>(std::min(most, data.size() - at));
        out.push_back(block + 1 == blocks ? 0x01 : 0x00);
        put_le16(out, length);
        put_le16(out, static_cast<std::uint16_t>(~length));
        const auto piece = data.subspan(at, length);
        out.insert(out.end(), piece.begin(), piece.end());
        at += length;
    }
    put_be32(out, adler32(data));
    return out;
}

void chunk(std::vector<std::uint8_t>& out, std::string_view type,
           std::span<const std::uint8_t> data) {
    assert(type.size() == 4);
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(std::span(out).subspan(start)));
}

std::vector<std::uint8_t> png(IconKind kind) {
    return png(kind, side);
}

std::vector<std::uint8_t> png(IconKind kind, int pixels) {
    return png(kind, pixels, 1.0);
}

std::vector<std::uint8_t> png(IconKind kind, int pixels, double zoom) {
    const std::vector<std::uint8_t> bitmap = draw(kind, pixels, zoom);
    if (bitmap.empty()) return {};
    const std::size_t row_size = static_cast<std::size_t>(pixels) * 4;

    std::vector<std::uint8_t> scanlines;
    scanlines.reserve(static_cast<std::size_t>(pixels) * (1 + row_size));
    for (auto row = bitmap.begin(); row != bitmap.end();
         row += static_cast<std::ptrdiff_t>(row_size)) {
        scanlines.push_back(0);  // filter type None
        scanlines.insert(scanlines.end(), row, row + static_cast<std::ptrdiff_t>(row_size));
    }

    std::vector<std::uint8_t> header;
    header.reserve(13);
    put_be32(header, static_cast<std::uint32_t>(pixels));  // width
    put_be32(header, static_cast<std::uint32_t>(pixels));  // height
    // 8 bits a sample, truecolour with alpha, the only compression and filter methods, no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});

    std::vector<std::uint8_t> idat = zlib_stream(scanlines);
    // Signature, then the three chunks with 12 bytes of framing each.
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.reserve(8 + 3 * 12 + header.size() + idat.size());
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", {});
    return out;
}

namespace {

// The picture's centre in SVG's user units, which are the status picture's pixels.
constexpr double centre = side / 2.0;

// A length as SVG text: at most four decimals, no trailing zeros, and a point
// whatever the locale, so that every machine writes the same bytes. A ten
// thousandth of a pixel is far below what any size shows.
void put_number(std::string& out, double value) {
    // Rounded half away from zero, as llround would, without the library
    // call; the lengths are far below 2^52, where the fraction is exact.
    const double scaled = std::abs(value) * 10000;
    auto magnitude = static_cast<unsigned long long>(scaled);
    if (scaled - static_cast<double>(magnitude) >= 0.5) ++magnitude;
    if (value < 0 && magnitude > 0) out += '-';
    out += std::to_string(magnitude / 10000);
    char fraction[4];
    for (int i = 3, rest = static_cast<int>(magnitude % 10000); i >= 0; --i, rest /= 10) {
        fraction[i] = static_cast<char>('0' + rest % 10);
    }
    int digits = 4;
    while (digits > 0 && fraction[digits - 1] == '0') --digits;
    if (digits > 0) {
        out += '.';
        out.append(fraction, static_cast<std::size_t>(digits));
    }
}

// Numbers separated by single spaces, as path data and the view box take them.
void put_numbers(std::string& out, std::initializer_list<double> values) {
    bool first = true;
    for (double value : values) {
        if (!first) out += ' ';
        put_number(out, value);
        first = false;
    }
}

void put_fill(std::string& out, std::string_view colour) {
    out += "\" fill=\"";
    out += colour;
    out += "\"/>\n";
}

void put_disc(std::string& out, double radius, std::string_view colour) {
    out += "  <circle cx=\"";
    put_number(out, centre);
    out += "\" cy=\"";
    put_number(out, centre);
    out += "\" r=\"";
    put_number(out, radius);
    put_fill(out, colour);
}

// A whole circle as two half arcs from its leftmost point, clockwise on the
// screen when sweep is 1.
void put_circle_path(std::string& out, double radius, int sweep) {
    const double left = centre - radius;
    const double right = centre + radius;
    const double flags = sweep;
    out += 'M';
    put_numbers(out, {left, centre});
    out += 'A';
    put_numbers(out, {radius, radius, 0, 0, flags, right, centre});
    out += 'A';
    put_numbers(out, {radius, radius, 0, 0, flags, left, centre});
    out += 'Z';
}

// The inner circle runs against the outer one, so that the default nonzero
// rule leaves the hole: a host's style sheet may set the fill but nothing else.
void put_ring(std::string& out, Band band, std::string_view colour) {
    out += "  <path d=\"";
    put_circle_path(out, band.outer, 1);
    put_circle_path(out, band.inner, 0);
    put_fill(out, colour);
}

void put_rect(std::string& out, double left, double top, double width, double height,
              std::string_view colour) {
    out += "  <rect x=\"";
    put_number(out, left);
    out += "\" y=\"";
    put_number(out, top);
    out += "\" width=\"";
    put_number(out, width);
    out += "\" height=\"";
    put_number(out, height);
    put_fill(out, colour);
}

// Off's stroke: the band within stroke_half_width of the line x = y, cut off
// by the circle of radius end, so its two straight sides are joined by arcs
// of that circle. A point t along the line and s across it (s upwards to the
// right) lies at centre + ((t + s), (t - s)) / sqrt(2).
void put_stroke(std::string& out, double end, std::string_view colour) {
    const double along = std::sqrt(end * end - stroke_half_width * stroke_half_width);
    const double root_half = 1 / std::sqrt(2.0);
    const auto x = [root_half](double t, double s) { return centre + (t + s) * root_half; };
    const auto y = [root_half](double t, double s) { return centre + (t - s) * root_half; };
    const double w = stroke_half_width;
    out += "  <path d=\"M";
    put_numbers(out, {x(-along, w), y(-along, w)});
    out += 'L';
    put_numbers(out, {x(along, w), y(along, w)});
    out += 'A';
    put_numbers(out, {end, end, 0, 0, 1, x(along, -w), y(along, -w)});
    out += 'L';
    put_numbers(out, {x(-along, -w), y(-along, -w)});
    out += 'A';
    put_numbers(out, {end, end, 0, 0, 1, x(-along, w), y(-along, w)});
    out += 'Z';
    put_fill(out, colour);
}

}  // namespace

std::string symbolic_name(IconKind kind) {
    std::string_view name = "down";
    switch (kind) {
        case IconKind::On:
            name = "on";
            break;
        case IconKind::Viewing:
            name = "viewing";
            break;
        case IconKind::Paused:
            name = "paused";
            break;
        case IconKind::Off:
            name = "off";
            break;
        case IconKind::Down:
            break;
    }
    return "tonvira-menu-" + std::string(name) + "-symbolic";
}

std::string svg(IconKind kind, SvgUse use) {
    const bool symbolic = use == SvgUse::Symbolic;
    const std::string_view colour = symbolic ? symbolic_colour : "#000000";
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    out += symbolic ? "16" : "128";
    out += "\" height=\"";
    out += symbolic ? "16" : "128";
    out += "\" viewBox=\"";
    put_numbers(out, {0, 0, side, side});
    out += "\">\n";
    switch (kind) {
        case IconKind::On:
            put_disc(out, on_dot, colour);
            break;
        case IconKind::Viewing:
            put_disc(out, viewing_dot, colour);
            put_ring(out, viewing_ring, colour);
            break;
        case IconKind::Paused: {
            put_ring(out, paused_ring, colour);
            const double width = bars.outer - bars.inner;
            const double top = centre - bar_half_height;
            put_rect(out, centre - bars.outer, top, width, 2 * bar_half_height, colour);
            put_rect(out, centre + bars.inner, top, width, 2 * bar_half_height, colour);
            break;
        }
        case IconKind::Off:
            put_ring(out, off_ring, colour);
            put_stroke(out, off_ring.outer, colour);
            break;
        case IconKind::Down:
            put_disc(out, down_dot, colour);
            break;
    }
    out += "</svg>\n";
    return out;
}

}  // namespace tonvira::icon
