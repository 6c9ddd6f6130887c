// A status item whose picture is a solid square of another colour at each
// size it is offered in, for bench/picture_sizes.sh: a screenshot of a host
// then shows which size it took (the colour) and at what size it drew it
// (the square's side). Runs until it is ended.
//
//   tonvira_picture_pick SIDE...
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/tray/item.hpp"
#include "platform/linux/tray/sd.hpp"

namespace {

// One colour a size, far apart from each other and from a panel's greys;
// bench/picture_sizes.sh knows them in this order.
constexpr unsigned char colours[][3] = {{255, 0, 0},   {0, 200, 0},   {0, 0, 255},   {255, 255, 0},
                                        {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255}};

}  // namespace

int main(int argc, char** argv) {
    using namespace tonvira::platform::tray;
    if (argc < 2 || argc - 1 > static_cast<int>(std::size(colours))) {
        std::fprintf(stderr, "usage: tonvira_picture_pick SIDE... (at most %zu)\n",
                     std::size(colours));
        return 2;
    }
    Picture picture;
    for (int at = 1; at < argc; ++at) {
        const auto side = static_cast<std::uint32_t>(std::strtoul(argv[at], nullptr, 10));
        auto pixels = std::make_shared<Pixels>();
        pixels->width = pixels->height = side;
        for (std::uint32_t i = 0; i < side * side; ++i) {
            const unsigned char* colour = colours[at - 1];
            pixels->rgba.insert(pixels->rgba.end(), {colour[0], colour[1], colour[2], 255});
        }
        picture.push_back(std::move(pixels));
    }
    tonvira::platform::sd::Event event;
    if (sd_event_default(event.out()) < 0) return 1;
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    // With no handler of their own, either ends the loop.
    sd_event_add_signal(event.get(), nullptr, SIGTERM, nullptr, nullptr);
    sd_event_add_signal(event.get(), nullptr, SIGINT, nullptr, nullptr);
    std::unique_ptr<Item> item = Item::open(event.get(), "probe", {});
    if (!item) return 1;
    item->set_picture(std::move(picture), false);
    return sd_event_loop(event.get()) < 0 ? 1 : 0;
}
