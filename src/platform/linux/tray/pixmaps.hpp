// The tray's pictures in the protocol's form: a picture's pixels as ARGB32
// pixmaps, one for each size it was drawn at (and half size for a picture of
// one size), a template picture drawn in the glyph colour with an edge of the
// opposite colour (or, for a panel that says nothing of its colour, in a mid
// grey that reads on any, within a black edge), the pixmaps kept for the pictures shown lately, and how
// they are written into a message.
//
// Main thread only, like the items.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The pixmaps of the pictures an item showed lately: a status item shows a
// handful of pictures in turn, and images of equal bytes share their pixels.
class Pixmaps {
  public:
    // The pixmaps of a picture, a glyph in the colour for a panel of `tone`;
    // empty for none. Valid until the next call.
    const std::vector<Pixmap>& of(const Picture& picture, bool glyph, theme::Tone tone);

  private:
    static constexpr std::size_t most = 8;
    struct Entry {
        Picture picture;
        bool glyph;
        theme::Tone tone;
        std::vector<Pixmap> pixmaps;
    };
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
