#include "front/delivery.hpp"

#include <algorithm>
#include <cstddef>

#include "front/parts.hpp"

namespace tonvira::delivery {

namespace {

using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;

constexpr const char* class_name = "TonviraMenuDelivery";

struct Layout {
    Class cls;
    std::ptrdiff_t delivered;  // the instance variable that says the word came
};

const Layout& layout();

char* delivered_flag(id watcher) {
    return reinterpret_cast<char*>(watcher) + layout().delivered;
}

// The centre may tell its delegate from a thread of its own, so the flag is
// written and read atomically (the compilers' own atomics: libc++ of the
// macOS build has no std::atomic_ref).
bool delivered(id watcher) {
    return __atomic_load_n(delivered_flag(watcher), __ATOMIC_ACQUIRE) != 0;
}

void watcher_delivered(id self, SEL, id, id) {
    __atomic_store_n(delivered_flag(self), char{1}, __ATOMIC_RELEASE);
}

// A second copy started from the Finder may count as the app in front, whose
// notices the centre would otherwise deliver without showing them.
BOOL watcher_should_present(id, SEL, id, id) {
    return YES;
}

Layout register_watcher_class() {
    Class base = reinterpret_cast<Class>(cls<"NSObject">());
    Class watcher = objc_allocateClassPair(base, class_name, 0);
    if (!watcher) appkit::fatal("a class named TonviraMenuDelivery already exists");
    class_addIvar(watcher, "delivered", sizeof(char), 0, "c");
    class_addMethod(watcher, sel<"userNotificationCenter:didDeliverNotification:">(),
                    objc::imp(watcher_delivered), "v@:@@");
    class_addMethod(watcher, sel<"userNotificationCenter:shouldPresentNotification:">(),
                    objc::imp(watcher_should_present), "c@:@@");
    objc_registerClassPair(watcher);
    return Layout{watcher, ivar_getOffset(class_getInstanceVariable(watcher, "delivered"))};
}

// Registered once per process, on first use.
const Layout& layout() {
    static const Layout registered = register_watcher_class();
    return registered;
}

// The run loop is served in turns this long at most, so that the word is
// looked at soon after it came: a turn returns only once its time is up.
constexpr Clock::duration turn = std::chrono::milliseconds(50);

}  // namespace

bool say(id center, std::string_view title, Clock::duration within) {
    const Clock::time_point deadline = Clock::now() + within;
    const objc::AutoreleasePool pool;
    id allocated = appkit::required(objc_alloc(layout().cls), "allocating the delivery watcher");
    *delivered_flag(allocated) = 0;
    const Owned watcher =
        appkit::required(Owned::adopt(send(allocated, sel<"init">())), "delivery watcher init");
    const Owned previous = Owned::retain(send(center, sel<"delegate">()));
    send<void, id>(center, sel<"setDelegate:">(), watcher.get());

    const Owned notice = appkit::required(
        Owned::adopt(send(cls<"NSUserNotification">(), sel<"new">())), "NSUserNotification new");
    const Owned text =
        appkit::required(objc::string(title), "NSString initWithBytes:length:encoding:");
    send<void, id>(notice.get(), sel<"setTitle:">(), text.get());
    send<void, BOOL>(notice.get(), sel<"setHasActionButton:">(), NO);
    send<void, id>(center, sel<"deliverNotification:">(), notice.get());

    id loop = send(cls<"NSRunLoop">(), sel<"currentRunLoop">());
    while (loop && !delivered(watcher.get())) {
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const objc::AutoreleasePool turn_pool;
        const double seconds = std::chrono::duration<double>(std::min(left, turn)).count();
        id until =
            send<id, double>(cls<"NSDate">(), sel<"dateWithTimeIntervalSinceNow:">(), seconds);
        send<void, id>(loop, sel<"runUntilDate:">(), until);
    }
    const bool said = delivered(watcher.get());
    send<void, id>(center, sel<"setDelegate:">(), previous.get());
    return said;
}

}  // namespace tonvira::delivery
