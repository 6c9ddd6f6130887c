// The folder of the file that holds the calling code: the program for code
// linked into it, the icon's module for code loaded with that. What is
// loaded beside it is found from there, never from the environment or the
// working directory. Header-only, so that each file that includes it asks
// about itself, and the program can find its module without linking the tray.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <string>

namespace tonvira::platform::tray {

// The folder, with its final slash; empty when it cannot be known.
inline std::string own_folder() {
    std::array<char, PATH_MAX> path{};
    Dl_info info{};
    link_map* map = nullptr;
    // The loader names the program itself by the words it was started with,
    // which may be relative; the kernel knows its file.
    if (::dladdr1(reinterpret_cast<void*>(&own_folder), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) != 0 &&
        map && map->l_name && map->l_name[0] != '\0') {
        if (!::realpath(map->l_name, path.data())) return {};
    } else {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
        if (length <= 0) return {};
        path[static_cast<std::size_t>(length)] = '\0';
    }
    const std::string whole(path.data());
    return whole.substr(0, whole.rfind('/') + 1);
}

}  // namespace tonvira::platform::tray
