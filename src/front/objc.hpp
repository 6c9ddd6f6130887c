// The Objective-C bridge: typed message sends, selectors and classes, text and
// bytes as NSString and NSData, and owners for object references. The only
// platform difference of the front end lives here.
#pragma once

#include <objc/message.h>
#include <objc/runtime.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// The two calls of CoreGraphics and CoreFoundation the front end makes,
// declared here so that no framework header is needed; on Linux the platform
// layer defines them. The session dictionary is only ever tested and released.
extern "C" {
const void* CGSessionCopyCurrentDictionary(void);
void CFRelease(const void* object);
}

#if defined(__APPLE__)
#include <pthread.h>
#else
// Provided by the Linux platform layer.
extern "C" int pthread_main_np(void);
#endif

// Reference counting entry points: exported by Apple's runtime, and by the
// platform layer on the GNU runtime, which has none of its own.
extern "C" {
id objc_alloc(Class cls);
id objc_retain(id object);
void objc_release(id object);
id objc_retainAutoreleasedReturnValue(id object);
void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* pool);
}

namespace tonvira::objc {

using Integer = long;  // NSInteger on 64-bit platforms

// NSSize: two CGFloats, which are doubles on 64-bit platforms.
struct Size {
    double width;
    double height;
};

inline constexpr unsigned long utf8_encoding = 4;  // NSUTF8StringEncoding

inline SEL sel(const char* name) {
    return sel_registerName(name);
}

inline id cls(const char* name) {
    return reinterpret_cast<id>(objc_getClass(name));
}

// A name fixed when the program is built, as a template argument.
template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// The selector of a fixed name, looked up once: the runtime finds selectors
// by hashing their names under a lock, which costs more than the send itself.
// Selectors never change, so the one stored per name is never written again.
template <Name name>
SEL sel() {
    static const SEL selector = sel_registerName(name.text);
    return selector;
}

// The class of a fixed name, looked up once, for classes that exist before
// main: the system's, or those the platform layer registers at load time.
template <Name name>
id cls() {
    static const id found = cls(name.text);
    return found;
}

// A function pointer as another function type; the detour through void(*)()
// is the sanctioned way to say that the change of type is meant.
template <class To, class From>
To function_cast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

// A C++ function as a method implementation for class_addMethod.
template <class R, class... A>
IMP imp(R (*function)(id, SEL, A...)) {
    return function_cast<IMP>(function);
}

// Sends `op` to `self` through a pointer of the method's exact type.
template <class R = id, class... A>
R send(id self, SEL op, A... a) {
#if defined(__APPLE__)
    return function_cast<R (*)(id, SEL, A...)>(objc_msgSend)(self, op, a...);
#else
    // The GNU runtime's answer to nil is zero only in the integer registers.
    if (!self) {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            return R{};
        }
    }
    return function_cast<R (*)(id, SEL, A...)>(objc_msg_lookup(self, op))(self, op, a...);
#endif
}

// Sends `op` to `self` starting the method search at `super_class`.
template <class R = id, class... A>
R send_super(id self, Class super_class, SEL op, A... a) {
    objc_super target{self, super_class};
#if defined(__APPLE__)
    return function_cast<R (*)(objc_super*, SEL, A...)>(objc_msgSendSuper)(&target, op, a...);
#else
    return function_cast<R (*)(id, SEL, A...)>(objc_msg_lookup_super(&target, op))(self, op, a...);
#endif
}

// Owns one reference to an object and releases it when it goes.
class Owned {
  public:
    Owned() = default;
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    // Takes over a reference the caller already owns (from alloc/init, new, copy).
    static Owned adopt(id object) { return Owned(object); }
    // Takes a reference of its own to an object someone else owns.
    static Owned retain(id object) { return Owned(object ? objc_retain(object) : nullptr); }
    // Takes ownership of an autoreleased return value, by the runtime's rules.
    static Owned from_autoreleased(id object) {
        return Owned(object ? objc_retainAutoreleasedReturnValue(object) : nullptr);
    }

    id get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_) objc_release(std::exchange(object_, nullptr));
    }

  private:
    explicit Owned(id object) : object_(object) {}
    id object_ = nullptr;
};

// Releases the objects autoreleased within its scope.
class AutoreleasePool {
  public:
    AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

  private:
    void* pool_;
};

// A new NSString holding the UTF-8 text; empty when the conversion fails.
inline Owned string(std::string_view text) {
    id object = send(cls<"NSString">(), sel<"alloc">());
    return Owned::adopt(send<id, const void*, unsigned long, unsigned long>(
        object, sel<"initWithBytes:length:encoding:">(), text.data(), text.size(), utf8_encoding));
}

// The UTF-8 text of an NSString; empty for nil.
inline std::string text(id string) {
    if (!string) return {};
    const char* bytes = send<const char*>(string, sel<"UTF8String">());
    const auto length = send<unsigned long, unsigned long>(
        string, sel<"lengthOfBytesUsingEncoding:">(), utf8_encoding);
    return bytes ? std::string(bytes, length) : std::string();
}

// A new NSData holding a copy of the bytes.
inline Owned data(std::span<const std::uint8_t> bytes) {
    id object = send(cls<"NSData">(), sel<"alloc">());
    return Owned::adopt(send<id, const void*, unsigned long>(object, sel<"initWithBytes:length:">(),
                                                             bytes.data(), bytes.size()));
}

}  // namespace tonvira::objc
