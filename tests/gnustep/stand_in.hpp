// What the stand-ins for the calls GNUstep lacks share: classes of our own on
// GNUstep's NSObject whose instances carry a C++ body, and methods added to
// or replaced in GNUstep's own classes.
#pragma once

#include <objc/runtime.h>

#include <cstddef>
#include <utility>

#include "front/objc.hpp"

namespace tonvira::gnustep {

// Adds `function` as the method `name` of `cls` (its class side with
// `meta`), or replaces the one there; gives the implementation it replaced.
template <class R, class... A>
IMP put_method(Class cls, const char* name, R (*function)(id, SEL, A...), const char* types,
               bool meta = false) {
    Class where = meta ? object_getClass(reinterpret_cast<id>(cls)) : cls;
    return class_replaceMethod(where, objc::sel(name), objc::imp(function), types);
}

inline Class gnustep_class(const char* name) {
    return objc_getClass(name);
}

// The body of an instance of a class made by define_class<B>.
template <class B>
B& body(id self) {
    Ivar slot = class_getInstanceVariable(object_getClass(self), "body");
    return **reinterpret_cast<B**>(reinterpret_cast<char*>(self) + ivar_getOffset(slot));
}

template <class B>
id init_with_body(id self, SEL op) {
    self = objc::send_super(self, class_getSuperclass(object_getClass(self)), op);
    if (!self) return nil;
    Ivar slot = class_getInstanceVariable(object_getClass(self), "body");
    *reinterpret_cast<B**>(reinterpret_cast<char*>(self) + ivar_getOffset(slot)) = new B();
    return self;
}

template <class B>
void dealloc_with_body(id self, SEL op) {
    Ivar slot = class_getInstanceVariable(object_getClass(self), "body");
    delete std::exchange(
        *reinterpret_cast<B**>(reinterpret_cast<char*>(self) + ivar_getOffset(slot)), nullptr);
    objc::send_super<void>(self, class_getSuperclass(object_getClass(self)), op);
}

// A subclass of GNUstep's NSObject named `name`, whose -init gives each
// instance a default-made B and whose -dealloc deletes it. GNUstep's +alloc
// and -dealloc make and free the object itself, so GNUstep counts it.
template <class B>
Class define_class(const char* name) {
    Class cls = objc_allocateClassPair(gnustep_class("NSObject"), name, 0);
    if (!cls) return Nil;
    class_addIvar(cls, "body", sizeof(B*), 3, "^v");
    class_addMethod(cls, objc::sel("init"), objc::imp(init_with_body<B>), "@@:");
    class_addMethod(cls, objc::sel("dealloc"), objc::imp(dealloc_with_body<B>), "v@:");
    objc_registerClassPair(cls);
    return cls;
}

}  // namespace tonvira::gnustep
