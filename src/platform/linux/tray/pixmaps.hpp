// The tray's pictures in the protocol's form: a picture's pixels as ARGB32
// pixmaps, one for each size it was drawn at (and half size for a picture of
// one size), a template picture drawn in the glyph colour with an edge of the
// opposite colour (or, for a panel that says nothing of its colour, in a mid
// grey that reads on any, within a black edge), the few of them hosts are
// offered, the pixmaps kept for the pictures shown lately, and how they are
// written into a message.
//
// Main thread only, like the items.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/theme.hpp"
#include "platform/linux/tray/tray.hpp"

namespace tonvira::platform::tray {

// One picture in the protocol's form: ARGB32, each pixel's bytes in network order.
struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

// The sizes hosts are offered over the bus, each the drawn size nearest it.
// Hosts fetch the whole item at every change, so every size costs at every
// change, and a size no host takes is left out. Measured with
// bench/picture_sizes.sh: xfce4-panel takes the largest whatever its panel's
// size and shrinks it to its 22-pixel icons; lxqt-panel takes the smallest
// at least its icon size (22 by default) and shrinks that; so 22 is drawn as
// it is, smaller icons are shrunk from it, and larger ones up to 32 from 32,
// never enlarged. The dock of an XEmbed tray, in this process, has every
// size drawn.
inline constexpr std::array<std::int32_t, 2> offered_sides = {22, 32};

// The pixmaps of the pictures an item showed lately: a status item shows a
// handful of pictures in turn, and images of equal bytes share their pixels.
class Pixmaps {
  public:
    // The pixmaps of a picture, a glyph in the colour for a panel of `tone`;
    // empty for none. Valid until the next call.
    const std::vector<Pixmap>& of(const Picture& picture, bool glyph, theme::Tone tone);
    // Of those, the ones hosts are offered: for each of `offered_sides` the
    // nearest, the larger of two as near; only these are made where nothing
    // asks for the rest. Valid until the next call.
    const std::vector<Pixmap>& offered(const Picture& picture, bool glyph, theme::Tone tone);

  private:
    static constexpr std::size_t most = 8;
    struct Entry {
        Picture picture;
        bool glyph;
        theme::Tone tone;
        std::optional<std::vector<Pixmap>> pixmaps;  // each made once asked for
        std::optional<std::vector<Pixmap>> offered;
    };
    // The picture's entry, the newest now; made empty if there was none.
    Entry& entry(const Picture& picture, bool glyph, theme::Tone tone);
    std::vector<Entry> entries_;  // the newest first
};

// sd-bus remembers the first failure in a message and fails every later step,
// so checking the last step of a build is enough.
int append_pixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps);

// The glyph's grey where nothing says the panel's colour: a relative
// luminance of 0.188, which stands at 3.2:1 or more from #2b2b2b and #dcdcdc
// alike, 4.4:1 from white and 4.8:1 from black, so that its fill alone keeps
// its shape on a bar of any of these.
inline constexpr std::uint8_t unknown_glyph_grey = 0x78;

}  // namespace tonvira::platform::tray
