/*
 * Gives the layer's tests their probe objects, short ways to make the layer's objects, and the
 * fixture that checks for leaks. Probes write what happens to them into the one global log, which
 * tests read and steer through on_fire and retain_in_dealloc. The fixture clears that log around
 * each test and compares the number of live objects before its pool opens with the number after it
 * closes.
 */
#include "platform/linux/appkit/layer_support.hpp"

#include "platform/linux/appkit/layer.hpp"

namespace tonvira::platform::layer_support {

using objc::cls;
using objc::Owned;
using objc::sel;
using objc::send;

Log log;

namespace {

void probe_fire(id, SEL, id sender) {
    log.senders.push_back(sender);
    log.fired_at.push_back(Clock::now());
    // Called last, so that the hook finds its own firing already in the log.
    if (log.on_fire) log.on_fire(sender);
}

void probe_dealloc(id self, SEL op) {
    ++log.deallocs;
    // A retain and release while the object is dying must not start a second dealloc; deallocs
    // would count it.
    if (log.retain_in_dealloc) objc_release(objc_retain(self));
    objc::send_super<void>(self, objc_getClass("NSObject"), op);
}

}  // namespace

Class probe_class() {
    static const Class probe = [] {
        Class made = objc_allocateClassPair(objc_getClass("NSObject"), "LayerTestProbe", 0);
        // The 3 is the alignment as a power of two: 8 bytes, as a long needs on 64-bit Linux.
        class_addIvar(made, "value", sizeof(long), 3, "q");
        class_addMethod(made, sel("fire:"),
                        reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(&probe_fire)), "v@:@");
        class_addMethod(made, sel("dealloc"),
                        reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(&probe_dealloc)), "v@:");
        objc_registerClassPair(made);
        return made;
    }();
    return probe;
}

Owned make(id cls_object) {
    return Owned::adopt(send(send(cls_object, sel("alloc")), sel("init")));
}

Owned probe() {
    return make(reinterpret_cast<id>(probe_class()));
}

unsigned long retains(id object) {
    return send<unsigned long>(object, sel("retainCount"));
}

Owned menu_item(const char* title, SEL action) {
    Owned text = objc::string(title);
    Owned empty = objc::string("");
    return Owned::adopt(send<id, id, SEL, id>(send(cls("NSMenuItem"), sel("alloc")),
                                              sel("initWithTitle:action:keyEquivalent:"),
                                              text.get(), action, empty.get()));
}

Owned image_with(id data) {
    return Owned::adopt(
        send<id, id>(send(cls("NSImage"), sel("alloc")), sel("initWithData:"), data));
}

Owned image_from(const Bytes& bytes) {
    return image_with(objc::data(bytes).get());
}

id item_at(id menu, long index) {
    return send<id, long>(menu, sel("itemAtIndex:"), index);
}

Owned new_status_item() {
    id bar = send(cls("NSStatusBar"), sel("systemStatusBar"));
    // Owned takes its reference before this pool drains, which then drops the autoreleased one.
    // The caller is left with a single reference of its own, so tests can compare exact retain
    // counts.
    objc::AutoreleasePool pool;
    return Owned::from_autoreleased(send<id, double>(bar, sel("statusItemWithLength:"), -1.0));
}

Owned schedule(double seconds, id target, const char* action, bool repeats, id info) {
    objc::AutoreleasePool pool;
    return Owned::from_autoreleased(send<id, double, id, SEL, id, BOOL>(
        cls("NSTimer"), sel("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:"),
        seconds, target, sel(action), info, repeats ? YES : NO));
}

void Layer::SetUp() {
    log = {};
    baseline_ = live_objects();
    pool_.emplace();
}

void Layer::TearDown() {
    // The pool goes first, since objects it still holds would count as left alive.
    pool_.reset();
    EXPECT_EQ(live_objects(), baseline_) << "objects left alive";
    EXPECT_TRUE(status_items().empty());
    // Also destroys on_fire with whatever it captured.
    log = {};
}

}  // namespace tonvira::platform::layer_support
