// The Linux layer's start-up: the AppKit-shaped classes, registered before
// main from the files that define them, and the C functions the front end
// calls in place of the system frameworks'. Objects keep their state in
// memory, where tests read it back; a status item is also shown in the
// desktop's tray when a session bus can be reached (tray/tray.hpp). The
// main loop is an sd-event loop. Failures give nil, never an exception.
#include "platform/linux/appkit/layer.hpp"

#include <objc/message.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "front/objc.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"
#include "platform/linux/tray/session.hpp"

namespace tonvira::platform {
namespace layer {

Classes classes;
id system_bar = nil;
id shared_app = nil;
id notification_center = nil;
id main_bundle = nil;
id current_application = nil;
id workspace = nil;
id main_run_loop = nil;

id make(Class cls) {
    return objc::send(objc::send(reinterpret_cast<id>(cls), objc::sel<"alloc">()),
                      objc::sel<"init">());
}

namespace {

// A forced answer for the desktop session: 0 or 1, or -1 to look at the bus.
std::atomic<int> desktop_session{-1};

bool register_classes() {
    Class root = define_root();
    if (!root) return false;
    classes.object = root;
    if (!register_strings(root) || !register_pictures(root) || !register_menus(root) ||
        !register_status_bar(root) || !register_application(root) ||
        !register_notifications(root) || !register_applications(root))
        return false;
    // Made now rather than on first use, so that live counts taken around
    // front-end code do not see them appear.
    shared_app = make(classes.application);
    system_bar = make(classes.status_bar);
    notification_center = make(classes.notification_center);
    main_bundle = make(classes.bundle);
    current_application = make_current_application();
    workspace = make(classes.workspace);
    main_run_loop = make(classes.run_loop);
    return shared_app && system_bar && notification_center && main_bundle && current_application &&
           workspace && main_run_loop;
}

// The front end looks its classes up by name, so they are registered before main.
[[maybe_unused]] const bool registered = register_classes();

}  // namespace

bool session_forced() {
    return desktop_session.load() >= 0;
}

}  // namespace layer

void set_desktop_session(std::optional<bool> present) {
    layer::desktop_session.store(present ? (*present ? 1 : 0) : -1);
}

}  // namespace tonvira::platform

// The system functions the front end calls, with their platform meanings.
extern "C" {

id objc_alloc(Class cls) {
    using tonvira::objc::sel;
    return cls ? tonvira::objc::send(reinterpret_cast<id>(cls), sel<"alloc">()) : nil;
}

id objc_retain(id object) {
    using tonvira::objc::sel;
    return object ? tonvira::objc::send(object, sel<"retain">()) : nil;
}

void objc_release(id object) {
    using tonvira::objc::sel;
    if (object) tonvira::objc::send<void>(object, sel<"release">());
}

// The GNU runtime has no return-value handoff, so this is a plain retain.
id objc_retainAutoreleasedReturnValue(id object) {
    return objc_retain(object);
}

void* objc_autoreleasePoolPush(void) {
    return tonvira::platform::push_pool();
}

void objc_autoreleasePoolPop(void* pool) {
    tonvira::platform::pop_pool(pool);
}

// The session's contents are never read, so a plain object stands for it.
const void* CGSessionCopyCurrentDictionary(void) {
    const int forced = tonvira::platform::layer::desktop_session.load();
    if (forced == 0 || (forced < 0 && !tonvira::platform::tray::session_present())) return nullptr;
    return tonvira::platform::layer::make(tonvira::platform::layer::classes.object);
}

void CFRelease(const void* object) {
    objc_release(static_cast<id>(const_cast<void*>(object)));
}

int pthread_main_np(void) {
    return gettid() == getpid() ? 1 : 0;
}
}

#if defined(__SANITIZE_ADDRESS__)
// The GNU runtime drops its copy of every method name that class_addMethod
// registers, and some memory of its own start-up: leaks of the runtime, once
// per method. The leak checker cannot unwind through the runtime, so they are
// known by its allocator; objects come from objc_calloc and stay checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:objc_malloc\n";
}

// Programs' standard error stays exactly theirs.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif