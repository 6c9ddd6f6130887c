#include "gnustep/missing_calls.hpp"

#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "front/objc.hpp"
#include "gnustep/stand_in.hpp"

namespace tonvira::gnustep {

namespace {

// An accessory application has no Dock icon and no menu bar of its own; GNUstep
// shows no such icon or menu for an application that has no windows up and
// sets no main menu, so the policy is only kept.
struct Policy {
    std::mutex lock;
    long value = -1;
};

Policy& policy() {
    static Policy kept;
    return kept;
}

BOOL set_activation_policy(id, SEL, long value) {
    const std::lock_guard guard(policy().lock);
    policy().value = value;
    return YES;
}

// GNUstep's NSImage has no room for the flag and GCC's runtime no associated
// objects, so the flag is kept beside the images that carry it, and an image
// leaves the set when it is deallocated.
struct Templates {
    std::mutex lock;
    std::unordered_set<id> images;
    IMP dealloc = nullptr;  // GNUstep's own -[NSImage dealloc]
};

Templates& templates() {
    static Templates kept;
    return kept;
}

void set_template(id self, SEL, BOOL value) {
    Templates& kept = templates();
    const std::lock_guard guard(kept.lock);
    if (value) {
        kept.images.insert(self);
    } else {
        kept.images.erase(self);
    }
}

BOOL is_template(id self, SEL) {
    Templates& kept = templates();
    const std::lock_guard guard(kept.lock);
    return kept.images.contains(self) ? YES : NO;
}

void image_dealloc(id self, SEL op) {
    IMP original;
    {
        Templates& kept = templates();
        const std::lock_guard guard(kept.lock);
        kept.images.erase(self);
        original = kept.dealloc;
    }
    objc::function_cast<void (*)(id, SEL)>(original)(self, op);
}

// GNUstep's views have no accessibility label (NSAccessibility, macOS
// 10.10): each view's is kept beside it, a copy as the property is declared,
// and goes when the view does.
struct Labels {
    std::mutex lock;
    std::unordered_map<id, id> of;
    IMP dealloc = nullptr;  // GNUstep's own -[NSView dealloc]
};

Labels& labels() {
    static Labels kept;
    return kept;
}

void set_accessibility_label(id self, SEL, id label) {
    id copy = label ? objc::send(label, objc::sel("copy")) : nil;
    id old = nil;
    {
        Labels& kept = labels();
        const std::lock_guard guard(kept.lock);
        auto& slot = kept.of[self];
        old = std::exchange(slot, copy);
        if (!copy) kept.of.erase(self);
    }
    if (old) objc::send<void>(old, objc::sel("release"));
}

id accessibility_label(id self, SEL) {
    Labels& kept = labels();
    const std::lock_guard guard(kept.lock);
    const auto found = kept.of.find(self);
    return found == kept.of.end() ? nil : found->second;
}

void view_dealloc(id self, SEL op) {
    IMP original;
    id label = nil;
    {
        Labels& kept = labels();
        const std::lock_guard guard(kept.lock);
        if (const auto found = kept.of.find(self); found != kept.of.end()) {
            label = found->second;
            kept.of.erase(found);
        }
        original = kept.dealloc;
    }
    if (label) objc::send<void>(label, objc::sel("release"));
    objc::function_cast<void (*)(id, SEL)>(original)(self, op);
}

}  // namespace

void install_missing_calls() {
    put_method(gnustep_class("NSApplication"), "setActivationPolicy:", set_activation_policy,
               "C@:q");
    Class image = gnustep_class("NSImage");
    put_method(image, "setTemplate:", set_template, "v@:C");
    put_method(image, "isTemplate", is_template, "C@:");
    templates().dealloc = put_method(image, "dealloc", image_dealloc, "v@:");
    Class view = gnustep_class("NSView");
    put_method(view, "setAccessibilityLabel:", set_accessibility_label, "v@:@");
    put_method(view, "accessibilityLabel", accessibility_label, "@@:");
    labels().dealloc = put_method(view, "dealloc", view_dealloc, "v@:");
}

long activation_policy() {
    const std::lock_guard guard(policy().lock);
    return policy().value;
}

}  // namespace tonvira::gnustep
