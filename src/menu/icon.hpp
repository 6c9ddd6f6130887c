// The five status pictures, computed and encoded as PNG files.
#pragma once

namespace tonvira::icon {}  // namespace tonvira::icon
