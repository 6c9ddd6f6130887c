// Until the libxcb reader lands: the display reader of today.
#pragma once

#include "platform/linux/tray/x11.hpp"

namespace tonvira::platform::tray {
using Display = x11::Display;
}
