// The runtime's reference counting entry points, which the bridge calls. GCC's
// Objective-C runtime, the one GNUstep runs on in Debian, has no automatic
// reference counting and so none of these functions, and GNUstep's base
// library defines them only on the other GNU runtime (libobjc2). Each does
// what Apple's runtime documents for it, by the messages GNUstep answers.
#include "front/objc.hpp"

namespace {

using tonvira::objc::cls;
using tonvira::objc::sel;
using tonvira::objc::send;

}  // namespace

extern "C" {

id objc_alloc(Class cls) {
    return cls ? send(reinterpret_cast<id>(cls), sel<"alloc">()) : nil;
}

id objc_retain(id object) {
    return object ? send(object, sel<"retain">()) : nil;
}

void objc_release(id object) {
    if (object) send<void>(object, sel<"release">());
}

// Without the runtime's hand-off between the callee's autorelease and this
// retain, the object stays in its pool too, which costs a little and changes
// nothing that the program sees.
id objc_retainAutoreleasedReturnValue(id object) {
    return objc_retain(object);
}

// A pool is an NSAutoreleasePool; releasing it drains it and any opened inside.
void* objc_autoreleasePoolPush(void) {
    return send(send(cls<"NSAutoreleasePool">(), sel<"alloc">()), sel<"init">());
}

void objc_autoreleasePoolPop(void* pool) {
    if (pool) send<void>(static_cast<id>(pool), sel<"release">());
}

}  // extern "C"
