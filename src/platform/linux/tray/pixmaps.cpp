// The tray's pictures: a picture's pixels as ARGB32 pixmaps at full
// and half size, a template picture drawn in the glyph colour with an edge of
// the opposite colour, the pixmaps kept for the pictures shown lately, and how
// they are written into a message.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/linux/tray/parts.hpp"

namespace tonvira::platform::tray {
namespace {

// How far the edge reaches beyond the glyph, in pixels of the full picture:
// about two pixels once a panel has scaled it to its icon size, and within
// the picture for every glyph, whose widest reaches 14.5 pixels from the
// centre of 36.
constexpr double edge_width = 3;
constexpr int edge_reach = 4;  // edge_width plus the soft rim, rounded up

// The weight a glyph pixel lends the edge at each offset that it reaches,
// out of 255: full within edge_width, falling to none over one pixel, as the
// pictures' own rims do.
struct Reach {
    int dx;
    int dy;
    unsigned weight;
};
std::vector<Reach> edge_reaches() {
    std::vector<Reach> reaches;
    for (int dy = -edge_reach; dy <= edge_reach; ++dy) {
        for (int dx = -edge_reach; dx <= edge_reach; ++dx) {
            const double distance = std::sqrt(dx * dx + dy * dy);
            const auto weight = static_cast<unsigned>(
                std::lround(std::clamp(edge_width + 0.5 - distance, 0.0, 1.0) * 255));
            if (weight > 0) reaches.push_back({dx, dy, weight});
        }
    }
    return reaches;
}

// Rounds a / b to the nearest whole number.
unsigned divide(unsigned a, unsigned b) {
    return (a + b / 2) / b;
}

// What a glyph pixel of one alpha lends the points around it, row by row: the
// point (dx, dy) from it at [edge_reach + dy][edge_reach + dx]. Each row is
// as wide as a vector register, the part beyond the reach 0, so that taking
// the stronger of a row and what is there already is one step.
constexpr int span = 2 * edge_reach + 1;
constexpr int lane = 16;
static_assert(span <= lane);
using Stamp = std::array<std::array<std::uint8_t, lane>, span>;

// The stamps of every alpha, made once (about 36 KB).
const Stamp& stamp_of(unsigned alpha) {
    static const std::unique_ptr<const std::array<Stamp, 256>> stamps = [] {
        auto made = std::make_unique<std::array<Stamp, 256>>();
        for (const Reach& reach : edge_reaches()) {
            for (unsigned each = 0; each < 256; ++each) {
                (*made)[each][edge_reach + reach.dy][edge_reach + reach.dx] =
                    static_cast<std::uint8_t>(divide(each * reach.weight, 255));
            }
        }
        return std::unique_ptr<const std::array<Stamp, 256>>(std::move(made));
    }();
    return (*stamps)[alpha];
}

// The edge's alpha: the glyph's alpha spread out by edge_width, each pixel
// the strongest spread that reaches it. An opaque pixel whose four
// neighbours are opaque too lends nothing they do not: each point it reaches,
// one of them reaches from closer.
std::vector<std::uint8_t> spread(const Pixels& picture) {
    const auto width = static_cast<int>(picture.width);
    const auto height = static_cast<int>(picture.height);
    const auto alpha_at = [&](int x, int y) -> unsigned {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3];
    };
    // Stamped into a frame wide enough for a whole stamp at every pixel, so
    // that no row needs a bounds check; the frame is cut off at the end.
    const int stride = width + edge_reach + lane;
    std::vector<std::uint8_t> framed(static_cast<std::size_t>(stride) * (height + span), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned alpha = alpha_at(x, y);
            if (alpha == 0) continue;
            if (alpha == 255 && alpha_at(x - 1, y) == 255 && alpha_at(x + 1, y) == 255 &&
                alpha_at(x, y - 1) == 255 && alpha_at(x, y + 1) == 255)
                continue;
            // The stamp's top left corner falls on (x, y) of the frame.
            const Stamp& stamp = stamp_of(alpha);
            std::uint8_t* corner = &framed[static_cast<std::size_t>(y) * stride + x];
            for (int row = 0; row < span; ++row) {
                std::array<std::uint8_t, lane> there;
                std::uint8_t* into = corner + static_cast<std::ptrdiff_t>(row) * stride;
                std::memcpy(there.data(), into, lane);
                for (int k = 0; k < lane; ++k) there[k] = std::max(there[k], stamp[row][k]);
                std::memcpy(into, there.data(), lane);
            }
        }
    }
    std::vector<std::uint8_t> edge(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto row =
            framed.begin() + static_cast<std::ptrdiff_t>(y + edge_reach) * stride + edge_reach;
        std::copy(row, row + width, edge.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    return edge;
}

// Each pixel the mean of a 2 x 2 box, colours weighted by their alpha so that
// transparent pixels lend the edges no colour.
Pixmap half_of(const Pixmap& full) {
    Pixmap half{full.width / 2, full.height / 2, {}};
    half.argb.resize(static_cast<std::size_t>(half.width) * half.height * 4);
    const auto source = [&](std::int32_t x, std::int32_t y) {
        return &full.argb[(static_cast<std::size_t>(y) * full.width + x) * 4];
    };
    for (std::int32_t y = 0; y < half.height; ++y) {
        for (std::int32_t x = 0; x < half.width; ++x) {
            const std::uint8_t* box[4] = {source(2 * x, 2 * y), source(2 * x + 1, 2 * y),
                                          source(2 * x, 2 * y + 1), source(2 * x + 1, 2 * y + 1)};
            const unsigned alpha = box[0][0] + box[1][0] + box[2][0] + box[3][0];
            // A clear box stays clear, as the pixmap was made.
            if (alpha == 0) continue;
            unsigned colour[3] = {0, 0, 0};
            for (const std::uint8_t* pixel : box) {
                for (int c = 0; c < 3; ++c) colour[c] += pixel[1 + c] * pixel[0];
            }
            std::uint8_t* into = &half.argb[(static_cast<std::size_t>(y) * half.width + x) * 4];
            into[0] = static_cast<std::uint8_t>((alpha + 2) / 4);
            for (int c = 0; c < 3; ++c)
                into[1 + c] = static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha);
        }
    }
    return half;
}

// The picture as it is, and half as large for small panels. A template
// picture is a shape in its alpha alone, drawn in the glyph colour the scheme
// calls for (white when it prefers dark, black otherwise) within an edge of
// the other colour, so that it stands out from a panel of either colour.
std::vector<Pixmap> pixmaps_of(const Pixels& picture, bool tinted, bool dark) {
    if (picture.rgba.empty()) return {};
    Pixmap full{static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height),
                std::vector<std::uint8_t>(picture.rgba.size())};
    if (tinted) {
        // The glyph over its edge, both in straight alpha.
        const std::uint8_t glyph = dark ? 0xFF : 0x00;
        const std::vector<std::uint8_t> edge = spread(picture);
        for (std::size_t at = 0, pixel = 0; at < picture.rgba.size(); at += 4, ++pixel) {
            const unsigned a = picture.rgba[at + 3];
            const unsigned e = divide(edge[pixel] * (255 - a), 255);
            const unsigned alpha = a + e;
            // The share of the white one of the two, glyph or edge.
            const unsigned white = dark ? a : e;
            full.argb[at] = static_cast<std::uint8_t>(alpha);
            const auto colour =
                static_cast<std::uint8_t>(alpha > 0 ? divide(255 * white, alpha) : glyph);
            for (std::size_t c = 0; c < 3; ++c) full.argb[at + 1 + c] = colour;
        }
    } else {
        for (std::size_t at = 0; at < picture.rgba.size(); at += 4) {
            full.argb[at] = picture.rgba[at + 3];
            for (std::size_t c = 0; c < 3; ++c) full.argb[at + 1 + c] = picture.rgba[at + c];
        }
    }
    std::vector<Pixmap> out;
    if (full.width >= 2 && full.height >= 2) {
        Pixmap half = half_of(full);
        out.push_back(std::move(full));
        out.push_back(std::move(half));
    } else {
        out.push_back(std::move(full));
    }
    return out;
}

}  // namespace

const std::vector<Pixmap>& Pixmaps::of(const std::shared_ptr<const Pixels>& picture, bool glyph,
                                       bool dark) {
    static const std::vector<Pixmap> none;
    if (!picture) return none;
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.picture == picture && entry.glyph == glyph && entry.dark == dark;
    });
    if (found != entries_.end()) {
        std::rotate(entries_.begin(), found, found + 1);
    } else {
        if (entries_.size() == most) entries_.pop_back();
        std::vector<Pixmap> made = pixmaps_of(*picture, glyph, dark);
        entries_.insert(entries_.begin(), Entry{picture, glyph, dark, std::move(made)});
    }
    return entries_.front().pixmaps;
}

// sd-bus remembers the first failure in a message and fails every later step,
// so checking the last step of a build is enough.
int append_pixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps) {
    sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const Pixmap& pixmap : pixmaps) {
        sd_bus_message_open_container(reply, 'r', "iiay");
        sd_bus_message_append_basic(reply, 'i', &pixmap.width);
        sd_bus_message_append_basic(reply, 'i', &pixmap.height);
        sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
        sd_bus_message_close_container(reply);
    }
    return sd_bus_message_close_container(reply);
}

}  // namespace tonvira::platform::tray
