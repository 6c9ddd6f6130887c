// The application's icon: a PNG file that any decoder reads back as drawn,
// on the grid of a macOS app icon at every size, and standing out from a dark
// ground and a white one alike.
#include "core/app_icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tonvira::app_icon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every size the icon is drawn at: those of the Linux icon theme and of the
// macOS icon file.
constexpr int sides[] = {16, 22, 24, 32, 36, 48, 64, 128, 256, 512, 1024};

Bytes decode(const Bytes& file, int side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return {};
    if (image.width != static_cast<png_uint_32>(side) ||
        image.height != static_cast<png_uint_32>(side)) {
        png_image_free(&image);
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    return pixels;
}

double luminance(const std::uint8_t* rgb) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; ++c) {
        const double v = rgb[c] / 255.0;
        sum += weights[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TEST(AppIcon, DecodesAsDrawnAtEverySize) {
    for (const int side : sides) {
        SCOPED_TRACE(side);
        const Bytes drawn = draw(side);
        ASSERT_EQ(drawn.size(), static_cast<std::size_t>(side * side * 4));
        EXPECT_EQ(decode(png(side), side), drawn);
    }
    EXPECT_TRUE(draw(0).empty());
    EXPECT_TRUE(draw(1025).empty());
    EXPECT_TRUE(png(0).empty());
}

// The margin and the corners are clear, the square opaque with its own
// background out to the grid's edge, and the disc white at the centre.
TEST(AppIcon, FollowsTheGrid) {
    const Bytes icon = draw(1024);
    const auto at = [&](int x, int y) { return &icon[static_cast<std::size_t>(y * 1024 + x) * 4]; };
    EXPECT_EQ(at(50, 512)[3], 0) << "the margin";
    EXPECT_EQ(at(110, 110)[3], 0) << "a rounded corner";
    EXPECT_EQ(at(101, 512)[3], 255) << "the square's left edge";
    EXPECT_EQ(at(922, 512)[3], 255) << "its right edge";
    EXPECT_EQ(at(512, 120)[3], 255);
    const std::uint8_t white[] = {255, 255, 255, 255};
    EXPECT_TRUE(std::equal(white, white + 4, at(512, 512))) << "the disc";
    EXPECT_TRUE(std::equal(white, white + 4, at(512 + 200, 512)));
    EXPECT_LT(at(512 + 215, 512)[0], 100) << "the background beyond the disc";
}

// On a dark Dock and in a white window alike, most of what the icon covers
// stands out at 3:1 or more; the disc stands out from its background.
TEST(AppIcon, StandsOutFromDarkAndWhiteAtEverySize) {
    const std::uint8_t dark[] = {0x1e, 0x1e, 0x1e};
    const std::uint8_t white[] = {0xff, 0xff, 0xff};
    const double grounds[] = {luminance(dark), luminance(white)};
    for (const int side : sides) {
        SCOPED_TRACE(side);
        const Bytes icon = draw(side);
        std::size_t opaque = 0;
        std::size_t standing = 0;
        for (std::size_t at = 0; at < icon.size(); at += 4) {
            if (icon[at + 3] != 255) continue;
            ++opaque;
            const double own = luminance(&icon[at]);
            standing += contrast(own, grounds[0]) >= 3 && contrast(own, grounds[1]) >= 3;
        }
        ASSERT_GT(opaque, 0u);
        EXPECT_GT(static_cast<double>(standing) / static_cast<double>(opaque), 0.6);
    }
    const Bytes icon = draw(1024);
    const std::size_t centre = (512 * 1024 + 512) * 4;
    const std::size_t beside = (512 * 1024 + 512 + 300) * 4;
    EXPECT_GE(contrast(luminance(&icon[centre]), luminance(&icon[beside])), 3);
}

}  // namespace
}  // namespace tonvira::app_icon
