// tonvira-menu: the menu-bar icon of the tonvira-connect service, and its
// terminal modes.
#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "usage: tonvira-menu [--window [PAGE] | --popup X Y | --print | --self-check | --gui-check]\n";

int usage_error() {
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument chooses; the rest are ignored unexamined.
    if (argc < 2) return usage_error();
    const std::string_view mode = argv[1];
    (void)mode;
    return usage_error();
}
