#include "core/icon.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tonvira::icon {
namespace {

using model::IconKind;
using Bytes = std::vector<std::uint8_t>;

// Columns from..to (inclusive) of one row carry this alpha.
struct Columns {
    int from;
    int to;
    int alpha;
};

enum class Symmetry {
    Mirrors,   // unchanged mirrored left to right and top to bottom
    Diagonal,  // unchanged with rows and columns swapped or turned by half a turn, not mirrored
};

struct Picture {
    IconKind kind;
    std::string_view file;
    std::array<std::uint8_t, 4> adler;
    std::array<std::uint8_t, 4> idat_crc;
    std::vector<Columns> row_17;  // every non-zero alpha of row 17
    int opaque;                   // pixels with alpha 255
    int alpha_sum;
    int first_ink_row;
    int last_ink_row;
    Symmetry symmetry;
};

const std::vector<Picture>& pictures() {
    // clang-format off
    static const std::vector<Picture> all{
        {IconKind::On, "on.png", {0xAC, 0xDE, 0x38, 0xEC}, {0xAF, 0xA0, 0x8B, 0x31},
         {{8, 8, 252}, {9, 26, 255}, {27, 27, 252}},
         276, 80092, 8, 27, Symmetry::Mirrors},
        {IconKind::Viewing, "viewing.png", {0x40, 0xB8, 0x87, 0x60}, {0xF9, 0x92, 0x97, 0x89},
         {{3, 3, 125}, {4, 6, 255}, {7, 7, 3}, {12, 12, 249}, {13, 22, 255}, {23, 23, 249},
          {28, 28, 3}, {29, 31, 255}, {32, 32, 125}},
         296, 100176, 3, 32, Symmetry::Mirrors},
        {IconKind::Paused, "paused.png", {0x76, 0xAC, 0xAC, 0x7C}, {0x99, 0x1D, 0xD1, 0x03},
         {{3, 3, 125}, {4, 7, 255}, {8, 8, 3}, {12, 12, 128}, {13, 15, 255}, {20, 22, 255},
          {23, 23, 128}, {27, 27, 3}, {28, 31, 255}, {32, 32, 125}},
         356, 109676, 3, 32, Symmetry::Mirrors},
        {IconKind::Off, "off.png", {0x16, 0x79, 0x00, 0x40}, {0xAB, 0x44, 0xE2, 0xEF},
         {{4, 4, 125}, {5, 6, 255}, {7, 7, 3}, {15, 15, 149}, {16, 18, 255}, {19, 19, 149},
          {28, 28, 3}, {29, 30, 255}, {31, 31, 125}},
         182, 65584, 4, 31, Symmetry::Diagonal},
        {IconKind::Down, "down.png", {0xC3, 0xC2, 0x32, 0x81}, {0xA3, 0x7B, 0x61, 0x75},
         {{14, 14, 246}, {15, 20, 255}, {21, 21, 246}},
         32, 12928, 14, 21, Symmetry::Mirrors},
    };
    // clang-format on
    return all;
}

void PrintTo(const Picture& picture, std::ostream* out) {
    *out << picture.kind;
}

int alpha(const Bytes& bitmap, int row, int column) {
    return bitmap[static_cast<std::size_t>((row * side + column) * 4 + 3)];
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// Decodes a PNG file of width x width pixels to RGBA with libpng; empty on failure, with the reason
// in error.
Bytes decode(const Bytes& file, std::string& error, int width = side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
        error = image.message;
        return {};
    }
    if (image.width != static_cast<png_uint_32>(width) ||
        image.height != static_cast<png_uint_32>(width)) {
        png_image_free(&image);
        error = "not " + std::to_string(width) + " x " + std::to_string(width);
        return {};
    }
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        error = image.message;
        return {};
    }
    return pixels;
}

class PictureTest : public testing::TestWithParam<Picture> {
  protected:
    const Picture& picture = GetParam();
    const Bytes bitmap = draw(picture.kind);
};

TEST_P(PictureTest, Row17HasTheListedAlphas) {
    std::array<int, side> expected{};
    for (const Columns& run : picture.row_17) {
        std::fill(expected.begin() + run.from, expected.begin() + run.to + 1, run.alpha);
    }
    std::array<int, side> actual{};
    for (int j = 0; j < side; ++j) actual[j] = alpha(bitmap, 17, j);
    EXPECT_EQ(actual, expected);
}

TEST_P(PictureTest, Totals) {
    int opaque = 0;
    int sum = 0;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            opaque += alpha(bitmap, i, j) == 255;
            sum += alpha(bitmap, i, j);
        }
    }
    EXPECT_EQ(opaque, picture.opaque);
    EXPECT_EQ(sum, picture.alpha_sum);
}

TEST_P(PictureTest, BlackWithInkOnlyWithinRadius15AndItsRows) {
    ASSERT_EQ(bitmap.size(), bitmap_size);
    for (int i = 0; i < side; ++i) {
        const bool ink_row = i >= picture.first_ink_row && i <= picture.last_ink_row;
        bool row_has_ink = false;
        for (int j = 0; j < side; ++j) {
            const std::size_t at = static_cast<std::size_t>((i * side + j) * 4);
            ASSERT_EQ(bitmap[at] | bitmap[at + 1] | bitmap[at + 2], 0) << i << "," << j;
            const double x = j + 0.5 - 18;
            const double y = i + 0.5 - 18;
            if (std::sqrt(x * x + y * y) >= 15) {
                ASSERT_EQ(alpha(bitmap, i, j), 0) << i << "," << j;
            }
            row_has_ink = row_has_ink || alpha(bitmap, i, j) != 0;
        }
        EXPECT_EQ(row_has_ink, ink_row) << "row " << i;
    }
}

TEST_P(PictureTest, Symmetry) {
    const int last = side - 1;
    bool mirrored_left_right = true;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const int a = alpha(bitmap, i, j);
            mirrored_left_right = mirrored_left_right && a == alpha(bitmap, i, last - j);
            if (picture.symmetry == Symmetry::Mirrors) {
                ASSERT_EQ(a, alpha(bitmap, last - i, j)) << i << "," << j;
            } else {
                ASSERT_EQ(a, alpha(bitmap, j, i)) << i << "," << j;
                ASSERT_EQ(a, alpha(bitmap, last - i, last - j)) << i << "," << j;
            }
        }
    }
    EXPECT_EQ(mirrored_left_right, picture.symmetry == Symmetry::Mirrors);
}

TEST_P(PictureTest, PngLayout) {
    const Bytes file = png(picture.kind);
    ASSERT_EQ(file.size(), png_size);

    const Bytes signature_and_header{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00,
                                     0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
                                     0x00, 0x24, 0x00, 0x00, 0x00, 0x24, 0x08, 0x06, 0x00,
                                     0x00, 0x00, 0xE1, 0x00, 0x98, 0x98};
    EXPECT_EQ(slice(file, 0, 33), signature_and_header);
    // Length 5231, type, zlib header, one final stored block of 5220 bytes, first filter byte.
    const Bytes idat_start{0x00, 0x00, 0x14, 0x6F, 0x49, 0x44, 0x41, 0x54,
                           0x78, 0x01, 0x01, 0x64, 0x14, 0x9B, 0xEB, 0x00};
    EXPECT_EQ(slice(file, 33, 16), idat_start);
    // Every scanline starts with filter type None.
    for (std::size_t row = 0; row < side; ++row) EXPECT_EQ(file[48 + row * 145], 0) << row;

    EXPECT_EQ(slice(file, 5268, 4), Bytes(picture.adler.begin(), picture.adler.end()));
    EXPECT_EQ(slice(file, 5272, 4), Bytes(picture.idat_crc.begin(), picture.idat_crc.end()));

    const Bytes iend{0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(slice(file, 5276, 12), iend);
}

TEST_P(PictureTest, LibpngDecodesPngToTheDrawing) {
    std::string error;
    const Bytes pixels = decode(png(picture.kind), error);
    ASSERT_FALSE(pixels.empty()) << error;
    EXPECT_EQ(pixels, bitmap);
}

std::string kind_name(const testing::TestParamInfo<Picture>& param) {
    return std::string(model::name_of(param.param.kind));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureTest, testing::ValuesIn(pictures()), kind_name);

// Half-covered pixels round up, and the bars' inner edges fall on pixel borders.
TEST(PausedTest, BarColumns) {
    const Bytes bitmap = draw(IconKind::Paused);
    const std::vector<Columns> bar_rows{
        {12, 12, 128}, {13, 15, 255}, {16, 19, 0}, {20, 22, 255}, {23, 23, 128}};
    for (int i = 12; i <= 23; ++i) {
        for (const Columns& run : bar_rows) {
            for (int j = run.from; j <= run.to; ++j) {
                EXPECT_EQ(alpha(bitmap, i, j), run.alpha) << i << "," << j;
            }
        }
    }
    for (int i : {11, 24}) {
        for (int j = 12; j <= 23; ++j) EXPECT_EQ(alpha(bitmap, i, j), 0) << i << "," << j;
    }
}

// Drawn at a multiple of the status picture's side, each block of pixels
// averages to about the status picture's pixel: the same shapes in the same
// places. Only the edges differ a little, being sharper by the multiple (most
// where the stroke of Off meets its ring, about 24 of 255).
TEST(SizedPictureTest, AMultipleAveragesBackToTheStatusPicture) {
    for (const Picture& picture : pictures()) {
        const Bytes small = draw(picture.kind);
        for (int factor : {2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << picture.kind << " at " << side * factor);
            const Bytes big = draw(picture.kind, side * factor);
            ASSERT_EQ(big.size(), bitmap_size * static_cast<std::size_t>(factor * factor));
            double worst = 0;
            double total = 0;
            for (int i = 0; i < side; ++i) {
                for (int j = 0; j < side; ++j) {
                    int sum = 0;
                    for (int di = 0; di < factor; ++di) {
                        for (int dj = 0; dj < factor; ++dj) {
                            const auto at = static_cast<std::size_t>(
                                ((i * factor + di) * side * factor + j * factor + dj) * 4);
                            sum += big[at + 3];
                        }
                    }
                    const double off =
                        std::abs(static_cast<double>(sum) / (factor * factor) - alpha(small, i, j));
                    worst = std::max(worst, off);
                    total += off;
                }
            }
            EXPECT_LE(worst, 32);
            EXPECT_LT(total / (side * side), 1);
        }
    }
}

// Every size libpng reads back as the drawing, odd sides and the smallest
// and largest included; no size outside 1 to max_side is drawn.
TEST(SizedPictureTest, EverySizeIsAPngOfItsDrawing) {
    for (int pixels : {1, 16, 17, 32, 64, 72, 128, 256, 512, max_side}) {
        for (const Picture& picture : pictures()) {
            SCOPED_TRACE(testing::Message() << picture.kind << " at " << pixels);
            const Bytes bitmap = draw(picture.kind, pixels);
            ASSERT_EQ(bitmap.size(), static_cast<std::size_t>(pixels * pixels * 4));
            std::string error;
            const Bytes pixels_read = decode(png(picture.kind, pixels), error, pixels);
            ASSERT_FALSE(pixels_read.empty()) << error;
            EXPECT_EQ(pixels_read, bitmap);
        }
    }
    for (int pixels : {-1, 0, max_side + 1}) {
        EXPECT_TRUE(draw(IconKind::On, pixels).empty()) << pixels;
        EXPECT_TRUE(png(IconKind::On, pixels).empty()) << pixels;
    }
}

// A zoom of 1 is the unzoomed drawing to the bit; the panel's zoom keeps the
// shapes and trims the margin, so the widest glyph's rim (the half-covered
// pixels of Viewing's middle row) spans 16 / 14.5 as much, and a picture
// grown past the border is cut there.
TEST(ZoomedPictureTest, KeepsTheShapesAndTrimsTheMargin) {
    for (const int pixels : {16, 24, 36, 64}) {
        for (const Picture& picture : pictures())
            EXPECT_EQ(draw(picture.kind, pixels, 1.0), draw(picture.kind, pixels)) << pixels;
        const auto span = [&](double zoom, IconKind kind = IconKind::Viewing) {
            const Bytes bitmap = draw(kind, pixels, zoom);
            int first = pixels, last = -1;
            for (int j = 0; j < pixels; ++j) {
                if (bitmap[static_cast<std::size_t>((pixels / 2 * pixels + j) * 4 + 3)] >= 128) {
                    first = std::min(first, j);
                    last = std::max(last, j);
                }
            }
            return last - first + 1;
        };
        const double grown = static_cast<double>(span(panel_zoom)) / span(1.0);
        EXPECT_NEAR(grown, 16.0 / 14.5, 2.0 / span(1.0)) << pixels;
        // On's disc grows to a radius of 20 of 18: its middle row is covered
        // from border to border.
        EXPECT_EQ(span(2.0, IconKind::On), pixels) << "cut at the border";
    }
    const Bytes zoomed = png(IconKind::Paused, 48, panel_zoom);
    std::string error;
    EXPECT_EQ(decode(zoomed, error, 48), draw(IconKind::Paused, 48, panel_zoom)) << error;
    for (const double zoom : {0.0, 0.49, 2.01, -1.0, std::nan("")}) {
        EXPECT_TRUE(draw(IconKind::On, 36, zoom).empty()) << zoom;
        EXPECT_TRUE(png(IconKind::On, 36, zoom).empty()) << zoom;
    }
}

TEST(ChunkTest, AppendsLengthTypeDataAndCrcOfTypeAndData) {
    struct Case {
        std::string_view type;
        std::string_view data;
        std::array<std::uint8_t, 4> crc;
    };
    const Case cases[] = {
        {"IEND", "", {0xAE, 0x42, 0x60, 0x82}},
        {"tEXt", std::string_view("Comment\0hello", 13), {0xE6, 0xFF, 0xAE, 0x24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Bytes already in the output stay in place and are not part of the CRC.
        Bytes out{0xAA, 0xBB};
        chunk(out, c.type, Bytes(c.data.begin(), c.data.end()));

        Bytes expected{0xAA, 0xBB, 0, 0, 0, static_cast<std::uint8_t>(c.data.size())};
        expected.insert(expected.end(), c.type.begin(), c.type.end());
        expected.insert(expected.end(), c.data.begin(), c.data.end());
        expected.insert(expected.end(), c.crc.begin(), c.crc.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(ZlibStreamTest, StoredBlocksOfAtMost65535Bytes) {
    struct Case {
        std::size_t size;
        std::size_t blocks;
        std::uint32_t adler;
    };
    const Case cases[] = {
        {0, 1, 0x00000001},       // one empty final block keeps the stream valid
        {1, 1, 0x00040004},       // a single byte
        {65535, 1, 0xCAE58676},   // exactly one full block
        {65536, 2, 0x52668772},   // the second block holds one byte
        {140000, 3, 0x0DEE6C81},  // two full blocks and a partial one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes data(c.size);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        const Bytes stream = zlib_stream(data);
        ASSERT_EQ(stream.size(), 2 + c.blocks * 5 + c.size + 4);
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0x01);

        Bytes content;
        std::size_t at = 2;
        for (std::size_t block = 0; block < c.blocks; ++block) {
            const bool last = block + 1 == c.blocks;
            const std::size_t length = stream[at + 1] | stream[at + 2] << 8;
            const std::size_t complement = stream[at + 3] | stream[at + 4] << 8;
            EXPECT_EQ(stream[at], last ? 0x01 : 0x00) << block;
            EXPECT_EQ(length, last ? c.size - block * 65535 : 65535) << block;
            EXPECT_EQ(complement, length ^ 0xFFFF) << block;
            at += 5;
            content.insert(content.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        EXPECT_EQ(content, data);
        ASSERT_EQ(at + 4, stream.size());
        const std::uint32_t adler = static_cast<std::uint32_t>(stream[at]) << 24 |
                                    stream[at + 1] << 16 | stream[at + 2] << 8 | stream[at + 3];
        EXPECT_EQ(adler, c.adler);
    }
}

// Leaves the five pictures in the build tree for a person to look at.
TEST(PictureFilesTest, WritesEveryPicture) {
    const std::filesystem::path directory = TONVIRA_PICTURES_DIR;
    std::error_code failure;
    std::filesystem::create_directories(directory, failure);
    ASSERT_FALSE(failure) << failure.message();
    for (const Picture& picture : pictures()) {
        const Bytes file = png(picture.kind);
        const std::filesystem::path path = directory / picture.file;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.data()),
                      static_cast<std::streamsize>(file.size()));
            ASSERT_TRUE(out.good()) << path;
        }
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), file) << path;
    }
}

}  // namespace
}  // namespace tonvira::icon
