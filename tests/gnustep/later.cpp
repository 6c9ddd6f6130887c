/*
 * Runs a C++ function from GNUstep's run loop: after() stores it in an instance of a class made at
 * run time, and a one-shot NSTimer with that instance as its target calls fire(), which invokes
 * it.
 */
#include "gnustep/later.hpp"

#include "front/objc.hpp"
#include "gnustep/stand_in.hpp"

namespace tonvira::gnustep {

namespace {

using objc::sel;
using objc::send;

struct Work {
    std::function<void()> work;
};

void fire(id self, SEL, id) {
    body<Work>(self).work();
}

Class work_class() {
    static const Class cls = [] {
        Class made = define_class<Work>("TonviraGnustepLater");
        class_addMethod(made, sel("fire:"), objc::imp(fire), "v@:@");
        return made;
    }();
    return cls;
}

}  // namespace

void after(double seconds, std::function<void()> work) {
    // The timer holds the object until it has fired.
    const objc::Owned holder = objc::Owned::adopt(
        send(send(reinterpret_cast<id>(work_class()), sel<"alloc">()), sel<"init">()));
    // Set before the timer is scheduled, since fire() calls it without checking that it holds
    // anything.
    body<Work>(holder.get()).work = std::move(work);
    send<id, double, id, SEL, id, BOOL>(
        objc::cls<"NSTimer">(),
        sel<"scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:">(), seconds,
        holder.get(), sel<"fire:">(), nil, NO);
}

}  // namespace tonvira::gnustep
