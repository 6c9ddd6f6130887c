// The XSETTINGS property's reader: a byte-order mark, a serial, a count, and
// the settings, each padded to four bytes.
#include "platform/linux/tray/xsettings.hpp"

namespace tonvira::platform::tray {
namespace {

std::size_t padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

}  // namespace

std::optional<Settings> parse_settings(std::span<const std::uint8_t> property) {
    if (property.size() < 12 || property[0] > 1) return std::nullopt;
    const bool big = property[0] == 1;
    const auto u16 = [&](std::size_t at) {
        return big ? static_cast<std::uint16_t>(property[at] << 8 | property[at + 1])
                   : static_cast<std::uint16_t>(property[at] | property[at + 1] << 8);
    };
    const auto u32 = [&](std::size_t at) {
        const std::uint32_t high = u16(big ? at : at + 2);
        const std::uint32_t low = u16(big ? at + 2 : at);
        return high << 16 | low;
    };
    const std::uint32_t count = u32(8);
    // Each setting takes at least 12 bytes, so a count beyond that is a lie.
    if (count > (property.size() - 12) / 12) return std::nullopt;
    Settings settings;
    std::size_t at = 12;
    const auto left = [&] { return property.size() - at; };
    for (std::uint32_t i = 0; i < count; ++i) {
        if (left() < 4) return std::nullopt;
        const std::uint8_t type = property[at];
        const std::size_t name_length = u16(at + 2);
        at += 4;
        if (left() < padded(name_length)) return std::nullopt;
        std::string name(property.begin() + static_cast<std::ptrdiff_t>(at),
                         property.begin() + static_cast<std::ptrdiff_t>(at + name_length));
        at += padded(name_length);
        if (left() < 4) return std::nullopt;
        at += 4;  // the serial of the setting's last change
        switch (type) {
            case 0:  // an integer
                if (left() < 4) return std::nullopt;
                at += 4;
                break;
            case 1: {  // a string
                if (left() < 4) return std::nullopt;
                const std::size_t length = u32(at);
                at += 4;
                if (length > left() || left() < padded(length)) return std::nullopt;
                settings.emplace_back(
                    std::move(name),
                    std::string(property.begin() + static_cast<std::ptrdiff_t>(at),
                                property.begin() + static_cast<std::ptrdiff_t>(at + length)));
                at += padded(length);
                break;
            }
            case 2:  // a colour, four 16-bit channels
                if (left() < 8) return std::nullopt;
                at += 8;
                break;
            default:
                return std::nullopt;
        }
    }
    return settings;
}

}  // namespace tonvira::platform::tray
