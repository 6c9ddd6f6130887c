// The two system calls of the front end beyond AppKit, which GNUstep has no
// counterpart for: CoreGraphics' session dictionary (GNUstep has no
// CoreGraphics) with CoreFoundation's CFRelease, and the BSD call that tells
// the main thread (glibc lacks pthread_main_np).
#include <cstdlib>

#include "front/objc.hpp"

namespace {

using tonvira::objc::cls;
using tonvira::objc::sel;
using tonvira::objc::send;

}  // namespace

extern "C" {

// The session is the X display GNUstep's back end draws on: a dictionary
// naming it while DISPLAY is set, which the caller owns; null without one,
// as on a Mac where nobody is logged in at the screen.
const void* CGSessionCopyCurrentDictionary(void) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return nullptr;
    const tonvira::objc::Owned value = tonvira::objc::string(display);
    const tonvira::objc::Owned key = tonvira::objc::string("display");
    // Made without autorelease: the front end asks before it opens any pool.
    const id values[] = {value.get()};
    const id keys[] = {key.get()};
    return send<id, const id*, const id*, unsigned long>(
        send(cls<"NSDictionary">(), sel<"alloc">()), sel<"initWithObjects:forKeys:count:">(),
        values, keys, 1);
}

// Only ever given what the dictionary call above made.
void CFRelease(const void* object) {
    objc_release(static_cast<id>(const_cast<void*>(object)));
}

// The main thread as GNUstep knows it: the one its run loop and AppKit use.
int pthread_main_np(void) {
    return send<BOOL>(cls<"NSThread">(), sel<"isMainThread">()) ? 1 : 0;
}

}  // extern "C"
