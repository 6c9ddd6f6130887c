// What tests may see of the Linux layer beyond the AppKit-shaped classes it
// registers before main: the desktop session, the live object count and
// decoded pictures.
// The front end never includes this header.
//
// Only the main thread may use the layer's AppKit objects, timers and these
// functions; live_objects and reference counting work from any thread.
#pragma once

#include <objc/runtime.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvira::platform {

// Whether CGSessionCopyCurrentDictionary finds a desktop session. There is
// none on Linux until the status item can really be shown; tests inject one.
void set_desktop_session(bool present);

// Objects allocated and not yet deallocated.
std::size_t live_objects();

// The pixels an NSImage decoded: RGBA bytes, rows from the top. Empty, with
// width and height 0, for nil or anything that is not an image.
struct Pixels {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
Pixels pixels(id image);

}  // namespace tonvira::platform
