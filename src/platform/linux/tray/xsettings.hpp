// The XSETTINGS manager's property, _XSETTINGS_SETTINGS, read into its string
// settings. The bytes come from another process: every length is checked
// before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tonvira::platform::tray {

// The string settings of an _XSETTINGS_SETTINGS property, in their order;
// integers and colours are checked and passed over. Nothing when the bytes
// are not a whole, well-formed property.
using Settings = std::vector<std::pair<std::string, std::string>>;
std::optional<Settings> parse_settings(std::span<const std::uint8_t> property);

}  // namespace tonvira::platform::tray
