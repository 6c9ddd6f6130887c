// tonvira-write-picture: writes the "on" status picture as a PNG file, the
// application's icon in the installed tree, at its own 36 pixels a side or at
// SIDE pixels (the sizes of the macOS app icon). A build tool, never installed.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/icon.hpp"
#include "core/model.hpp"

int main(int argc, char** argv) {
    int side = tonvira::icon::side;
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
        std::cerr << "usage: tonvira-write-picture FILE [SIDE]\n";
        return 2;
    }
    const std::vector<std::uint8_t> png = tonvira::icon::png(tonvira::model::IconKind::On, side);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    if (!file) {
        std::cerr << "tonvira-write-picture: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
