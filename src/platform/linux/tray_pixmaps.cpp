// The tray's pictures: the layer's decoded picture as ARGB32 pixmaps at full
// and half size, a template picture drawn in the glyph colour, and how they
// are written into a message.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "menu/objc.hpp"
#include "platform/linux/layer.hpp"
#include "platform/linux/tray_parts.hpp"

namespace tonvira::platform::tray {

using objc::sel;
using objc::send;

std::vector<Pixmap> pixmaps_of(id image, bool dark) {
    const Pixels picture = pixels(image);
    if (picture.rgba.empty()) return {};
    const bool tinted = send<BOOL>(image, sel("isTemplate")) != NO;
    const std::uint8_t glyph = dark ? 0xFF : 0x00;
    Pixmap full{static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height),
                std::vector<std::uint8_t>(picture.rgba.size())};
    for (std::size_t at = 0; at < picture.rgba.size(); at += 4) {
        full.argb[at] = picture.rgba[at + 3];
        for (std::size_t c = 0; c < 3; ++c)
            full.argb[at + 1 + c] = tinted ? glyph : picture.rgba[at + c];
    }
    std::vector<Pixmap> out;
    if (full.width >= 2 && full.height >= 2) {
        // Each pixel the mean of a 2 x 2 box, colours weighted by their
        // alpha so that transparent pixels lend the edges no colour.
        Pixmap half{full.width / 2, full.height / 2, {}};
        half.argb.resize(static_cast<std::size_t>(half.width) * half.height * 4);
        const auto source = [&](std::int32_t x, std::int32_t y) {
            return &full.argb[(static_cast<std::size_t>(y) * full.width + x) * 4];
        };
        for (std::int32_t y = 0; y < half.height; ++y) {
            for (std::int32_t x = 0; x < half.width; ++x) {
                unsigned alpha = 0;
                unsigned colour[3] = {0, 0, 0};
                for (std::int32_t dy = 0; dy < 2; ++dy) {
                    for (std::int32_t dx = 0; dx < 2; ++dx) {
                        const std::uint8_t* pixel = source(2 * x + dx, 2 * y + dy);
                        alpha += pixel[0];
                        for (int c = 0; c < 3; ++c) colour[c] += pixel[1 + c] * pixel[0];
                    }
                }
                std::uint8_t* into = &half.argb[(static_cast<std::size_t>(y) * half.width + x) * 4];
                into[0] = static_cast<std::uint8_t>((alpha + 2) / 4);
                for (int c = 0; c < 3; ++c)
                    into[1 + c] =
                        alpha ? static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha) : 0;
            }
        }
        out.push_back(std::move(full));
        out.push_back(std::move(half));
    } else {
        out.push_back(std::move(full));
    }
    return out;
}

// sd-bus remembers the first failure in a message and fails every later step,
// so checking the last step of a build is enough.
int append_pixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps) {
    sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const Pixmap& pixmap : pixmaps) {
        sd_bus_message_open_container(reply, 'r', "iiay");
        sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
        sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
        sd_bus_message_close_container(reply);
    }
    return sd_bus_message_close_container(reply);
}

}  // namespace tonvira::platform::tray
