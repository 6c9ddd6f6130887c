// The root of the layer's objects on the GNU Objective-C runtime: the class
// NSObject with real reference counts, a C++ body behind each instance,
// per-thread autorelease pools, zeroing weak slots and the live count.
//
// Reference counting and autorelease pools work from any thread; everything
// else in the layer (the AppKit classes, timers, weak slots' owners) is for
// the main thread only, as in AppKit.
#pragma once

#include <objc/runtime.h>

#include <cstddef>
#include <new>

namespace tonvira::platform {

// The C++ state of one instance of a layer class; deleted when the object is.
struct Body {
    Body() = default;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    virtual ~Body() = default;
};

// Registers the root class NSObject; Nil when the name is taken.
Class define_root();

// Registers a subclass of `super` whose instances get a default-made B from
// +alloc (inherited by its own subclasses); Nil when the name is taken.
template <class B>
Class define_class(const char* name, Class super);

// Adds an instance method, or a class method when `meta` is set. The
// function's real type must be the one its callers send with.
void add_imp(Class cls, const char* name, IMP imp, const char* types, bool meta);

template <class R, class... A>
void add_method(Class cls, const char* name, R (*function)(A...), const char* types,
                bool meta = false) {
    // Through void (*)(), which GCC lets match any function type without a warning.
    add_imp(cls, name, reinterpret_cast<IMP>(reinterpret_cast<void (*)()>(function)), types, meta);
}

// Makes a +1 instance of cls with the given body (which it takes over, even
// when it fails); nil when memory runs out.
id allocate(Class cls, Body* body);

Body* body_of(id object);

// The body of an instance of a layer class; +alloc always gives one.
template <class B>
B& body(id object) {
    return *static_cast<B*>(body_of(object));
}

// Whether object is an instance of cls or of one of its subclasses.
bool is_kind(id object, Class cls);

// Whether object answers message; false for nil or no message.
bool responds(id object, SEL message);

// Puts object into the innermost autorelease pool of this thread. Objects
// autoreleased with no pool open are released when the thread ends.
id autorelease(id object);

// Opens a pool on this thread; popping its token releases what was
// autoreleased since, closing any pools opened inside it. Unknown tokens are
// ignored.
void* push_pool();
void pop_pool(void* token);

// Points *slot at value without retaining it; the slot becomes nil when value
// is deallocated. Storing nil unregisters the slot, which its owner must do
// before the slot's memory goes.
void store_weak(id* slot, id value);

template <class B>
id alloc_with_body(id cls, SEL) {
    return allocate(reinterpret_cast<Class>(cls), new (std::nothrow) B());
}

template <class B>
Class define_class(const char* name, Class super) {
    Class cls = objc_allocateClassPair(super, name, 0);
    if (!cls) return Nil;
    objc_registerClassPair(cls);
    add_method(cls, "alloc", &alloc_with_body<B>, "@@:", true);
    return cls;
}

}  // namespace tonvira::platform
