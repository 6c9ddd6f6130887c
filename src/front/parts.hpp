// What the front end's source files share: the end of a front end that
// cannot go on, required objects, writing a stream, detached threads, and the
// application and status bar.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/output.hpp"
#include "front/objc.hpp"

namespace tonvira::appkit {

using objc::cls;
using objc::sel;
using objc::send;

using output::write;

[[noreturn]] inline void fatal(std::string_view message) {
    std::string line = "tonvira-menu: ";
    line.append(message).append("\n");
    write(stderr, line);
    std::abort();
}

inline id required(id object, std::string_view what) {
    if (!object) fatal(std::string(what) + " gave nil");
    return object;
}

inline objc::Owned required(objc::Owned object, std::string_view what) {
    if (!object) fatal(std::string(what) + " gave nil");
    return object;
}

// Starts a thread that nobody waits for.
inline void spawn(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

inline id shared_application() {
    return required(send(cls<"NSApplication">(), sel<"sharedApplication">()), "sharedApplication");
}

inline id status_bar() {
    return required(send(cls<"NSStatusBar">(), sel<"systemStatusBar">()), "systemStatusBar");
}

}  // namespace tonvira::appkit
