// The layer's NSBundle, NSArray, NSRunningApplication and NSWorkspace: the
// main bundle's identifier is the application id the program is built with,
// and the session's running copies of an application are the claimants of
// that id taken as a well-known name on the session bus. The first copy to
// ask takes the name and keeps it; the bus gives it to one connection at a
// time, so of copies that ask together, each but one finds another running.
// A copy that learns of another later, when one of them was held up, tells
// the workspace's observers of its running applications, as AppKit does.
#include <objc/runtime.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "front/objc.hpp"
#include "platform/linux/appkit/layer.hpp"
#include "platform/linux/appkit/object.hpp"
#include "platform/linux/appkit/parts.hpp"
#include "platform/linux/tray/sd.hpp"
#include "platform/linux/tray/session.hpp"

namespace tonvira::platform::layer {
namespace {

using objc::Owned;

struct ArrayBody : Body {
    std::vector<Owned> objects;
};

struct RunningBody : Body {
    int pid = 0;
    bool finished = false;  // whether it is up and running already
};

// The process's own application, and its claim on the session's name once it
// has asked.
struct CurrentBody : RunningBody {
    bool asked = false;
    std::unique_ptr<tray::Claim> claim;
};

// Who observes which key of the workspace; observers are not retained, as in
// AppKit, and each stays for the life of the process.
struct WorkspaceBody : Body {
    struct Observer {
        id observer;
        std::string key_path;
        void* context;
    };
    std::vector<Observer> observers;
};

constexpr std::string_view running_applications = "runningApplications";

unsigned long array_count(id self, SEL) {
    return body<ArrayBody>(self).objects.size();
}

// AppKit raises for an index past the end; here it is nil.
id array_object_at(id self, SEL, unsigned long index) {
    const auto& objects = body<ArrayBody>(self).objects;
    return index < objects.size() ? objects[index].get() : nil;
}

id bundle_main(id, SEL) {
    return main_bundle;
}

id bundle_identifier(id, SEL) {
    const Owned identifier = objc::string(TONVIRA_APP_ID);
    return identifier ? autorelease(objc_retain(identifier.get())) : nil;
}

id running_current(id, SEL) {
    return current_application;
}

int running_pid(id self, SEL) {
    return body<RunningBody>(self).pid;
}

BOOL running_finished(id self, SEL) {
    return to_bool(body<RunningBody>(self).finished);
}

BOOL running_terminated(id, SEL) {
    return NO;
}

// Tells those who observe the running applications that they changed.
void running_applications_changed() {
    if (!workspace) return;
    const Owned key = objc::string(running_applications);
    // A copy: an observer may add another.
    const auto observers = body<WorkspaceBody>(workspace).observers;
    for (const auto& each : observers) {
        if (each.key_path != running_applications) continue;
        objc::send<void, id, id, id, void*>(
            each.observer, objc::sel<"observeValueForKeyPath:ofObject:change:context:">(),
            key.get(), workspace, nil, each.context);
    }
}

// This process and the other live claimants of the session's name, each up
// and running: a copy that did not answer when asked is not among them until
// it does. A session that tests made up has no name to ask about.
id running_with_identifier(id, SEL, id identifier) {
    std::vector<Owned> running;
    if (!is_kind(identifier, classes.string) || objc::text(identifier) != TONVIRA_APP_ID)
        return array_of(std::move(running));
    running.push_back(Owned::retain(current_application));
    auto& current = body<CurrentBody>(current_application);
    if (session_forced()) return array_of(std::move(running));
    if (!std::exchange(current.asked, true))
        current.claim =
            tray::Claim::make(main_event(), TONVIRA_APP_ID, &running_applications_changed);
    if (!current.claim) return array_of(std::move(running));
    for (const std::uint32_t pid : current.claim->others()) {
        Owned other = Owned::adopt(make(classes.running_application));
        if (!other) continue;
        auto& body_of_other = body<RunningBody>(other.get());
        body_of_other.pid = static_cast<int>(pid);
        // Claiming the name is what the icon does once it is up.
        body_of_other.finished = true;
        running.push_back(std::move(other));
    }
    return array_of(std::move(running));
}

id workspace_shared(id, SEL) {
    return workspace;
}

void workspace_add_observer(id self, SEL, id observer, id key_path, unsigned long, void* context) {
    if (!observer || !is_kind(key_path, classes.string)) return;
    body<WorkspaceBody>(self).observers.push_back({observer, objc::text(key_path), context});
}

}  // namespace

id array_of(std::vector<Owned> objects) {
    id array = make(classes.array);
    if (!array) return nil;
    body<ArrayBody>(array).objects = std::move(objects);
    return autorelease(array);
}

bool register_applications(Class root) {
    classes.array = define_class<ArrayBody>("NSArray", root);
    classes.bundle = define_class<Body>("NSBundle", root);
    classes.running_application = define_class<RunningBody>("NSRunningApplication", root);
    classes.workspace = define_class<WorkspaceBody>("NSWorkspace", root);
    if (!classes.array || !classes.bundle || !classes.running_application || !classes.workspace)
        return false;
    add_method(classes.array, "count", &array_count, "Q@:");
    add_method(classes.array, "objectAtIndex:", &array_object_at, "@@:Q");
    add_method(classes.bundle, "mainBundle", &bundle_main, "@@:", true);
    add_method(classes.bundle, "bundleIdentifier", &bundle_identifier, "@@:");
    add_method(classes.running_application, "currentApplication", &running_current, "@@:", true);
    add_method(classes.running_application,
               "runningApplicationsWithBundleIdentifier:", &running_with_identifier, "@@:@", true);
    add_method(classes.running_application, "processIdentifier", &running_pid, "i@:");
    add_method(classes.running_application, "isFinishedLaunching", &running_finished, "C@:");
    add_method(classes.running_application, "isTerminated", &running_terminated, "C@:");
    add_method(classes.workspace, "sharedWorkspace", &workspace_shared, "@@:", true);
    add_method(classes.workspace,
               "addObserver:forKeyPath:options:context:", &workspace_add_observer, "v@:@@Q^v");
    return true;
}

// The process's own application, whose body is of its own kind.
id make_current_application() {
    id current = allocate(classes.running_application, new (std::nothrow) CurrentBody());
    if (!current) return nil;
    body<CurrentBody>(current).pid = static_cast<int>(::getpid());
    return objc::send(current, objc::sel<"init">());
}

}  // namespace tonvira::platform::layer
