/*
 * Swaps -[NSException raise] for a function that notes the exception's name and reason, then calls
 * the implementation it replaced, so that the throw goes on as before. A mutex guards the notes,
 * and raised() hands out a copy made under it.
 */
#include "gnustep/raises.hpp"

#include <mutex>

#include "front/objc.hpp"
#include "gnustep/stand_in.hpp"

namespace tonvira::gnustep {

namespace {

struct Raises {
    std::mutex lock;
    std::vector<std::string> seen;
    IMP raise = nullptr;  // GNUstep's own -[NSException raise]
};

Raises& raises() {
    static Raises kept;
    return kept;
}

void noting_raise(id self, SEL op) {
    std::string line = objc::text(objc::send(self, objc::sel<"name">())) + ": " +
                       objc::text(objc::send(self, objc::sel<"reason">()));
    IMP original;
    {
        // Released before the original runs, so that code reached from the raise can call raised()
        // without deadlock.
        const std::lock_guard guard(raises().lock);
        raises().seen.push_back(std::move(line));
        original = raises().raise;
    }
    objc::function_cast<void (*)(id, SEL)>(original)(self, op);
}

}  // namespace

// To be called once: a second call would keep noting_raise as the original, which would then call
// itself without end.
void watch_raises() {
    raises().raise = put_method(gnustep_class("NSException"), "raise", noting_raise, "v@:");
}

std::vector<std::string> raised() {
    const std::lock_guard guard(raises().lock);
    return raises().seen;
}

}  // namespace tonvira::gnustep
