// tonvira-write-picture: writes the application's icon as a PNG file of
// SIDE pixels a side (1024 unless told; the macOS app icon's sizes); or, with
// --icons DIR, the icon theme tree of a Linux install under DIR: the
// application's icon as an SVG document and as a PNG file at each size
// desktops look for, and the five status pictures as symbolic SVG icons. A
// build tool, never installed.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/app_icon.hpp"
#include "core/icon.hpp"
#include "core/model.hpp"

namespace {

using tonvira::model::IconKind;

// The sides of the application icon's PNG files: the sizes of the theme's
// fixed-size directories that menus, docks and launchers ask for, and the
// status picture's.
constexpr int app_sides[] = {16, 22, 24, 32, 36, 48, 64, 128, 256};

constexpr IconKind kinds[] = {IconKind::On, IconKind::Viewing, IconKind::Paused, IconKind::Off,
                              IconKind::Down};

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::cerr << "tonvira-write-picture: cannot write " << path.string() << "\n";
        return false;
    }
    return true;
}

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    return write_file(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A file of the tree, with the directories it lies in.
template <class Bytes>
bool write_in_tree(const std::filesystem::path& path, const Bytes& bytes) {
    std::error_code failure;
    std::filesystem::create_directories(path.parent_path(), failure);
    if (failure) {
        std::cerr << "tonvira-write-picture: cannot make " << path.parent_path().string() << ": "
                  << failure.message() << "\n";
        return false;
    }
    return write_file(path, bytes);
}

// DIR/hicolor/..., laid out as the freedesktop icon theme wants it, so that
// DIR serves as an icon theme path as it is and its hicolor directory
// installs under share/icons.
bool write_icons(const std::filesystem::path& dir) {
    namespace icon = tonvira::icon;
    const std::filesystem::path theme = dir / "hicolor";
    bool ok = write_in_tree(theme / "scalable/apps/tonvira-menu.svg", tonvira::app_icon::svg());
    for (int side : app_sides) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        ok = write_in_tree(theme / size / "apps/tonvira-menu.png", tonvira::app_icon::png(side)) &&
             ok;
    }
    for (const IconKind kind : kinds) {
        const std::string name = icon::symbolic_name(kind) + ".svg";
        ok = write_in_tree(theme / "scalable/status" / name, icon::svg(kind)) && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--icons") return write_icons(argv[2]) ? 0 : 1;
    int side = tonvira::icon::max_side;
    if (argc == 3) {
        const std::string_view text = argv[2];
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), side);
        if (failure != std::errc{} || end != text.data() + text.size() || side < 1 ||
            side > tonvira::icon::max_side) {
            std::cerr << "tonvira-write-picture: SIDE is a whole number from 1 to "
                      << tonvira::icon::max_side << ", not " << text << "\n";
            return 2;
        }
    } else if (argc != 2) {
        std::cerr << "usage: tonvira-write-picture FILE [SIDE]\n"
                     "       tonvira-write-picture --icons DIR\n";
        return 2;
    }
    return write_file(argv[1], tonvira::app_icon::png(side)) ? 0 : 1;
}
