#include "platform/linux/tray/pixmaps.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace tonvira::platform::tray {
namespace {

// How far the edge reaches beyond the glyph, as a share of the picture's
// side: 3 pixels of 36, 2 of a panel's usual 24, and more than one pixel at
// the smallest panel size, which a thinner edge no longer sets off from the
// panel. Around the two widest glyphs, drawn to fill a panel's icon as its
// neighbours do, it is cut off by the picture's border.
constexpr double edge_share = 1.0 / 12;

// The weight a glyph pixel lends the edge at each offset that it reaches,
// out of 255: full within the edge's width, falling to none over one pixel,
// as the pictures' own rims do.
struct Reach {
    int dx;
    int dy;
    unsigned weight;
};
std::vector<Reach> edge_reaches(double width) {
    const int most = static_cast<int>(std::ceil(width + 0.5));
    std::vector<Reach> reaches;
    for (int dy = -most; dy <= most; ++dy) {
        for (int dx = -most; dx <= most; ++dx) {
            const double distance = std::sqrt(dx * dx + dy * dy);
            const auto weight = static_cast<unsigned>(
                std::lround(std::clamp(width + 0.5 - distance, 0.0, 1.0) * 255));
            if (weight > 0) reaches.push_back({dx, dy, weight});
        }
    }
    return reaches;
}

// Rounds a / b to the nearest whole number.
unsigned divide(unsigned a, unsigned b) {
    return (a + b / 2) / b;
}

// The edge's alpha: the glyph's alpha spread out by the edge's width, each
// pixel the strongest spread that reaches it, cut off at the picture's
// border. An opaque pixel whose four neighbours are opaque too lends nothing
// they do not: each point it reaches, one of them reaches from closer.
std::vector<std::uint8_t> spread(const Pixels& picture) {
    const auto width = static_cast<int>(picture.width);
    const auto height = static_cast<int>(picture.height);
    const std::vector<Reach> reaches =
        edge_reaches(std::max(picture.width, picture.height) * edge_share);
    const auto alpha_at = [&](int x, int y) -> unsigned {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3];
    };
    std::vector<std::uint8_t> edge(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned alpha = alpha_at(x, y);
            if (alpha == 0) continue;
            if (alpha == 255 && alpha_at(x - 1, y) == 255 && alpha_at(x + 1, y) == 255 &&
                alpha_at(x, y - 1) == 255 && alpha_at(x, y + 1) == 255)
                continue;
            for (const Reach& reach : reaches) {
                const int to_x = x + reach.dx;
                const int to_y = y + reach.dy;
                if (to_x < 0 || to_y < 0 || to_x >= width || to_y >= height) continue;
                std::uint8_t& there = edge[static_cast<std::size_t>(to_y) * width + to_x];
                there =
                    std::max(there, static_cast<std::uint8_t>(divide(alpha * reach.weight, 255)));
            }
        }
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

// One size of a picture as a pixmap. A template picture is a shape in its
// alpha alone, drawn in the glyph colour the panel calls for (white on a dark
// one, black on a light one) within an edge of the other colour, so that it
// still stands out from a panel that said the wrong thing. On a panel that
// says nothing the glyph is mid grey within a black edge: its fill itself
// reads on a light bar and a dark one, where a black fill would vanish into a
// dark bar and leave only its edge, a ring, to be seen; and the edge keeps
// its shape on a bar of mid grey or a mid colour, which no fill can stand
// out from if it is to stand out from black and white alike.
Pixmap pixmap_of(const Pixels& picture, bool tinted, theme::Tone tone) {
    Pixmap full{static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height),
                std::vector<std::uint8_t>(picture.rgba.size())};
    if (tinted) {
        const unsigned glyph = tone == theme::Tone::Dark    ? 0xFF
                               : tone == theme::Tone::Light ? 0x00
                                                            : unknown_glyph_grey;
        const unsigned rim = tone == theme::Tone::Light ? 0xFF : 0x00;
        // The glyph over its edge, both in straight alpha.
        const std::vector<std::uint8_t> edge = spread(picture);
        for (std::size_t at = 0, pixel = 0; at < picture.rgba.size(); at += 4, ++pixel) {
            const unsigned a = picture.rgba[at + 3];
            const unsigned e = divide(edge[pixel] * (255 - a), 255);
            const unsigned alpha = a + e;
            full.argb[at] = static_cast<std::uint8_t>(alpha);
            // A clear pixel is clear black: a host that takes the pixels
            // as premultiplied (as cairo's are) would draw any other colour.
            const auto colour =
                static_cast<std::uint8_t>(alpha > 0 ? divide(glyph * a + rim * e, alpha) : 0);
            for (std::size_t c = 0; c < 3; ++c) full.argb[at + 1 + c] = colour;
        }
    } else {
        for (std::size_t at = 0; at < picture.rgba.size(); at += 4) {
            full.argb[at] = picture.rgba[at + 3];
            for (std::size_t c = 0; c < 3; ++c) full.argb[at + 1 + c] = picture.rgba[at + c];
        }
    }
    return full;
}

// Every size as drawn. A picture of one size is given half as large too, for
// small panels; one drawn at several sizes needs no scaled copy.
std::vector<Pixmap> pixmaps_of(const Picture& sizes, bool tinted, theme::Tone tone) {
    std::vector<Pixmap> out;
    for (const auto& size : sizes) {
        if (size && !size->rgba.empty()) out.push_back(pixmap_of(*size, tinted, tone));
    }
    if (out.size() == 1 && out.front().width >= 2 && out.front().height >= 2)
        out.push_back(half_of(out.front()));
    return out;
}

// The sizes, of those with these extents (their larger sides), that are
// nearest the offered sides, the larger of two as near: shrinking loses
// less. Each once, in their order.
std::vector<std::size_t> nearest_offered(const std::vector<std::int32_t>& extents) {
    std::vector<std::size_t> taken;
    if (extents.empty()) return taken;
    for (const std::int32_t side : offered_sides) {
        const auto distance = [side](std::int32_t extent) {
            return std::abs(extent - side) * 2 - (extent > side ? 1 : 0);
        };
        const auto nearest = std::min_element(
            extents.begin(), extents.end(),
            [&](std::int32_t a, std::int32_t b) { return distance(a) < distance(b); });
        const auto at = static_cast<std::size_t>(nearest - extents.begin());
        if (std::find(taken.begin(), taken.end(), at) == taken.end()) taken.push_back(at);
    }
    std::sort(taken.begin(), taken.end());
    return taken;
}

// The offered sizes alone, each made into a pixmap only once it is chosen:
// the edge of a large size costs the most. A picture of one size is chosen
// from with its half.
std::vector<Pixmap> offered_of(const Picture& sizes, bool tinted, theme::Tone tone) {
    std::vector<const Pixels*> drawn;
    for (const auto& size : sizes) {
        if (size && !size->rgba.empty()) drawn.push_back(size.get());
    }
    std::vector<Pixmap> out;
    if (drawn.size() == 1) {
        std::vector<Pixmap> both = pixmaps_of(sizes, tinted, tone);
        std::vector<std::int32_t> extents;
        for (const Pixmap& each : both) extents.push_back(std::max(each.width, each.height));
        for (const std::size_t at : nearest_offered(extents)) out.push_back(std::move(both[at]));
        return out;
    }
    std::vector<std::int32_t> extents;
    for (const Pixels* each : drawn)
        extents.push_back(static_cast<std::int32_t>(std::max(each->width, each->height)));
    for (const std::size_t at : nearest_offered(extents))
        out.push_back(pixmap_of(*drawn[at], tinted, tone));
    return out;
}

}  // namespace

Pixmaps::Entry& Pixmaps::entry(const Picture& picture, bool glyph, theme::Tone tone) {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.picture == picture && entry.glyph == glyph && entry.tone == tone;
    });
    if (found != entries_.end()) {
        std::rotate(entries_.begin(), found, found + 1);
    } else {
        if (entries_.size() == most) entries_.pop_back();
        entries_.insert(entries_.begin(), Entry{picture, glyph, tone, {}, {}});
    }
    return entries_.front();
}

const std::vector<Pixmap>& Pixmaps::of(const Picture& picture, bool glyph, theme::Tone tone) {
    static const std::vector<Pixmap> none;
    if (picture.empty()) return none;
    Entry& found = entry(picture, glyph, tone);
    if (!found.pixmaps) found.pixmaps = pixmaps_of(picture, glyph, tone);
    return *found.pixmaps;
}

const std::vector<Pixmap>& Pixmaps::offered(const Picture& picture, bool glyph, theme::Tone tone) {
    static const std::vector<Pixmap> none;
    if (picture.empty()) return none;
    Entry& found = entry(picture, glyph, tone);
    if (!found.offered) found.offered = offered_of(picture, glyph, tone);
    return *found.offered;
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
