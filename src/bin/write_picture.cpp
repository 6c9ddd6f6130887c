// tonvira-write-picture: writes the "on" status picture as a PNG file, the
// application's icon in the installed tree. A build tool, never installed.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

#include "core/icon.hpp"
#include "core/model.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tonvira-write-picture FILE\n";
        return 2;
    }
    const std::vector<std::uint8_t> png = tonvira::icon::png(tonvira::model::IconKind::On);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    file.close();
    if (!file) {
        std::cerr << "tonvira-write-picture: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
