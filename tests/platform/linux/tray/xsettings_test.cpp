// The XSETTINGS parser on a table of well-formed and broken properties: every
// prefix of a good one, lengths and counts that lie, unknown types.
#include "platform/linux/tray/xsettings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/x_server.hpp"

namespace tonvira::platform::tray {
namespace {

using x_test::Bytes;
using x_test::settings_blob;

const std::vector<x_test::Setting> theme_settings = {
    {0, "Net/DoubleClickTime", ""},
    {1, "Net/ThemeName", "Adwaita-dark"},
    {2, "Gtk/Colour", ""},
    {1, "Net/IconThemeName", "Adwaita"},
};
const Settings theme_strings = {{"Net/ThemeName", "Adwaita-dark"},
                                {"Net/IconThemeName", "Adwaita"}};

TEST(XSettingsParser, ReadsStringsAndRefusesBrokenProperties) {
    const Bytes good = settings_blob(theme_settings);
    EXPECT_EQ(parse_settings(good), theme_strings);
    EXPECT_EQ(parse_settings(settings_blob(theme_settings, true)), theme_strings) << "big-endian";
    EXPECT_EQ(parse_settings(settings_blob({})), Settings{}) << "no settings";
    // Every prefix is a property cut short.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_EQ(parse_settings(std::span(good).first(size)), std::nullopt) << size;

    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    // The second setting, the string, starts at 12 + 32 = 44: its type, name
    // length at 46, name at 48 (13 bytes, padded to 16), serial at 64, value
    // length at 68.
    const Case cases[] = {
        {"unknown byte order", 0, {2}},
        {"a count beyond the bytes", 8, {0xFF, 0xFF, 0xFF, 0x0F}},
        {"a count of a few more", 8, {5}},
        {"an unknown type", 44, {3}},
        {"a name longer than the rest", 46, {0xFF, 0xFF}},
        {"a value longer than the rest", 68, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"a value past the last byte", 68, {0xFF, 0xFF, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_EQ(parse_settings(bytes), std::nullopt) << c.what;
    }
}

}  // namespace
}  // namespace tonvira::platform::tray
